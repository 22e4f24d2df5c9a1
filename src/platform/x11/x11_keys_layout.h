// What a Windows layout would report for an X11 key: the virtual-key code
// and scan code of the key records, and the keys that type a character.
// Pure functions over an xkbcommon keymap, so they are tested with keymaps
// compiled from names, without a display.
//
// The rule, as Windows does it for the layouts people use: letters and
// digits take the virtual key of the key's level-0 symbol in the current
// group (the German key at the US Y position is Z); every other key, and
// every key of a non-Latin group (Cyrillic, Greek...), takes the virtual key
// of its US position. The trigger engine then makes characters from the
// virtual keys with its fixed US table.
#pragma once

#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cstdint>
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

}  // namespace twk::platform::x11
