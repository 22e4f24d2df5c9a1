// Pools of worker threads: the task pool of async commands and streamed
// requests, the blocking pool of service calls, and the one serial worker
// of the blocking sync commands. A pool starts threads as work needs them, up
// to its limit; an idle thread waits on the clock.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>

#include "platform/clock.h"
#include "platform/future.h"
#include "platform/guard.h"
#include "platform/threads.h"

namespace twk::platform {

class WorkerPool {
 public:
  WorkerPool(ThreadSpawner& spawner, std::string name, std::size_t max_threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a job; false once the pool is stopped. A job that throws is
  // logged as a crash of "{name}" and the worker goes on.
  bool submit(std::function<void()> job);

  // Runs `fn` on the pool and hands back its value. A job that throws, or
  // that never runs, delivers an error with the exception's text.
  template <class F>
  auto run(F fn) -> Future<std::invoke_result_t<F&>>;

  // Stops taking jobs, lets queued ones finish, and waits (real time, up to
  // 20 s) until every worker has ended. Tests call it before their clock goes.
  void stop();

  std::size_t threads() const;
  // The jobs queued or running now: 0 once every job handed in has ended.
  std::size_t busy() const;

 private:
  void worker_loop();

  ThreadSpawner& spawner_;
  std::string name_;
  std::size_t max_threads_;
  mutable std::mutex m_;
  ClockCondition cond_;
  std::condition_variable ended_;
  std::deque<std::function<void()>> jobs_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;  // jobs taken from the queue and not yet ended
  std::size_t next_id_ = 0;
  bool stopping_ = false;
};

template <class F>
auto WorkerPool::run(F fn) -> Future<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  auto promise = std::make_shared<Promise<R>>(spawner_.clock());
  Future<R> future = promise->future();
  // The error goes to the caller, who reports it: no crash line here.
  submit([promise, fn = std::move(fn)]() mutable { promise->set(guarded_quietly(fn)); });
  return future;
}

}  // namespace twk::platform
