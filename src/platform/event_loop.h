// The main-thread event loop: window operations and sync commands run here.
// Work posted from any thread runs in order; timers follow the clock. A
// call() from the loop thread runs inline; from another thread it is posted
// and the caller waits for the loop's answer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include "platform/clock.h"
#include "platform/guard.h"

namespace twk::platform {

// The name in the crash line of a loop task that threw.
inline constexpr std::string_view kEventLoopName = "event-loop";

class EventLoop {
 public:
  explicit EventLoop(Clock& clock);
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Queues `fn`; false (and `fn` dropped) once the loop has ended.
  bool post(std::function<void()> fn);
  bool post_after(Nanos delay, std::function<void()> fn);

  // Runs on the calling thread until quit(); returns the exit code.
  int run();
  // Ends run() after the task that is running now; later posts are dropped,
  // and so is the queue (at once when the loop is not running).
  void quit(int exit_code);

  bool on_loop_thread() const;
  bool ended() const { return ended_.load(); }
  Clock& clock() { return clock_; }

  // Runs `fn` on the loop and returns its value; nullopt when the loop ended
  // before running it or `fn` threw (logged as a crash of the loop). For void
  // functions: true when it ran.
  template <class F>
  auto call(F&& fn) {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
      return call_impl<bool>([f = std::forward<F>(fn)]() mutable {
               f();
               return true;
             })
          .value_or(false);
    } else {
      return call_impl<R>(std::forward<F>(fn));
    }
  }

  // Tests: runs every task that is ready now on the calling thread.
  std::size_t run_pending();
  // Tests: the tasks and timers queued.
  std::size_t queued() const;

 private:
  template <class R, class F>
  std::optional<R> call_impl(F&& fn);

  bool pop_ready_locked(std::function<void()>& out);
  // Everything queued, taken out with m_ held, to be dropped outside it
  // (a dropped call wakes its caller, which may take m_).
  struct Queue {
    std::deque<std::function<void()>> tasks;
    std::multimap<Instant, std::function<void()>> timers;
  };
  Queue take_queue_locked();

  Clock& clock_;
  mutable std::mutex m_;
  ClockCondition cond_;
  std::deque<std::function<void()>> tasks_;
  std::multimap<Instant, std::function<void()>> timers_;
  std::atomic<std::thread::id> loop_thread_{};
  std::atomic<bool> ended_{false};
  bool quit_ = false;
  int exit_code_ = 0;
};

template <class R, class F>
std::optional<R> EventLoop::call_impl(F&& fn) {
  if (on_loop_thread()) {
    // Inline, a body that throws is the loop's crash as it is when posted.
    Result<R> value = guarded(kEventLoopName, fn);
    if (!value) return std::nullopt;
    return std::optional<R>(std::move(*value));
  }
  struct Slot {
    explicit Slot(Clock& c) : cond(c) {}
    std::mutex m;
    ClockCondition cond;
    std::condition_variable unclocked;  // for a caller whose clock has shut down
    std::optional<R> value;
    bool done = false;
    void finish() {
      std::lock_guard g(m);
      done = true;
      cond.notify_all();
      unclocked.notify_all();
    }
  };
  // Marks the slot done when the task is destroyed, run or not, so the
  // caller wakes even when the loop drops the task.
  struct Guard {
    explicit Guard(std::shared_ptr<Slot> s) : slot(std::move(s)) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { slot->finish(); }
    std::shared_ptr<Slot> slot;
  };
  auto slot = std::make_shared<Slot>(clock_);
  auto guard = std::make_shared<Guard>(slot);
  auto task = [guard, f = std::forward<F>(fn)]() mutable {
    std::optional<R> v(f());
    std::lock_guard g(guard->slot->m);
    guard->slot->value = std::move(v);
  };
  guard.reset();
  if (!post(std::move(task))) return std::nullopt;
  std::unique_lock g(slot->m);
  try {
    slot->cond.wait(g, [&] { return slot->done; });
  } catch (...) {
    // The clock shut down (the program's or a test's end) while the loop may
    // be running the task, which refers to this caller's frame: the frame
    // stays until the task has run or been dropped, which needs no clock.
    if (!g.owns_lock()) g.lock();
    slot->unclocked.wait(g, [&] { return slot->done; });
    throw;
  }
  return std::move(slot->value);
}

}  // namespace twk::platform
