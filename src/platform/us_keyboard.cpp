#include "platform/us_keyboard.h"

#include <array>
#include <cstdio>

#include "base/utf8.h"
#include "platform/keys.h"

namespace twk::platform {
namespace {

struct OemKey {
  std::uint32_t vk;
  char16_t plain;
  char16_t shifted;
};

constexpr std::array<OemKey, 11> kOemKeys{{
    {vk::kOem1, u';', u':'},
    {vk::kOemPlus, u'=', u'+'},
    {vk::kOemComma, u',', u'<'},
    {vk::kOemMinus, u'-', u'_'},
    {vk::kOemPeriod, u'.', u'>'},
    {vk::kOem2, u'/', u'?'},
    {vk::kOem3, u'`', u'~'},
    {vk::kOem4, u'[', u'{'},
    {vk::kOem5, u'\\', u'|'},
    {vk::kOem6, u']', u'}'},
    {vk::kOem7, u'\'', u'"'},
}};

constexpr char16_t kShiftedDigits[] = u")!@#$%^&*(";

}  // namespace

std::optional<UsKey> us_key_for(char32_t c) {
  if (c >= U'a' && c <= U'z') return UsKey{vk::kA + static_cast<std::uint32_t>(c - U'a'), false};
  if (c >= U'A' && c <= U'Z') return UsKey{vk::kA + static_cast<std::uint32_t>(c - U'A'), true};
  if (c >= U'0' && c <= U'9') return UsKey{vk::k0 + static_cast<std::uint32_t>(c - U'0'), false};
  for (std::uint32_t d = 0; d < 10; ++d) {
    if (c == kShiftedDigits[d]) return UsKey{vk::k0 + d, true};
  }
  if (c == U' ') return UsKey{vk::kSpace, false};
  if (c == U'\t') return UsKey{vk::kTab, false};
  if (c == U'\n') return UsKey{vk::kReturn, false};
  for (const OemKey& k : kOemKeys) {
    if (c == k.plain) return UsKey{k.vk, false};
    if (c == k.shifted) return UsKey{k.vk, true};
  }
  return std::nullopt;
}

std::optional<char16_t> us_char_for(std::uint32_t key, bool shift) {
  if (key >= vk::kA && key < vk::kA + 26) {
    return static_cast<char16_t>((shift ? u'A' : u'a') + (key - vk::kA));
  }
  if (key >= vk::k0 && key < vk::k0 + 10) {
    return shift ? kShiftedDigits[key - vk::k0] : static_cast<char16_t>(u'0' + (key - vk::k0));
  }
  if (key >= vk::kNumpad0 && key < vk::kNumpad0 + 10) return static_cast<char16_t>(u'0' + (key - vk::kNumpad0));
  switch (key) {
    case vk::kSpace:
      return u' ';
    case vk::kTab:
      return u'\t';
    case vk::kMultiply:
      return u'*';
    case vk::kAdd:
      return u'+';
    case vk::kSubtract:
      return u'-';
    case vk::kDecimal:
      return u'.';
    case vk::kDivide:
      return u'/';
    default:
      break;
  }
  for (const OemKey& k : kOemKeys) {
    if (key == k.vk) return shift ? k.shifted : k.plain;
  }
  return std::nullopt;
}

std::vector<KeyInput> us_char_events(char32_t c, bool down, bool up) {
  std::vector<KeyInput> events;
  auto vk_event = [&](std::uint32_t code, bool key_up) {
    KeyInput e;
    e.vk = static_cast<std::uint16_t>(code);
    e.scan = static_cast<std::uint16_t>(us_scan_code(code));
    e.flags = key_up ? key_flag::kKeyUp : 0;
    events.push_back(e);
  };
  if (const auto k = us_key_for(c)) {
    if (down) {
      if (k->shift) vk_event(vk::kShift, false);
      vk_event(k->vk, false);
    }
    if (up) {
      vk_event(k->vk, true);
      if (k->shift) vk_event(vk::kShift, true);
    }
    return events;
  }
  std::string utf8;
  utf8::append(utf8, c);
  for (char16_t unit : utf8::to_utf16(utf8)) {
    KeyInput e;
    e.scan = unit;
    if (down) {
      e.flags = key_flag::kUnicode;
      events.push_back(e);
    }
    if (up) {
      e.flags = key_flag::kUnicode | key_flag::kKeyUp;
      events.push_back(e);
    }
  }
  return events;
}

std::uint32_t us_scan_code(std::uint32_t key) {
  // Rows of the main block, left to right.
  static constexpr char kRowQ[] = "QWERTYUIOP";
  static constexpr char kRowA[] = "ASDFGHJKL";
  static constexpr char kRowZ[] = "ZXCVBNM";
  if (key >= vk::kA && key < vk::kA + 26) {
    const char c = static_cast<char>('A' + (key - vk::kA));
    for (std::uint32_t i = 0; kRowQ[i]; ++i)
      if (kRowQ[i] == c) return 0x10 + i;
    for (std::uint32_t i = 0; kRowA[i]; ++i)
      if (kRowA[i] == c) return 0x1E + i;
    for (std::uint32_t i = 0; kRowZ[i]; ++i)
      if (kRowZ[i] == c) return 0x2C + i;
  }
  if (key >= vk::k0 + 1 && key <= vk::k0 + 9) return 0x02 + (key - vk::k0 - 1);
  if (key >= vk::kF1 && key <= vk::kF1 + 9) return 0x3B + (key - vk::kF1);
  switch (key) {
    case vk::k0:
      return 0x0B;
    case vk::kEscape:
      return 0x01;
    case vk::kOemMinus:
      return 0x0C;
    case vk::kOemPlus:
      return 0x0D;
    case vk::kBack:
      return 0x0E;
    case vk::kTab:
      return 0x0F;
    case vk::kOem4:
      return 0x1A;
    case vk::kOem6:
      return 0x1B;
    case vk::kReturn:
      return 0x1C;
    case vk::kControl:
    case vk::kLControl:
    case vk::kRControl:
      return 0x1D;
    case vk::kOem1:
      return 0x27;
    case vk::kOem7:
      return 0x28;
    case vk::kOem3:
      return 0x29;
    case vk::kShift:
    case vk::kLShift:
      return 0x2A;
    case vk::kOem5:
      return 0x2B;
    case vk::kOemComma:
      return 0x33;
    case vk::kOemPeriod:
      return 0x34;
    case vk::kOem2:
      return 0x35;
    case vk::kRShift:
      return 0x36;
    case vk::kMultiply:
      return 0x37;
    case vk::kMenu:
    case vk::kLMenu:
    case vk::kRMenu:
      return 0x38;
    case vk::kSpace:
      return 0x39;
    case vk::kCapital:
      return 0x3A;
    case vk::kNumLock:
      return 0x45;
    case vk::kScroll:
      return 0x46;
    case vk::kHome:
      return 0x47;
    case vk::kUp:
      return 0x48;
    case vk::kPrior:
      return 0x49;
    case vk::kSubtract:
      return 0x4A;
    case vk::kLeft:
      return 0x4B;
    case vk::kRight:
      return 0x4D;
    case vk::kAdd:
      return 0x4E;
    case vk::kEnd:
      return 0x4F;
    case vk::kDown:
      return 0x50;
    case vk::kNext:
      return 0x51;
    case vk::kInsert:
      return 0x52;
    case vk::kDelete:
      return 0x53;
    case vk::kF1 + 10:
      return 0x57;
    case vk::kF1 + 11:
      return 0x58;
    case vk::kLWin:
      return 0x5B;
    case vk::kRWin:
      return 0x5C;
    default:
      return 0;
  }
}

std::string vk_name(std::uint32_t key) {
  if (key >= vk::kA && key < vk::kA + 26) return std::string(1, static_cast<char>('A' + (key - vk::kA)));
  if (key >= vk::k0 && key < vk::k0 + 10) return std::string(1, static_cast<char>('0' + (key - vk::k0)));
  if (key >= vk::kF1 && key < vk::kF1 + 24) return "F" + std::to_string(key - vk::kF1 + 1);
  switch (key) {
    case vk::kBack:
      return "Backspace";
    case vk::kTab:
      return "Tab";
    case vk::kReturn:
      return "Enter";
    case vk::kShift:
      return "Shift";
    case vk::kControl:
      return "Ctrl";
    case vk::kMenu:
      return "Alt";
    case vk::kLShift:
      return "LShift";
    case vk::kRShift:
      return "RShift";
    case vk::kLControl:
      return "LCtrl";
    case vk::kRControl:
      return "RCtrl";
    case vk::kLMenu:
      return "LAlt";
    case vk::kRMenu:
      return "RAlt";
    case vk::kLWin:
      return "LWin";
    case vk::kRWin:
      return "RWin";
    case vk::kEscape:
      return "Esc";
    case vk::kSpace:
      return "Space";
    case vk::kPrior:
      return "PageUp";
    case vk::kNext:
      return "PageDown";
    case vk::kEnd:
      return "End";
    case vk::kHome:
      return "Home";
    case vk::kLeft:
      return "Left";
    case vk::kUp:
      return "Up";
    case vk::kRight:
      return "Right";
    case vk::kDown:
      return "Down";
    case vk::kInsert:
      return "Insert";
    case vk::kDelete:
      return "Delete";
    case vk::kPacket:
      return "Packet";
    default:
      break;
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "vk0x%02X", key);
  return buf;
}

}  // namespace twk::platform
