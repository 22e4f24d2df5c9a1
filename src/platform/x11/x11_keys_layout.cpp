#include "platform/x11/x11_keys_layout.h"

#include <array>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "platform/keys.h"
#include "platform/us_keyboard.h"

namespace twk::platform::x11 {
namespace {

// evdev code -> virtual key of the US keyboard. Keypad keys hold their
// NumLock-on key here; kKeypadNavigation gives the other.
constexpr std::array<std::uint16_t, 128> make_position_table() {
  std::array<std::uint16_t, 128> t{};
  t[1] = vk::kEscape;
  for (std::uint16_t i = 0; i < 9; ++i) t[2 + i] = static_cast<std::uint16_t>(vk::k0 + 1 + i);
  t[11] = vk::k0;
  t[12] = vk::kOemMinus;
  t[13] = vk::kOemPlus;
  t[14] = vk::kBack;
  t[15] = vk::kTab;
  constexpr const char* kRows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
  constexpr int kRowStart[] = {16, 30, 44};
  for (int r = 0; r < 3; ++r) {
    for (int i = 0; kRows[r][i] != 0; ++i)
      t[kRowStart[r] + i] = static_cast<std::uint16_t>(static_cast<unsigned char>(kRows[r][i]));
  }
  t[26] = vk::kOem4;
  t[27] = vk::kOem6;
  t[28] = vk::kReturn;
  t[29] = vk::kLControl;
  t[39] = vk::kOem1;
  t[40] = vk::kOem7;
  t[41] = vk::kOem3;
  t[42] = vk::kLShift;
  t[43] = vk::kOem5;
  t[51] = vk::kOemComma;
  t[52] = vk::kOemPeriod;
  t[53] = vk::kOem2;
  t[54] = vk::kRShift;
  t[55] = vk::kMultiply;
  t[56] = vk::kLMenu;
  t[57] = vk::kSpace;
  t[58] = vk::kCapital;
  for (std::uint16_t i = 0; i < 10; ++i) t[59 + i] = static_cast<std::uint16_t>(vk::kF1 + i);
  t[69] = vk::kNumLock;
  t[70] = vk::kScroll;
  t[71] = vk::kNumpad0 + 7;
  t[72] = vk::kNumpad0 + 8;
  t[73] = vk::kNumpad0 + 9;
  t[74] = vk::kSubtract;
  t[75] = vk::kNumpad0 + 4;
  t[76] = vk::kNumpad0 + 5;
  t[77] = vk::kNumpad0 + 6;
  t[78] = vk::kAdd;
  t[79] = vk::kNumpad0 + 1;
  t[80] = vk::kNumpad0 + 2;
  t[81] = vk::kNumpad0 + 3;
  t[82] = vk::kNumpad0;
  t[83] = vk::kDecimal;
  t[86] = vk::kOem102;
  t[87] = vk::kF1 + 10;
  t[88] = vk::kF1 + 11;
  t[96] = vk::kReturn;
  t[97] = vk::kRControl;
  t[98] = vk::kDivide;
  t[99] = vk::kSnapshot;
  t[100] = vk::kRMenu;
  t[102] = vk::kHome;
  t[103] = vk::kUp;
  t[104] = vk::kPrior;
  t[105] = vk::kLeft;
  t[106] = vk::kRight;
  t[107] = vk::kEnd;
  t[108] = vk::kDown;
  t[109] = vk::kNext;
  t[110] = vk::kInsert;
  t[111] = vk::kDelete;
  t[119] = vk::kPause;
  t[125] = vk::kLWin;
  t[126] = vk::kRWin;
  t[127] = 0x5D;  // the application (menu) key
  return t;
}

constexpr std::array<std::uint16_t, 128> kPosition = make_position_table();

// The keypad with NumLock off: its navigation keys.
std::uint32_t keypad_navigation(std::uint32_t evdev) {
  switch (evdev) {
    case 71:
      return vk::kHome;
    case 72:
      return vk::kUp;
    case 73:
      return vk::kPrior;
    case 75:
      return vk::kLeft;
    case 76:
      return 0x0C;  // Clear
    case 77:
      return vk::kRight;
    case 79:
      return vk::kEnd;
    case 80:
      return vk::kDown;
    case 81:
      return vk::kNext;
    case 82:
      return vk::kInsert;
    case 83:
      return vk::kDelete;
    default:
      return 0;
  }
}

// Set-1 scan codes of the extended keys (the E0 prefix is not part of it).
std::uint32_t extended_scan(std::uint32_t evdev) {
  switch (evdev) {
    case 96:
      return 0x1C;
    case 97:
      return 0x1D;
    case 98:
      return 0x35;
    case 99:
      return 0x37;
    case 100:
      return 0x38;
    case 102:
      return 0x47;
    case 103:
      return 0x48;
    case 104:
      return 0x49;
    case 105:
      return 0x4B;
    case 106:
      return 0x4D;
    case 107:
      return 0x4F;
    case 108:
      return 0x50;
    case 109:
      return 0x51;
    case 110:
      return 0x52;
    case 111:
      return 0x53;
    case 119:
      return 0x45;
    case 125:
      return 0x5B;
    case 126:
      return 0x5C;
    case 127:
      return 0x5D;
    default:
      return 0;
  }
}

bool is_letter_vk(std::uint32_t v) { return v >= vk::kA && v <= vk::kA + 25; }
bool is_digit_vk(std::uint32_t v) { return v >= vk::k0 && v <= vk::k0 + 9; }

xkb_keysym_t level0(xkb_keymap* keymap, xkb_keycode_t keycode, xkb_layout_index_t group) {
  const xkb_keysym_t* syms = nullptr;
  const int n = xkb_keymap_key_get_syms_by_level(keymap, keycode, group, 0, &syms);
  return n >= 1 ? syms[0] : XKB_KEY_NoSymbol;
}

}  // namespace

std::uint32_t us_position_vk(xkb_keycode_t keycode, bool num_lock) {
  if (keycode < kEvdevOffset || keycode - kEvdevOffset >= kPosition.size()) return 0;
  const std::uint32_t evdev = keycode - kEvdevOffset;
  if (!num_lock) {
    if (const std::uint32_t nav = keypad_navigation(evdev)) return nav;
  }
  return kPosition[evdev];
}

std::uint32_t us_position_scan(xkb_keycode_t keycode) {
  if (keycode < kEvdevOffset) return 0;
  const std::uint32_t evdev = keycode - kEvdevOffset;
  if (evdev <= 88) return evdev;  // evdev numbers the main block by its set-1 codes
  return extended_scan(evdev);
}

xkb_keycode_t us_position_keycode(std::uint32_t v) {
  if (v == vk::kControl) v = vk::kLControl;
  if (v == vk::kShift) v = vk::kLShift;
  if (v == vk::kMenu) v = vk::kLMenu;
  for (std::uint32_t evdev = 1; evdev < kPosition.size(); ++evdev) {
    if (kPosition[evdev] == v) return evdev + kEvdevOffset;
  }
  for (std::uint32_t evdev = 71; evdev <= 83; ++evdev) {
    if (keypad_navigation(evdev) == v && v != 0) return evdev + kEvdevOffset;
  }
  return 0;
}

bool latin_group(xkb_keymap* keymap, xkb_layout_index_t group) {
  int letters = 0;
  int positions = 0;
  for (std::uint32_t evdev = 16; evdev <= 50; ++evdev) {
    if (!is_letter_vk(kPosition[evdev])) continue;
    ++positions;
    const xkb_keysym_t sym = xkb_keysym_to_lower(level0(keymap, evdev + kEvdevOffset, group));
    if (sym >= XKB_KEY_a && sym <= XKB_KEY_z) ++letters;
  }
  return positions > 0 && letters * 4 >= positions * 3;
}

namespace {

std::uint32_t windows_vk_in(xkb_keymap* keymap, xkb_keycode_t keycode, xkb_layout_index_t group, bool latin,
                            bool num_lock) {
  const std::uint32_t position = us_position_vk(keycode, num_lock);
  if (!latin || position == 0) return position;
  const xkb_keysym_t sym = xkb_keysym_to_lower(level0(keymap, keycode, group));
  if (sym >= XKB_KEY_a && sym <= XKB_KEY_z) return vk::kA + (sym - XKB_KEY_a);
  if (sym >= XKB_KEY_0 && sym <= XKB_KEY_9) return vk::k0 + (sym - XKB_KEY_0);
  // A letter position that types punctuation (the French comma at the US M)
  // never reports a letter: it takes the US key of what it types, else its
  // position. The digit row keeps its digits (AZERTY types & é " there).
  if (is_letter_vk(position) && sym >= 0x21 && sym <= 0x7E) {
    if (const auto us = us_key_for(static_cast<char32_t>(sym)); us && !is_letter_vk(us->vk) && !is_digit_vk(us->vk))
      return us->vk;
  }
  return position;
}

}  // namespace

std::uint32_t windows_vk(xkb_keymap* keymap, xkb_keycode_t keycode, xkb_layout_index_t group, bool num_lock) {
  return windows_vk_in(keymap, keycode, group, latin_group(keymap, group), num_lock);
}

void VkTable::build(xkb_keymap* keymap, xkb_layout_index_t group) {
  vk_.fill(0);
  const bool latin = latin_group(keymap, group);
  for (xkb_keycode_t kc = kEvdevOffset; kc < vk_.size(); ++kc) {
    vk_[kc] = static_cast<std::uint16_t>(windows_vk_in(keymap, kc, group, latin, true));
  }
}

std::uint32_t VkTable::vk(xkb_keycode_t keycode, bool num_lock) const {
  if (keycode >= vk_.size()) return 0;
  if (!num_lock && keycode >= kEvdevOffset) {
    if (const std::uint32_t nav = keypad_navigation(keycode - kEvdevOffset)) return nav;
  }
  return vk_[keycode];
}

xkb_keycode_t VkTable::keycode(std::uint32_t v) const {
  if (v == vk::kControl) v = vk::kLControl;
  if (v == vk::kShift) v = vk::kLShift;
  if (v == vk::kMenu) v = vk::kLMenu;
  for (xkb_keycode_t kc = kEvdevOffset; kc < vk_.size(); ++kc) {
    if (vk_[kc] == v && v != 0) return kc;
  }
  return us_position_keycode(v);
}

std::optional<KeyPress> key_for_keysym(xkb_keymap* keymap, xkb_layout_index_t group, xkb_keysym_t keysym) {
  const xkb_keycode_t min = xkb_keymap_min_keycode(keymap);
  const xkb_keycode_t max = xkb_keymap_max_keycode(keymap);
  for (xkb_level_index_t level = 0; level < 2; ++level) {
    for (xkb_keycode_t kc = min; kc <= max; ++kc) {
      if (xkb_keymap_num_layouts_for_key(keymap, kc) <= group) continue;
      // The keypad's level 1 needs NumLock, not Shift: keep to the main keys.
      if (kc - kEvdevOffset >= 71 && kc - kEvdevOffset <= 83 && level == 1) continue;
      const xkb_keysym_t* syms = nullptr;
      const int n = xkb_keymap_key_get_syms_by_level(keymap, kc, group, level, &syms);
      if (n == 1 && syms[0] == keysym) return KeyPress{kc, level == 1};
    }
  }
  return std::nullopt;
}

xkb_keysym_t keysym_for_char(char32_t c) {
  switch (c) {
    case U'\n':
    case U'\r':
      return XKB_KEY_Return;
    case U'\t':
      return XKB_KEY_Tab;
    case U'\b':
      return XKB_KEY_BackSpace;
    case 0x1B:
      return XKB_KEY_Escape;
    case 0x7F:
      return XKB_KEY_Delete;
    default:
      break;
  }
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<xkb_keysym_t>(c);
  return static_cast<xkb_keysym_t>(0x1000000 + c);
}

namespace {

// A control character is an action of its key (Backspace, Enter, Escape,
// Ctrl with a letter), not something typed.
char32_t printable(char32_t c) {
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) return 0;
  return c;
}

}  // namespace

ComposeTablePtr load_compose_table(xkb_context* context) {
  if (context == nullptr) return nullptr;
  const char* locale = nullptr;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') {
      locale = v;
      break;
    }
  }
  if (locale != nullptr) {
    if (auto* table = xkb_compose_table_new_from_locale(context, locale, XKB_COMPOSE_COMPILE_NO_FLAGS))
      return ComposeTablePtr(table);
  }
  // A locale without a table of its own: applications still compose dead
  // keys (with their own tables), so the UTF-8 one stands in.
  return ComposeTablePtr(xkb_compose_table_new_from_locale(context, "en_US.UTF-8", XKB_COMPOSE_COMPILE_NO_FLAGS));
}

KeyTyper::KeyTyper(ComposeTablePtr table) : table_(std::move(table)) {
  if (table_) compose_.reset(xkb_compose_state_new(table_.get(), XKB_COMPOSE_STATE_NO_FLAGS));
}

void KeyTyper::reset() {
  if (compose_) xkb_compose_state_reset(compose_.get());
}

char32_t KeyTyper::press(xkb_state* state, xkb_keycode_t keycode) {
  if (state == nullptr) return 0;
  if (compose_) {
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(state, keycode);
    // Modifiers (Shift inside a sequence) leave the sequence as it is.
    if (sym != XKB_KEY_NoSymbol && xkb_compose_state_feed(compose_.get(), sym) == XKB_COMPOSE_FEED_ACCEPTED) {
      switch (xkb_compose_state_get_status(compose_.get())) {
        case XKB_COMPOSE_COMPOSING:
          return 0;
        case XKB_COMPOSE_CANCELLED:
          xkb_compose_state_reset(compose_.get());
          return 0;
        case XKB_COMPOSE_COMPOSED: {
          const xkb_keysym_t composed = xkb_compose_state_get_one_sym(compose_.get());
          char32_t c = composed != XKB_KEY_NoSymbol ? xkb_keysym_to_utf32(composed) : 0;
          if (c == 0) {
            // A sequence that types a string: its one character, if it is one.
            char buf[64];
            const int n = xkb_compose_state_get_utf8(compose_.get(), buf, sizeof buf);
            const std::string_view text(buf, n > 0 && static_cast<std::size_t>(n) < sizeof buf ? n : 0);
            std::size_t i = 0;
            if (!text.empty()) c = utf8::decode(text, i);
            if (i != text.size()) c = 0;
          }
          xkb_compose_state_reset(compose_.get());
          return printable(c);
        }
        case XKB_COMPOSE_NOTHING:
          break;
      }
    }
  }
  return printable(xkb_state_key_get_utf32(state, keycode));
}

}  // namespace twk::platform::x11
