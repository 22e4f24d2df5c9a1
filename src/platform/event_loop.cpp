#include "platform/event_loop.h"

#include "platform/guard.h"

namespace twk::platform {

EventLoop::EventLoop(Clock& clock) : clock_(clock), cond_(clock) {}

bool EventLoop::post(std::function<void()> fn) {
  std::lock_guard g(m_);
  if (quit_) return false;
  tasks_.push_back(std::move(fn));
  cond_.notify_all();
  return true;
}

bool EventLoop::post_after(Nanos delay, std::function<void()> fn) {
  std::lock_guard g(m_);
  if (quit_) return false;
  timers_.emplace(clock_.now() + delay, std::move(fn));
  cond_.notify_all();
  return true;
}

bool EventLoop::on_loop_thread() const { return loop_thread_.load() == std::this_thread::get_id(); }

bool EventLoop::pop_ready_locked(std::function<void()>& out) {
  const Instant now = clock_.now();
  while (!timers_.empty() && timers_.begin()->first <= now) {
    tasks_.push_back(std::move(timers_.begin()->second));
    timers_.erase(timers_.begin());
  }
  if (tasks_.empty()) return false;
  out = std::move(tasks_.front());
  tasks_.pop_front();
  return true;
}

int EventLoop::run() {
  loop_thread_.store(std::this_thread::get_id());
  // Once the loop ends nothing more is taken, and what is still queued goes:
  // callers waiting on it wake with no answer.
  auto drop_the_rest = [this] {
    Queue dropped;
    {
      std::lock_guard g(m_);
      quit_ = true;  // nothing more is taken
      dropped = take_queue_locked();
    }
    ended_.store(true);
    loop_thread_.store(std::thread::id());
    // Dropped here, outside the lock.
  };
  try {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock g(m_);
        for (;;) {
          if (quit_) break;
          if (pop_ready_locked(task)) break;
          if (timers_.empty()) {
            clock_.wait_once(cond_, g, std::nullopt);
          } else {
            clock_.wait_once(cond_, g, timers_.begin()->first);
          }
        }
        if (quit_) break;
      }
      guarded_noexcept(kEventLoopName, task);
      task = nullptr;
    }
  } catch (...) {
    // The clock shut down under the loop's wait (a test's end).
    drop_the_rest();
    throw;
  }
  drop_the_rest();
  std::lock_guard g(m_);
  return exit_code_;
}

void EventLoop::quit(int exit_code) {
  Queue dropped;
  {
    std::lock_guard g(m_);
    if (quit_) return;
    quit_ = true;
    exit_code_ = exit_code;
    cond_.notify_all();
    // A loop that is not running now (never run, or a test's end) would keep
    // its queue until it is destroyed, and a caller waiting on a queued call
    // with it: what it will never run goes now, and those callers wake with
    // no answer. A running loop drops it as its run ends.
    if (loop_thread_.load() == std::thread::id()) dropped = take_queue_locked();
  }
  // Dropped here, outside the lock.
}

EventLoop::Queue EventLoop::take_queue_locked() {
  Queue out;
  out.tasks.swap(tasks_);
  out.timers.swap(timers_);
  return out;
}

std::size_t EventLoop::queued() const {
  std::lock_guard g(m_);
  return tasks_.size() + timers_.size();
}

std::size_t EventLoop::run_pending() {
  const auto previous = loop_thread_.exchange(std::this_thread::get_id());
  std::size_t n = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard g(m_);
      if (quit_ || !pop_ready_locked(task)) break;
    }
    guarded_noexcept(kEventLoopName, task);
    ++n;
  }
  loop_thread_.store(previous);
  return n;
}

}  // namespace twk::platform
