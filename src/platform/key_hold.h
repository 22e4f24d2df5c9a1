// The keys a person types right after a shortcut that opens a pop-up taking
// the keys (the launcher, the quick actions, the clipboard panel, the screen
// text overlay). Between the shortcut's press and the moment the pop-up has
// the focus, those keys would reach the application in front and replace its
// selected text; instead the desktop holds them, in order, for the pop-up,
// which takes them once it can (its page then gets them as typed). A hold
// lasts kKeyHoldLimit at most: a pop-up that has not taken the keys by then
// gets none, and they are dropped, never typed elsewhere.
//
// The record of one hold, pure and clock-driven: each desktop keeps one and
// holds the keyboard itself while it says a hold is on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace twk::platform {

inline constexpr Millis kKeyHoldLimit{2000};

// One key press held for a pop-up.
struct HeldKey {
  std::uint32_t vk = 0;         // the key (Windows virtual-key code)
  char32_t text = 0;            // what it types where the person types (0: none)
  std::uint32_t modifiers = 0;  // hotkey_mod bits held with it
  bool operator==(const HeldKey&) const = default;
};

class KeyHold {
 public:
  // A shortcut that holds the keys was pressed: a hold starts (an earlier
  // one not taken is dropped).
  void begin(Instant now);
  // Whether keys are held now (begun, not ended, within the limit).
  bool active(Instant now) const;
  // Holds the key when a hold is on; false otherwise (the key goes on).
  bool add(const HeldKey& key, Instant now);
  // The keys held so far, in order, given up by the hold; with `end` the
  // hold ends. nullopt when no hold is on.
  std::optional<std::vector<HeldKey>> take(Instant now, bool end);
  // Ends a hold past its limit and answers how many keys it dropped;
  // nullopt when there was none to end.
  std::optional<std::size_t> expire(Instant now);
  // When the hold on now ends by itself.
  std::optional<Instant> deadline() const;

 private:
  std::optional<Instant> since_;
  std::vector<HeldKey> keys_;
  std::size_t given_ = 0;  // keys taken while the hold went on
};

// The line an expired hold leaves in the log: a count, never the keys.
std::string dropped_keys_line(std::size_t count);

}  // namespace twk::platform
