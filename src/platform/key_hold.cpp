#include "platform/key_hold.h"

namespace twk::platform {

void KeyHold::begin(Instant now) {
  since_ = now;
  keys_.clear();
  given_ = 0;
}

bool KeyHold::active(Instant now) const { return since_ && now - *since_ < kKeyHoldLimit; }

bool KeyHold::add(const HeldKey& key, Instant now) {
  if (!active(now)) return false;
  keys_.push_back(key);
  return true;
}

std::optional<std::vector<HeldKey>> KeyHold::take(Instant now, bool end) {
  if (!active(now)) return std::nullopt;
  std::vector<HeldKey> out(keys_.begin() + static_cast<std::ptrdiff_t>(given_), keys_.end());
  given_ = keys_.size();
  if (end) {
    since_.reset();
    keys_.clear();
    given_ = 0;
  }
  return out;
}

std::optional<std::size_t> KeyHold::expire(Instant now) {
  if (!since_ || active(now)) return std::nullopt;
  const std::size_t dropped = keys_.size() - given_;
  since_.reset();
  keys_.clear();
  given_ = 0;
  return dropped;
}

std::optional<Instant> KeyHold::deadline() const {
  if (!since_) return std::nullopt;
  return *since_ + kKeyHoldLimit;
}

std::string dropped_keys_line(std::size_t count) {
  return "[keys] " + std::to_string(count) + " key(s) typed for a pop-up dropped: it did not take them within 2 s";
}

}  // namespace twk::platform
