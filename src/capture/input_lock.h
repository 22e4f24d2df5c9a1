// The one process-wide input lock. Every flow that drives another
// application with keys and the clipboard (capture, erase, delivery,
// put-back, undo, dictation paste, image and history paste) holds it for
// each such phase, so two flows never interleave their keystrokes. Flows
// wait their turn in arrival order.
//
// Never hold it across a network request, and never take it on the hook
// thread (the hook must not block). It is not re-entrant: the primitives of
// input_focus.h do not take it; the flows that call them do.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>

#include "platform/clock.h"

namespace twk::capture {

class InputLock {
 public:
  explicit InputLock(platform::Clock& clock) : cond_(clock) {}
  InputLock(const InputLock&) = delete;
  InputLock& operator=(const InputLock&) = delete;

  class [[nodiscard]] Guard {
   public:
    Guard(Guard&& other) noexcept : lock_(other.lock_) { other.lock_ = nullptr; }
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() { release(); }
    // Ends the phase early; idempotent.
    void release();

   private:
    friend class InputLock;
    explicit Guard(InputLock* lock) : lock_(lock) {}
    InputLock* lock_;
  };

  // Waits (on the clock, so simulated time moves meanwhile) until every
  // earlier caller has released it.
  Guard acquire();
  bool held() const;

 private:
  void unlock();
  void next_turn_locked();

  mutable std::mutex m_;
  platform::ClockCondition cond_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
  std::set<std::uint64_t> abandoned_;  // turns of waiters that gave up
  bool held_ = false;
};

}  // namespace twk::capture
