// The XKB side of one display connection for the keys: the core keyboard's
// keymap and state through xkbcommon-x11, the notifications that say they
// changed, and the modifier bits the core protocol uses (NumLock, Alt and
// Super sit on whichever ModN the modifier map gives them).
#pragma once

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace twk::platform::x11 {

struct KeymapDeleter {
  void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};
struct StateDeleter {
  void operator()(xkb_state* s) const { xkb_state_unref(s); }
};
struct ContextDeleter {
  void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
using KeymapPtr = std::unique_ptr<xkb_keymap, KeymapDeleter>;
using StatePtr = std::unique_ptr<xkb_state, StateDeleter>;
using ContextPtr = std::unique_ptr<xkb_context, ContextDeleter>;

// The core modifier bits of the named modifiers on this keymap.
struct ModifierBits {
  std::uint16_t num_lock = XCB_MOD_MASK_2;
  std::uint16_t alt = XCB_MOD_MASK_1;
  std::uint16_t super = XCB_MOD_MASK_4;
};

class XkbKeyboard {
 public:
  // Which state notifications the connection follows: none, the layout
  // group's changes only, or every change of group and modifiers.
  enum class Follow { kNone, kGroup, kAll };
  // Sets up XKB on `conn` and selects the core keyboard's new-keyboard and
  // map notifications (and the state notifications `follow` names).
  // False when the server has no XKB.
  bool open(xcb_connection_t* conn, Follow follow);
  // Reads the keymap and state again (after a map or new-keyboard
  // notification). False when the server could not be asked.
  bool reload();

  // What an XKB event is: 0 when `event` is not one of XKB's.
  enum class Kind { kNone, kNewKeyboard, kMap, kState };
  Kind classify(const xcb_generic_event_t* event) const;
  // Follows the group and locked modifiers a state notification reports:
  // they change without any key (a layout switch by another program).
  void apply_state(const xcb_generic_event_t* event);

  xkb_context* context() const { return context_.get(); }
  xkb_keymap* keymap() const { return keymap_.get(); }
  xkb_state* state() const { return state_.get(); }
  std::int32_t device() const { return device_; }
  xkb_layout_index_t group() const;
  bool num_lock() const;
  ModifierBits modifier_bits() const { return bits_; }
  // The keys that change what a key types while held: Shift, Control and
  // every ModN but the one NumLock locks (Alt, Super, AltGr).
  const std::vector<xcb_keycode_t>& held_modifier_keys() const { return held_modifier_keys_; }

 private:
  void read_modifier_bits();

  xcb_connection_t* conn_ = nullptr;
  ContextPtr context_;
  KeymapPtr keymap_;
  StatePtr state_;
  std::int32_t device_ = -1;
  std::uint8_t base_event_ = 0;
  ModifierBits bits_;
  std::vector<xcb_keycode_t> held_modifier_keys_;
};

}  // namespace twk::platform::x11
