#include "platform/clock.h"

#include <thread>

namespace twk::platform {

Instant RealClock::now() const { return std::chrono::steady_clock::now(); }

std::int64_t RealClock::wall_ms() const {
  return std::chrono::duration_cast<Millis>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void RealClock::sleep_for(Nanos d) {
  if (d > Nanos::zero()) std::this_thread::sleep_for(d);
}

void RealClock::wait_once(ClockCondition& cond, std::unique_lock<std::mutex>& lk, std::optional<Instant> deadline) {
  if (deadline) {
    cond.native().wait_until(lk, *deadline);
  } else {
    cond.native().wait(lk);
  }
}

void RealClock::notify(ClockCondition& cond, bool all) {
  if (all) {
    cond.native().notify_all();
  } else {
    cond.native().notify_one();
  }
}

RealClock& real_clock() {
  static RealClock* clock = new RealClock();  // never destroyed: workers may outlive main
  return *clock;
}

}  // namespace twk::platform
