// A one-shot result handed from one thread to another, waited on through the
// clock. A promise dropped without a value (its job threw or was discarded)
// delivers an error, so a waiter is never left hanging.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/clock.h"

namespace twk::platform {

template <class T>
class Future;

namespace detail {
template <class T>
struct FutureState {
  explicit FutureState(Clock& c) : cond(c) {}
  std::mutex m;
  ClockCondition cond;
  std::optional<Result<T>> result;
};
}  // namespace detail

template <class T>
class Promise {
 public:
  explicit Promise(Clock& clock) : state_(std::make_shared<detail::FutureState<T>>(clock)) {}
  Promise(Promise&&) noexcept = default;
  Promise& operator=(Promise&&) noexcept = default;
  Promise(const Promise&) = delete;
  Promise& operator=(const Promise&) = delete;
  ~Promise() {
    if (state_) set(Result<T>(fail("the task ended without a result")));
  }

  Future<T> future() const { return Future<T>(state_); }

  // The first value set wins; later ones are ignored.
  void set(Result<T> r) {
    std::lock_guard g(state_->m);
    if (!state_->result) {
      state_->result.emplace(std::move(r));
      state_->cond.notify_all();
    }
  }

 private:
  std::shared_ptr<detail::FutureState<T>> state_;
};

template <class T>
class Future {
 public:
  Future() = default;
  explicit Future(std::shared_ptr<detail::FutureState<T>> s) : state_(std::move(s)) {}

  bool valid() const { return state_ != nullptr; }

  Result<T> get() {
    std::unique_lock g(state_->m);
    state_->cond.wait(g, [&] { return state_->result.has_value(); });
    return *state_->result;
  }

  // nullopt when the deadline passes first.
  std::optional<Result<T>> get_until(Instant deadline) {
    std::unique_lock g(state_->m);
    if (!state_->cond.wait_until(g, deadline, [&] { return state_->result.has_value(); })) return std::nullopt;
    return *state_->result;
  }
  std::optional<Result<T>> get_for(Nanos d) { return get_until(state_->cond.clock().now() + d); }

  bool ready() const {
    std::lock_guard g(state_->m);
    return state_->result.has_value();
  }

 private:
  std::shared_ptr<detail::FutureState<T>> state_;
};

}  // namespace twk::platform
