// Named threads. Every long-lived worker, delay thread and pool thread of the
// system is started here, so its body runs inside the boundary guard
// (guarded_noexcept under the thread's name), takes part
// in simulated time, and shows up in the record of started threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace twk::platform {

class ThreadSpawner {
 public:
  // Returns a reason to refuse the start of the named thread, or nullopt.
  using RefusePolicy = std::function<std::optional<std::string>(std::string_view name)>;

  explicit ThreadSpawner(Clock& clock);
  ~ThreadSpawner();
  ThreadSpawner(const ThreadSpawner&) = delete;
  ThreadSpawner& operator=(const ThreadSpawner&) = delete;

  // Starts a detached thread named `name` (the first 15 bytes become the
  // system thread name). `stack_bytes` 0 means the default stack. Returns
  // false, after logging "[crash] {name} failed: could not start thread
  // ({reason})", when the thread cannot be started.
  bool spawn(const std::string& name, std::function<void()> body, std::size_t stack_bytes = 0);

  Clock& clock() { return clock_; }

  // --- tests ---
  void set_refuse_policy(RefusePolicy policy);
  std::vector<std::string> started() const;
  std::size_t alive() const;
  // The threads named `name` that have started and not yet ended.
  std::size_t alive(std::string_view name) const;
  // Waits (real time, at most `limit`) until every thread started here has
  // ended; true when they have.
  bool wait_all_ended(std::chrono::milliseconds limit = std::chrono::milliseconds(20000));

 private:
  struct Shared {
    mutable std::mutex m;
    std::condition_variable ended;
    std::size_t alive = 0;
    std::vector<std::string> started;
    std::multiset<std::string, std::less<>> running;  // the names of the threads alive
    RefusePolicy refuse;
  };
  Clock& clock_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace twk::platform
