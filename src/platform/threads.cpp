#include "platform/threads.h"

#include <pthread.h>

#include <system_error>

#include "platform/diag.h"
#include "platform/guard.h"

namespace twk::platform {
namespace {

struct Start {
  std::string name;
  std::function<void()> body;
  Clock* clock;
  std::shared_ptr<void> shared;  // keeps the spawner's record alive
  std::function<void()> on_end;
};

void* thread_main(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  start->clock->thread_begin();
  guarded_noexcept(start->name, start->body);
  start->body = nullptr;  // destroy captures before the thread counts as ended
  start->clock->thread_end();
  start->on_end();
  return nullptr;
}

}  // namespace

ThreadSpawner::ThreadSpawner(Clock& clock) : clock_(clock), shared_(std::make_shared<Shared>()) {}

ThreadSpawner::~ThreadSpawner() = default;

bool ThreadSpawner::spawn(const std::string& name, std::function<void()> body, std::size_t stack_bytes) {
  std::optional<std::string> refusal;
  {
    std::lock_guard g(shared_->m);
    if (shared_->refuse) refusal = shared_->refuse(name);
  }
  if (!refusal) {
    auto shared = shared_;
    auto* start = new Start{name, std::move(body), &clock_, shared, [shared, name] {
                              std::lock_guard g(shared->m);
                              --shared->alive;
                              shared->running.erase(shared->running.find(name));
                              shared->ended.notify_all();
                            }};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int rc = 0;
    if (stack_bytes != 0) rc = pthread_attr_setstacksize(&attr, stack_bytes);
    if (rc == 0) {
      {
        std::lock_guard g(shared_->m);
        ++shared_->alive;
        shared_->started.push_back(name);
        shared_->running.insert(name);
      }
      clock_.thread_starting();
      pthread_t tid;
      rc = pthread_create(&tid, &attr, &thread_main, start);
      if (rc != 0) {
        clock_.thread_abandoned();
        std::lock_guard g(shared_->m);
        --shared_->alive;
        shared_->started.pop_back();
        shared_->running.erase(shared_->running.find(name));
      }
    }
    pthread_attr_destroy(&attr);
    if (rc == 0) return true;
    delete start;
    refusal = std::generic_category().message(rc);
  }
  diag("[crash] " + name + " failed: could not start thread (" + *refusal + ")");
  return false;
}

void ThreadSpawner::set_refuse_policy(RefusePolicy policy) {
  std::lock_guard g(shared_->m);
  shared_->refuse = std::move(policy);
}

std::vector<std::string> ThreadSpawner::started() const {
  std::lock_guard g(shared_->m);
  return shared_->started;
}

std::size_t ThreadSpawner::alive() const {
  std::lock_guard g(shared_->m);
  return shared_->alive;
}

std::size_t ThreadSpawner::alive(std::string_view name) const {
  std::lock_guard g(shared_->m);
  return shared_->running.count(name);
}

bool ThreadSpawner::wait_all_ended(std::chrono::milliseconds limit) {
  BlockedScope blocked(clock_);
  std::unique_lock g(shared_->m);
  return shared_->ended.wait_for(g, limit, [&] { return shared_->alive == 0; });
}

}  // namespace twk::platform
