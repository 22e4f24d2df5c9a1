#include "platform/worker_pool.h"

#include "platform/guard.h"

namespace twk::platform {

WorkerPool::WorkerPool(ThreadSpawner& spawner, std::string name, std::size_t max_threads)
    : spawner_(spawner),
      name_(std::move(name)),
      max_threads_(max_threads == 0 ? 1 : max_threads),
      cond_(spawner.clock()) {}

WorkerPool::~WorkerPool() { stop(); }

bool WorkerPool::submit(std::function<void()> job) {
  bool start_thread = false;
  std::string thread_name;
  {
    std::lock_guard g(m_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
    if (idle_ < jobs_.size() && threads_ < max_threads_) {
      ++threads_;
      start_thread = true;
      thread_name = name_ + "-" + std::to_string(next_id_++);
    }
    cond_.notify_one();
  }
  if (start_thread && !spawner_.spawn(thread_name, [this] { worker_loop(); })) {
    std::lock_guard g(m_);
    --threads_;
    ended_.notify_all();
  }
  return true;
}

void WorkerPool::worker_loop() {
  std::unique_lock g(m_);
  for (;;) {
    ++idle_;
    try {
      cond_.wait(g, [&] { return !jobs_.empty() || stopping_; });
    } catch (...) {
      --idle_;
      --threads_;
      ended_.notify_all();
      throw;
    }
    --idle_;
    if (jobs_.empty()) break;  // stopping and drained
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    ++running_;
    g.unlock();
    guarded_noexcept(name_, job);
    job = nullptr;
    g.lock();
    --running_;
  }
  --threads_;
  ended_.notify_all();
}

void WorkerPool::stop() {
  std::unique_lock g(m_);
  stopping_ = true;
  cond_.notify_all();
  BlockedScope blocked(spawner_.clock());
  ended_.wait_for(g, std::chrono::seconds(20), [&] { return threads_ == 0; });
}

std::size_t WorkerPool::threads() const {
  std::lock_guard g(m_);
  return threads_;
}

std::size_t WorkerPool::busy() const {
  std::lock_guard g(m_);
  return jobs_.size() + running_;
}

}  // namespace twk::platform
