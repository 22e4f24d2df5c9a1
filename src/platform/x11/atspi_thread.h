// The one thread every libatspi call runs on. libatspi keeps caches and a
// bus connection that belong to the main loop it runs in, so the library is
// used from one thread only; callers post work to it and wait for the
// answer at most a bound. A caller that gives up (the text detection's own
// time-out) leaves the work to finish on this thread, whose every bus call
// is itself bounded by the library's time-out, so the thread is soon free.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/result.h"

typedef struct _GMainLoop GMainLoop;

namespace twk::platform::x11 {

class AtspiThread {
 public:
  AtspiThread() = default;
  ~AtspiThread();
  AtspiThread(const AtspiThread&) = delete;
  AtspiThread& operator=(const AtspiThread&) = delete;

  // Starts the thread and runs `init` on it first; fails when the thread
  // cannot start or `init` fails.
  Status start(std::function<Status()> init, std::function<void()> finish);
  void stop();

  // Runs `fn` on the thread; nullopt when it did not finish within `limit`
  // or the thread has ended.
  template <class T>
  std::optional<T> call(std::function<T()> fn, std::chrono::milliseconds limit);

  // Runs `fn` on the thread later, without waiting (releasing a reference).
  void post(std::function<void()> fn);
  bool on_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  template <class T>
  struct Waiter {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<T> answer;
  };

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::atomic<bool> running_{false};
};

template <class T>
std::optional<T> AtspiThread::call(std::function<T()> fn, std::chrono::milliseconds limit) {
  if (!running_) return std::nullopt;
  if (on_thread()) return fn();
  auto waiter = std::make_shared<Waiter<T>>();
  post([waiter, fn = std::move(fn)] {
    T value = fn();
    std::lock_guard lock(waiter->mutex);
    waiter->answer = std::move(value);
    waiter->done.notify_all();
  });
  std::unique_lock lock(waiter->mutex);
  waiter->done.wait_for(lock, limit, [&] { return waiter->answer.has_value(); });
  return std::move(waiter->answer);
}

}  // namespace twk::platform::x11
