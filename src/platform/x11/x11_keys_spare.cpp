#include "platform/x11/x11_keys_spare.h"

#include <algorithm>

namespace twk::platform::x11 {

void SparePlanner::set_spare(const std::vector<xkb_keycode_t>& spare) {
  std::vector<Slot> next;
  next.reserve(spare.size());
  for (xkb_keycode_t kc : spare) {
    auto it = std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.keycode == kc; });
    next.push_back(it != slots_.end() ? *it : Slot{kc, XKB_KEY_NoSymbol, {}});
  }
  slots_ = std::move(next);
}

std::optional<SparePlanner::Use> SparePlanner::use(xkb_keysym_t keysym, Instant now) {
  last_call_ = now;
  for (Slot& s : slots_) {
    if (s.keysym == keysym) {
      s.last_press = now;
      return Use{s.keycode, false};
    }
  }
  // A keycode nobody uses, else the one held longest past the reuse time.
  Slot* best = nullptr;
  for (Slot& s : slots_) {
    if (s.keysym == XKB_KEY_NoSymbol) {
      best = &s;
      break;
    }
    if (now - s.last_press < kSpareReuseAfter) continue;
    if (best == nullptr || s.last_press < best->last_press) best = &s;
  }
  if (best == nullptr) return std::nullopt;
  best->keysym = keysym;
  best->last_press = now;
  return Use{best->keycode, true};
}

std::optional<Instant> SparePlanner::free_at() const {
  std::optional<Instant> at;
  for (const Slot& s : slots_) {
    const Instant t = s.keysym == XKB_KEY_NoSymbol ? Instant{} : s.last_press + kSpareReuseAfter;
    if (!at || t < *at) at = t;
  }
  return at;
}

std::optional<Instant> SparePlanner::restore_at() const {
  const bool any =
      std::any_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.keysym != XKB_KEY_NoSymbol; });
  if (!any) return std::nullopt;
  return last_call_ + kSpareIdleRestore;
}

std::vector<xkb_keycode_t> SparePlanner::due(Instant now) {
  const auto at = restore_at();
  if (!at || now < *at) return {};
  return take_all();
}

std::vector<xkb_keycode_t> SparePlanner::take_all() {
  std::vector<xkb_keycode_t> out;
  for (Slot& s : slots_) {
    if (s.keysym == XKB_KEY_NoSymbol) continue;
    out.push_back(s.keycode);
    s.keysym = XKB_KEY_NoSymbol;
  }
  return out;
}

std::optional<char32_t> Utf16Joiner::feed(char16_t unit) {
  const bool high = unit >= 0xD800 && unit <= 0xDBFF;
  const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
  if (high) {
    high_ = unit;
    return std::nullopt;
  }
  if (low) {
    if (high_ == 0) return U'\uFFFD';
    const char32_t c = 0x10000 + ((static_cast<char32_t>(high_) - 0xD800) << 10) + (unit - 0xDC00);
    high_ = 0;
    return c;
  }
  high_ = 0;
  return unit;
}

}  // namespace twk::platform::x11
