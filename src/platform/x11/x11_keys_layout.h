// What a Windows layout would report for an X11 key: the virtual-key code
// and scan code of the key records, and the keys that type a character.
// Pure functions over an xkbcommon keymap, so they are tested with keymaps
// compiled from names, without a display.
//
// The rule, as Windows does it for the layouts people use: letters and
// digits take the virtual key of the key's level-0 symbol in the current
// group (the German key at the US Y position is Z); every other key, and
// every key of a non-Latin group (Cyrillic, Greek...), takes the virtual key
// of its US position. The virtual keys tell the keys apart (Backspace, the
// arrows, shortcuts); what a key types is read from the keyboard's state
// (KeyTyper below).
#pragma once

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace twk::platform::x11 {

// X keycodes are evdev codes plus 8.
inline constexpr xkb_keycode_t kEvdevOffset = 8;

// The virtual key of the key at `keycode` on a US keyboard (0: none). With
// NumLock off the keypad reports its navigation keys, as Windows does.
std::uint32_t us_position_vk(xkb_keycode_t keycode, bool num_lock);
// The set-1 scan code of the key at `keycode` (its low byte for extended
// keys; 0: none).
std::uint32_t us_position_scan(xkb_keycode_t keycode);
// The keycode of a US keyboard's key for `vk` (modifiers: the left one; 0:
// none).
xkb_keycode_t us_position_keycode(std::uint32_t vk);

// Whether group `group` of the keymap is a Latin layout: most keys of the US
// letter positions carry a Latin letter at level 0.
bool latin_group(xkb_keymap* keymap, xkb_layout_index_t group);

// The virtual key the key at `keycode` reports in `group` (see the rule
// above; 0 for keys without one).
std::uint32_t windows_vk(xkb_keymap* keymap, xkb_keycode_t keycode, xkb_layout_index_t group, bool num_lock);

// The virtual keys of every keycode for one group of one keymap, computed
// once per keymap change so the hook thread only indexes an array.
class VkTable {
 public:
  void build(xkb_keymap* keymap, xkb_layout_index_t group);
  std::uint32_t vk(xkb_keycode_t keycode, bool num_lock) const;
  // The first keycode reporting `vk` (generic Control/Shift/Alt: the left
  // key); 0 when none.
  xkb_keycode_t keycode(std::uint32_t vk) const;

 private:
  std::array<std::uint16_t, 256> vk_{};
};

// The key (and Shift) that types `keysym` in `group` at level 0 or 1 with
// no other modifier; nullopt when it needs AltGr, another group, or no key
// has it (it then goes on a spare keycode).
struct KeyPress {
  xkb_keycode_t keycode = 0;
  bool shift = false;
};
std::optional<KeyPress> key_for_keysym(xkb_keymap* keymap, xkb_layout_index_t group, xkb_keysym_t keysym);

// The keysym of a Unicode character (Latin-1 keysyms as themselves, the
// rest as 0x1000000 + code point; control characters as their keys).
xkb_keysym_t keysym_for_char(char32_t c);

// The characters the keys type, as an application reads them: each key in
// the keyboard's current group and level (Shift, AltGr, Caps Lock, NumLock
// as the state holds them), dead keys and Compose sequences composed by the
// locale's compose table. Pure work over the state the caller keeps up to
// date: no round trip to the display on a key.
struct ComposeTableDeleter {
  void operator()(xkb_compose_table* t) const { xkb_compose_table_unref(t); }
};
struct ComposeStateDeleter {
  void operator()(xkb_compose_state* s) const { xkb_compose_state_unref(s); }
};
using ComposeTablePtr = std::unique_ptr<xkb_compose_table, ComposeTableDeleter>;
using ComposeStatePtr = std::unique_ptr<xkb_compose_state, ComposeStateDeleter>;

// The compose table of the locale the environment names (LC_ALL, LC_CTYPE,
// LANG), else the generic UTF-8 one; null when neither loads.
ComposeTablePtr load_compose_table(xkb_context* context);

class KeyTyper {
 public:
  // Without a table a dead key types nothing and composes nothing.
  explicit KeyTyper(ComposeTablePtr table = nullptr);
  // What a press of `keycode` types, `state` being the keyboard's state
  // just before the press: the character, or 0 for none (a control or
  // function key, a modifier, a dead key waiting for its letter, a sequence
  // the table does not know). Only presses are fed.
  char32_t press(xkb_state* state, xkb_keycode_t keycode);
  // Drops a sequence under way: a click moves the focus or the caret, and
  // the applications drop theirs then.
  void reset();

 private:
  ComposeTablePtr table_;
  ComposeStatePtr compose_;
};

}  // namespace twk::platform::x11
