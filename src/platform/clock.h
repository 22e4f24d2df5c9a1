// Time, as the rest of the system sees it. Every pause, time-out and time
// stamp goes through a Clock so that tests can run the system on simulated
// time (sim/fake_clock.h) while the program uses the real one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace twk::platform {

using Nanos = std::chrono::nanoseconds;
using Millis = std::chrono::milliseconds;
using Instant = std::chrono::steady_clock::time_point;

class ClockCondition;

// Thrown out of any wait of a clock that was shut down (tests end endless
// worker loops this way; the thread's catch-all ends the thread quietly).
class ClockShutdown : public std::runtime_error {
 public:
  ClockShutdown() : std::runtime_error("clock shut down") {}
};

class Clock {
 public:
  virtual ~Clock() = default;

  // Monotonic instant.
  virtual Instant now() const = 0;
  // Wall clock: milliseconds since 1970-01-01 00:00:00 UTC (negative before).
  virtual std::int64_t wall_ms() const = 0;
  // Blocks the calling thread for `d`.
  virtual void sleep_for(Nanos d) = 0;
  void sleep_ms(std::int64_t ms) { sleep_for(Millis(ms)); }

  // One wait on `cond` with `lk` held on entry and exit; returns on a notify,
  // at the deadline, or spuriously. ClockCondition loops around it.
  virtual void wait_once(ClockCondition& cond, std::unique_lock<std::mutex>& lk, std::optional<Instant> deadline) = 0;
  virtual void notify(ClockCondition& cond, bool all) = 0;

  // Thread accounting for simulated time. A spawner calls thread_starting()
  // before it creates a thread (thread_abandoned() when creation fails); the
  // new thread calls thread_begin() first and thread_end() last.
  virtual void thread_starting() {}
  virtual void thread_abandoned() {}
  virtual void thread_begin() {}
  virtual void thread_end() {}
  // The calling thread blocks on something the clock cannot see (a join, a
  // socket). Simulated time may move meanwhile.
  virtual void blocked_begin() {}
  virtual void blocked_end() {}
};

// A condition variable whose time-outs follow the clock it was made with.
class ClockCondition {
 public:
  explicit ClockCondition(Clock& clock) : clock_(clock) {}
  ClockCondition(const ClockCondition&) = delete;
  ClockCondition& operator=(const ClockCondition&) = delete;

  template <class Pred>
  void wait(std::unique_lock<std::mutex>& lk, Pred pred) {
    while (!pred()) clock_.wait_once(*this, lk, std::nullopt);
  }
  // Returns pred() at the end: false means the deadline passed first.
  template <class Pred>
  bool wait_until(std::unique_lock<std::mutex>& lk, Instant deadline, Pred pred) {
    while (!pred()) {
      if (clock_.now() >= deadline) return pred();
      clock_.wait_once(*this, lk, deadline);
    }
    return true;
  }
  template <class Pred>
  bool wait_for(std::unique_lock<std::mutex>& lk, Nanos d, Pred pred) {
    return wait_until(lk, clock_.now() + d, pred);
  }
  void notify_one() { clock_.notify(*this, false); }
  void notify_all() { clock_.notify(*this, true); }

  Clock& clock() { return clock_; }
  std::condition_variable& native() { return cv_; }

 private:
  Clock& clock_;
  std::condition_variable cv_;
};

// Marks the calling thread as blocked outside the clock for its lifetime.
class BlockedScope {
 public:
  explicit BlockedScope(Clock& clock) : clock_(clock) { clock_.blocked_begin(); }
  ~BlockedScope() { clock_.blocked_end(); }
  BlockedScope(const BlockedScope&) = delete;
  BlockedScope& operator=(const BlockedScope&) = delete;

 private:
  Clock& clock_;
};

// The system clocks.
class RealClock final : public Clock {
 public:
  Instant now() const override;
  std::int64_t wall_ms() const override;
  void sleep_for(Nanos d) override;
  void wait_once(ClockCondition& cond, std::unique_lock<std::mutex>& lk, std::optional<Instant> deadline) override;
  void notify(ClockCondition& cond, bool all) override;
};

RealClock& real_clock();

}  // namespace twk::platform
