#include "platform/resting_poll.h"

#include <algorithm>

namespace twk::platform {

void RestingPoll::notice() {
  const Instant now = clock_.now();
  {
    std::lock_guard<std::mutex> g(m_);
    noticed_ = true;
    noticed_at_ = std::max(noticed_at_, now);
  }
  cond_.notify_all();
}

void RestingPoll::rest() {
  // The look-by instant is asked without the lock: the watch may call the
  // desktop, which may announce a change (notice() takes the lock).
  const std::optional<Instant> look = watch_->look_by();
  std::unique_lock<std::mutex> lk(m_);
  if (look) {
    cond_.wait_until(lk, *look, [this] { return noticed_; });
  } else {
    cond_.wait(lk, [this] { return noticed_; });
  }
}

std::uint64_t RestingPoll::wait(bool settled) {
  const Instant last_tick = clock_.now();
  std::uint64_t periods = 1;
  if (settled && watch_ != nullptr) {
    rest();
    const Nanos rested = clock_.now() - last_tick;
    periods = std::max<std::uint64_t>(1, static_cast<std::uint64_t>((rested + period_ - Nanos(1)) / period_));
  }
  const Nanos left = last_tick + period_ * static_cast<std::int64_t>(periods) - clock_.now();
  if (left > Nanos::zero()) clock_.sleep_for(left);
  // What was announced up to here, the tick that follows sees.
  std::lock_guard<std::mutex> g(m_);
  last_notice_for_tick_ = noticed_ ? std::optional<Instant>(noticed_at_) : std::nullopt;
  noticed_ = false;
  return periods;
}

}  // namespace twk::platform
