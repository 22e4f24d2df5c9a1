// Simulated time for tests. Two kinds of thread use it:
// - workers: threads started through a ThreadSpawner on this clock;
// - drivers: every other thread (a test body, an event loop run by a test).
// Time moves only while a driver waits on the clock (a sleep, a wait with or
// without a deadline, a BlockedScope) and no counted thread is running: it
// then jumps to the earliest deadline and wakes the threads due at that
// instant. So a test that waits for a result lets exactly as much time pass
// as the workers need, a sleep of hours costs no real time, threads act in
// deadline order, and workers alone (a periodic ticker) never run time away.
//
// Counted as running: workers that are not waiting, drivers that called
// attach() (or hold a Participant) and are not waiting, and any thread
// between its wake-up and the moment it resumes. A test body that checks
// times while workers run beside it should attach(), so that no worker can
// move time while the body runs. A counted thread that blocks on something
// the clock cannot see (a join, a socket) must say so with BlockedScope.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/clock.h"

namespace twk::platform {

class FakeClock final : public Clock {
 public:
  // 2025-01-01 00:00:00 UTC.
  static constexpr std::int64_t kDefaultWallStartMs = 1735689600000;

  explicit FakeClock(std::int64_t wall_start_ms = kDefaultWallStartMs);
  ~FakeClock() override;

  Instant now() const override;
  std::int64_t wall_ms() const override;
  void sleep_for(Nanos d) override;
  void wait_once(ClockCondition& cond, std::unique_lock<std::mutex>& lk, std::optional<Instant> deadline) override;
  void notify(ClockCondition& cond, bool all) override;
  void thread_starting() override;
  void thread_abandoned() override;
  void thread_begin() override;
  void thread_end() override;
  void blocked_begin() override;
  void blocked_end() override;

  // --- test driver ---
  // The calling thread takes part for the scope's lifetime.
  class Participant {
   public:
    explicit Participant(FakeClock& clock) : clock_(clock) { clock_.attach(); }
    ~Participant() { clock_.detach(); }
    Participant(const Participant&) = delete;
    Participant& operator=(const Participant&) = delete;

   private:
    FakeClock& clock_;
  };

  // The calling thread takes part from now on (counted while it runs).
  void attach();
  void detach();
  // Lets `d` pass: every thread acts at its due time; returns when time is
  // exactly now + d and no counted thread is running.
  void advance(Nanos d);
  void advance_ms(std::int64_t ms) { advance(Millis(ms)); }
  // Waits until no counted thread is running, without moving time.
  void settle();
  // Every current and later wait throws ClockShutdown.
  void shutdown();

  // Moves the wall clock alone (for time-stamp tests such as dates before 1970).
  void set_wall_ms(std::int64_t wall_ms);
  Nanos elapsed() const;
  std::int64_t elapsed_ms() const;
  // Called at the start of every sleep with its length (a journal hook).
  void set_sleep_observer(std::function<void(Nanos)> observer);

 private:
  struct Waiter {
    std::optional<Instant> deadline;
    ClockCondition* cond = nullptr;
    bool driver = false;
    bool woken = false;
    std::condition_variable cv;
  };

  bool is_counted_locked() const;
  bool is_worker_locked() const;
  void wait_locked(std::unique_lock<std::mutex>& g, Waiter& w);
  void wake_locked(Waiter& w);
  void maybe_advance_locked();

  mutable std::mutex m_;
  std::condition_variable quiet_cv_;
  Instant start_;
  Instant now_;
  std::int64_t wall_start_ms_;
  int running_ = 0;
  int holds_ = 0;
  int blocked_drivers_ = 0;
  bool shutdown_ = false;
  std::vector<Waiter*> waiters_;
  std::unordered_set<std::thread::id> workers_;
  std::unordered_set<std::thread::id> attached_;
  std::function<void(Nanos)> sleep_observer_;
};

}  // namespace twk::platform
