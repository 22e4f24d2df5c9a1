#include "capture/input_lock.h"

namespace twk::capture {

void InputLock::Guard::release() {
  if (lock_ == nullptr) return;
  lock_->unlock();
  lock_ = nullptr;
}

InputLock::Guard InputLock::acquire() {
  std::unique_lock g(m_);
  const std::uint64_t ticket = next_ticket_++;
  try {
    cond_.wait(g, [&] { return serving_ == ticket && !held_; });
  } catch (...) {
    // A waiter that gives up (the clock shut down) passes its turn on.
    if (serving_ == ticket) {
      next_turn_locked();
    } else {
      abandoned_.insert(ticket);
    }
    cond_.notify_all();
    throw;
  }
  held_ = true;
  return Guard(this);
}

bool InputLock::held() const {
  std::lock_guard g(m_);
  return held_;
}

void InputLock::unlock() {
  std::lock_guard g(m_);
  held_ = false;
  next_turn_locked();
  cond_.notify_all();
}

void InputLock::next_turn_locked() {
  ++serving_;
  while (abandoned_.erase(serving_) != 0) ++serving_;
}

}  // namespace twk::capture
