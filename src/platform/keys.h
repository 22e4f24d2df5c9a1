// Virtual-key codes: the values of the Windows key table, kept so that hook
// records, synthesised input and accelerator strings speak one language.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace twk::platform::vk {

inline constexpr std::uint32_t kBack = 0x08;
inline constexpr std::uint32_t kTab = 0x09;
inline constexpr std::uint32_t kReturn = 0x0D;
inline constexpr std::uint32_t kShift = 0x10;
inline constexpr std::uint32_t kControl = 0x11;
inline constexpr std::uint32_t kMenu = 0x12;  // Alt
inline constexpr std::uint32_t kPause = 0x13;
inline constexpr std::uint32_t kCapital = 0x14;
inline constexpr std::uint32_t kEscape = 0x1B;
inline constexpr std::uint32_t kSpace = 0x20;
inline constexpr std::uint32_t kPrior = 0x21;  // Page Up
inline constexpr std::uint32_t kNext = 0x22;   // Page Down
inline constexpr std::uint32_t kEnd = 0x23;
inline constexpr std::uint32_t kHome = 0x24;
inline constexpr std::uint32_t kLeft = 0x25;
inline constexpr std::uint32_t kUp = 0x26;
inline constexpr std::uint32_t kRight = 0x27;
inline constexpr std::uint32_t kDown = 0x28;
inline constexpr std::uint32_t kSnapshot = 0x2C;
inline constexpr std::uint32_t kInsert = 0x2D;
inline constexpr std::uint32_t kDelete = 0x2E;
inline constexpr std::uint32_t k0 = 0x30;  // '0'..'9' are 0x30..0x39
inline constexpr std::uint32_t kA = 0x41;  // 'A'..'Z' are 0x41..0x5A
inline constexpr std::uint32_t kLWin = 0x5B;
inline constexpr std::uint32_t kRWin = 0x5C;
inline constexpr std::uint32_t kNumpad0 = 0x60;  // ..0x69
inline constexpr std::uint32_t kMultiply = 0x6A;
inline constexpr std::uint32_t kAdd = 0x6B;
inline constexpr std::uint32_t kSeparator = 0x6C;
inline constexpr std::uint32_t kSubtract = 0x6D;
inline constexpr std::uint32_t kDecimal = 0x6E;
inline constexpr std::uint32_t kDivide = 0x6F;
inline constexpr std::uint32_t kF1 = 0x70;  // ..F24 = 0x87
inline constexpr std::uint32_t kNumLock = 0x90;
inline constexpr std::uint32_t kScroll = 0x91;
inline constexpr std::uint32_t kLShift = 0xA0;
inline constexpr std::uint32_t kRShift = 0xA1;
inline constexpr std::uint32_t kLControl = 0xA2;
inline constexpr std::uint32_t kRControl = 0xA3;
inline constexpr std::uint32_t kLMenu = 0xA4;
inline constexpr std::uint32_t kRMenu = 0xA5;
inline constexpr std::uint32_t kOem1 = 0xBA;  // ;:
inline constexpr std::uint32_t kOemPlus = 0xBB;
inline constexpr std::uint32_t kOemComma = 0xBC;
inline constexpr std::uint32_t kOemMinus = 0xBD;
inline constexpr std::uint32_t kOemPeriod = 0xBE;
inline constexpr std::uint32_t kOem2 = 0xBF;  // /?
inline constexpr std::uint32_t kOem3 = 0xC0;  // `~
inline constexpr std::uint32_t kOem4 = 0xDB;  // [{
inline constexpr std::uint32_t kOem5 = 0xDC;  // \|
inline constexpr std::uint32_t kOem6 = 0xDD;  // ]}
inline constexpr std::uint32_t kOem7 = 0xDE;  // '"
inline constexpr std::uint32_t kOem102 = 0xE2;
// What hooks see for a synthesised Unicode event (the unit is in the scan code).
inline constexpr std::uint32_t kPacket = 0xE7;

// `N` consecutive key codes from `first`.
template <std::size_t N>
constexpr std::array<std::uint32_t, N> key_run(std::uint32_t first) {
  std::array<std::uint32_t, N> keys{};
  for (std::size_t i = 0; i < N; ++i) keys[i] = first + static_cast<std::uint32_t>(i);
  return keys;
}
inline constexpr auto kLetterKeys = key_run<26>(kA);
inline constexpr auto kDigitKeys = key_run<10>(k0);
inline constexpr auto kFunctionKeys = key_run<12>(kF1);  // F1..F12
// Control, Shift and Alt, either side: what a road waits to be let go.
inline constexpr std::array<std::uint32_t, 3> kHeldModifierKeys{kControl, kShift, kMenu};

// Shift, Control, Alt and the Windows keys, either side or neither.
constexpr bool is_modifier_key(std::uint32_t v) {
  switch (v) {
    case kShift:
    case kControl:
    case kMenu:
    case kLShift:
    case kRShift:
    case kLControl:
    case kRControl:
    case kLMenu:
    case kRMenu:
    case kLWin:
    case kRWin:
      return true;
    default:
      return false;
  }
}

}  // namespace twk::platform::vk
