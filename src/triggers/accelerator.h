// Accelerator strings such as "Ctrl+Shift+A": the form in which every global
// shortcut is stored and exchanged with the pages. A string is kept exactly
// as given; parse_shortcut reads it into a modifier set and one key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace twk::triggers {

namespace modifier {
inline constexpr std::uint8_t kControl = 1;
inline constexpr std::uint8_t kShift = 2;
inline constexpr std::uint8_t kAlt = 4;
inline constexpr std::uint8_t kMeta = 8;  // the Windows logo key
}  // namespace modifier

// A key by its physical position (the code values of the UI Events keyboard
// standard): KeyA to KeyZ, Digit0 to Digit9 (the digit row), F1 to F12,
// Space, Enter, Tab, Escape.
enum class AccelKey : std::uint8_t {
  kA = 0,
  kZ = kA + 25,
  kDigit0,
  kDigit9 = kDigit0 + 9,
  kF1,
  kF12 = kF1 + 11,
  kSpace,
  kEnter,
  kTab,
  kEscape,
};

struct Accelerator {
  std::uint8_t modifiers = 0;  // a non-empty set of modifier:: bits
  AccelKey key = AccelKey::kA;
  bool operator==(const Accelerator&) const = default;
};

// Splits at every "+" (parts are not trimmed; an empty part counts), and
// reads each part without regard to case: a modifier word (Ctrl, Control,
// Shift, Alt, Meta, Win, Cmd) adds its modifier; any other part is read as a
// key, and a part that names no key clears the key found so far. Invalid
// (nullopt) without a modifier or without a key after the last part.
std::optional<Accelerator> parse_shortcut(std::string_view text);

// "KeyA", "Digit5", "F12", "Space", "Enter", "Tab", "Escape".
std::string_view key_code(AccelKey key);
// The virtual-key code of the key, for registering the combination.
std::uint32_t key_virtual_code(AccelKey key);
// A string that parse_shortcut reads back to the same accelerator, with the
// modifiers in the order Ctrl, Shift, Alt, Win ("Ctrl+Shift+A", "Win+Space").
std::string format_accelerator(const Accelerator& accelerator);

}  // namespace twk::triggers
