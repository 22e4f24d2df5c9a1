// The pause between the ticks of a poll that rests while its source is
// quiet.
//
// Without a watch (the desktop cannot announce changes) every wait is a
// plain sleep of one period, as any poll. With one, once a tick says it saw
// everything there was to see (`settled`), the next wait lasts until a
// change notice (or the watch's look-by instant) and then on to the next
// period boundary, counted from the end of the last tick. So a tick still
// falls on an instant where polling would have ticked, a change is seen no
// later than polling would see it, and a quiet source costs no wake-up at
// all: each wake-up of a sleeping thread costs far more than a tick's own
// work.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/change_watch.h"
#include "platform/clock.h"

namespace twk::platform {

class RestingPoll {
 public:
  RestingPoll(Clock& clock, Nanos period) : clock_(clock), period_(period), cond_(clock) {}
  RestingPoll(const RestingPoll&) = delete;
  RestingPoll& operator=(const RestingPoll&) = delete;

  // The watch's listener: wakes a resting wait. Any thread; also the way to
  // end a rest early (a stop request).
  void notice();
  // A listener that calls notice(); valid while this poll lives.
  ChangeListener listener() {
    return [this] { notice(); };
  }
  // The source's watch; null (the default) keeps plain polling. Set before
  // the first wait, from the polling thread.
  void set_watch(std::unique_ptr<ChangeWatch> watch) { watch_ = std::move(watch); }

  // Blocks until the next tick is due; returns how many periods passed since
  // the last tick (1 unless it rested).
  std::uint64_t wait(bool settled);
  // When the last change notice before the tick the last wait() led to
  // came; none when none came since the tick before. The polling thread's.
  std::optional<Instant> last_notice() const { return last_notice_for_tick_; }

 private:
  void rest();

  Clock& clock_;
  const Nanos period_;
  std::mutex m_;
  ClockCondition cond_;
  bool noticed_ = false;
  Instant noticed_at_{};
  std::optional<Instant> last_notice_for_tick_;
  std::unique_ptr<ChangeWatch> watch_;
};

}  // namespace twk::platform
