// A multi-producer queue between threads whose blocking receives follow the
// clock. try_send never blocks on the lock (the keyboard hook uses it).
#pragma once

#include <deque>
#include <mutex>
#include <optional>

#include "platform/clock.h"

namespace twk::platform {

template <class T>
class Channel {
 public:
  explicit Channel(Clock& clock) : cond_(clock) {}

  // False when the channel is closed.
  bool send(T value) {
    std::lock_guard g(m_);
    if (closed_) return false;
    items_.push_back(std::move(value));
    cond_.notify_one();
    return true;
  }

  // Never waits for the lock: false when it is taken or the channel is closed.
  bool try_send(T value) {
    std::unique_lock g(m_, std::try_to_lock);
    if (!g.owns_lock() || closed_) return false;
    items_.push_back(std::move(value));
    cond_.notify_one();
    return true;
  }

  // Never waits for the lock, and moves `value` in only when it is sent:
  // on kBusy and kClosed the caller still has it.
  enum class TryPush { kSent, kBusy, kClosed };
  TryPush try_push(T& value) {
    std::unique_lock g(m_, std::try_to_lock);
    if (!g.owns_lock()) return TryPush::kBusy;
    if (closed_) return TryPush::kClosed;
    items_.push_back(std::move(value));
    cond_.notify_one();
    return TryPush::kSent;
  }

  // Tests: holds the lock as a receiver or sender at work does.
  std::unique_lock<std::mutex> hold_lock_for_tests() { return std::unique_lock<std::mutex>(m_); }

  // Blocks until an item arrives; nullopt once closed and drained.
  std::optional<T> recv() {
    std::unique_lock g(m_);
    cond_.wait(g, [&] { return !items_.empty() || closed_; });
    return pop_locked();
  }

  std::optional<T> recv_until(Instant deadline) {
    std::unique_lock g(m_);
    cond_.wait_until(g, deadline, [&] { return !items_.empty() || closed_; });
    return pop_locked();
  }
  std::optional<T> recv_for(Nanos d) { return recv_until(cond_.clock().now() + d); }

  std::optional<T> try_recv() {
    std::lock_guard g(m_);
    return pop_locked();
  }

  void close() {
    std::lock_guard g(m_);
    closed_ = true;
    cond_.notify_all();
  }

  std::size_t size() const {
    std::lock_guard g(m_);
    return items_.size();
  }

 private:
  std::optional<T> pop_locked() {
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }

  mutable std::mutex m_;
  ClockCondition cond_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace twk::platform
