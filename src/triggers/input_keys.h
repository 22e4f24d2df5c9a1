// The keys the input listener tells apart, and the characters they type on a
// US keyboard layout. The characters are the listener's fallback, for a
// desktop that reports keys without what they type in the user's own layout.
// Fixed tables: a lookup costs one array read on the keyboard hook.
#pragma once

#include <cstdint>
#include <optional>

namespace twk::triggers {

enum class Key : std::uint8_t {
  kUnlisted = 0,
  kAlt,
  kBackspace,
  kCapsLock,
  kCtrl,
  kWin,
  kShift,
  kEnter,
  kEscape,
  // Keys that move the caret.
  kDelete,
  kDown,
  kUp,
  kLeft,
  kRight,
  kHome,
  kEnd,
  kPageUp,
  kPageDown,
  kTab,
  // Other keys without a character.
  kPrintScreen,
  kScrollLock,
  kPause,
  kNumLock,
  kInsert,
  kIntlBackslash,
  // Character keys.
  kSpace,
  kDigit0,
  kDigit9 = kDigit0 + 9,
  kA,
  kZ = kA + 25,
  kNumpad0,
  kNumpad9 = kNumpad0 + 9,
  kMultiply,
  kAdd,
  kSubtract,
  kDecimal,
  kDivide,
  kSemicolon,     // VK_OEM_1
  kSlash,         // VK_OEM_2
  kGrave,         // VK_OEM_3
  kLeftBracket,   // VK_OEM_4
  kBackslash,     // VK_OEM_5
  kRightBracket,  // VK_OEM_6
  kApostrophe,    // VK_OEM_7
  kEquals,        // VK_OEM_PLUS
  kComma,         // VK_OEM_COMMA
  kMinus,         // VK_OEM_MINUS
  kPeriod,        // VK_OEM_PERIOD
};

// The letter keys by their lower-case letter ('a' to 'z').
constexpr Key letter_key(char c) { return static_cast<Key>(static_cast<int>(Key::kA) + (c - 'a')); }

// The key of a virtual-key code. The table covers the codes 8 to 226; every
// other code, the function keys and the side-neutral Shift, Ctrl and Alt
// codes are unlisted.
Key key_from_vk(std::uint32_t vk);

// The character a key types without Shift on the US layout; none for keys
// without one.
std::optional<char> key_to_char(Key key);

// What Shift makes of a character on the US layout: upper-case letters, the
// symbols over the digits and the eleven punctuation keys; other characters
// stay (so Shift with the keypad's minus gives "_", with its "*" gives "*").
char shift_char(char c);

}  // namespace twk::triggers
