#include "platform/x11/x11_keys_xkb.h"

#include <cstdlib>

#include "platform/x11/x11_keys_xcb_xkb.h"

namespace twk::platform::x11 {
namespace {

// The common head of every XKB event: its kind is the second byte.
struct XkbAny {
  std::uint8_t response_type;
  std::uint8_t xkb_type;
  std::uint16_t sequence;
  xcb_timestamp_t time;
  std::uint8_t device_id;
};

}  // namespace

bool XkbKeyboard::open(xcb_connection_t* conn, Follow follow) {
  conn_ = conn;
  if (xkb_x11_setup_xkb_extension(conn, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                  XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &base_event_, nullptr) == 0)
    return false;
  device_ = xkb_x11_get_core_keyboard_device_id(conn);
  if (device_ < 0) return false;
  context_.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
  if (!context_ || !reload()) return false;

  const std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY |
                               (follow != Follow::kNone ? XCB_XKB_EVENT_TYPE_STATE_NOTIFY : 0);
  const std::uint16_t map_parts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                                  XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS |
                                  XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
                                  XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
  const std::uint16_t group_parts =
      XCB_XKB_STATE_PART_GROUP_BASE | XCB_XKB_STATE_PART_GROUP_LATCH | XCB_XKB_STATE_PART_GROUP_LOCK;
  const std::uint16_t state_parts = follow == Follow::kAll
                                        ? group_parts | XCB_XKB_STATE_PART_MODIFIER_BASE |
                                              XCB_XKB_STATE_PART_MODIFIER_LATCH | XCB_XKB_STATE_PART_MODIFIER_LOCK
                                        : group_parts;
  xcb_xkb_select_events_details_t details{};
  details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
  details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
  if (follow != Follow::kNone) {
    details.affectState = state_parts;
    details.stateDetails = state_parts;
  }
  auto cookie = xcb_xkb_select_events_aux_checked(conn, static_cast<xcb_xkb_device_spec_t>(device_), events, 0, 0,
                                                  map_parts, map_parts, &details);
  xcb_generic_error_t* error = xcb_request_check(conn, cookie);
  const bool ok = error == nullptr;
  std::free(error);
  return ok;
}

bool XkbKeyboard::reload() {
  KeymapPtr keymap(xkb_x11_keymap_new_from_device(context_.get(), conn_, device_, XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!keymap) return false;
  StatePtr state(xkb_x11_state_new_from_device(keymap.get(), conn_, device_));
  if (!state) return false;
  keymap_ = std::move(keymap);
  state_ = std::move(state);
  read_modifier_bits();
  return true;
}

XkbKeyboard::Kind XkbKeyboard::classify(const xcb_generic_event_t* event) const {
  if (base_event_ == 0 || (event->response_type & 0x7f) != base_event_) return Kind::kNone;
  const auto* any = reinterpret_cast<const XkbAny*>(event);
  if (static_cast<std::int32_t>(any->device_id) != device_) return Kind::kNone;
  switch (any->xkb_type) {
    case XCB_XKB_NEW_KEYBOARD_NOTIFY:
      return Kind::kNewKeyboard;
    case XCB_XKB_MAP_NOTIFY:
      return Kind::kMap;
    case XCB_XKB_STATE_NOTIFY:
      return Kind::kState;
    default:
      return Kind::kNone;
  }
}

void XkbKeyboard::apply_state(const xcb_generic_event_t* event) {
  if (!state_) return;
  const auto* s = reinterpret_cast<const xcb_xkb_state_notify_event_t*>(event);
  xkb_state_update_mask(state_.get(), s->baseMods, s->latchedMods, s->lockedMods,
                        static_cast<xkb_layout_index_t>(s->baseGroup), static_cast<xkb_layout_index_t>(s->latchedGroup),
                        s->lockedGroup);
}

xkb_layout_index_t XkbKeyboard::group() const {
  if (!state_) return 0;
  return xkb_state_serialize_layout(state_.get(), XKB_STATE_LAYOUT_EFFECTIVE);
}

bool XkbKeyboard::num_lock() const {
  if (!state_) return false;
  return xkb_state_mod_name_is_active(state_.get(), XKB_MOD_NAME_NUM, XKB_STATE_MODS_LOCKED) > 0;
}

void XkbKeyboard::read_modifier_bits() {
  bits_ = ModifierBits{};
  auto* reply = xcb_get_modifier_mapping_reply(conn_, xcb_get_modifier_mapping(conn_), nullptr);
  if (reply == nullptr) return;
  const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
  const int per = reply->keycodes_per_modifier;
  ModifierBits found{0, 0, 0};
  for (int mod = 3; mod < 8; ++mod) {  // Mod1..Mod5
    for (int i = 0; i < per; ++i) {
      const xcb_keycode_t kc = codes[mod * per + i];
      if (kc == 0) continue;
      const xkb_keysym_t* syms = nullptr;
      const int n = xkb_keymap_key_get_syms_by_level(keymap_.get(), kc, 0, 0, &syms);
      for (int k = 0; k < n; ++k) {
        const auto bit = static_cast<std::uint16_t>(1u << mod);
        if (syms[k] == XKB_KEY_Num_Lock && found.num_lock == 0) found.num_lock = bit;
        if ((syms[k] == XKB_KEY_Alt_L || syms[k] == XKB_KEY_Alt_R) && found.alt == 0) found.alt = bit;
        if ((syms[k] == XKB_KEY_Super_L || syms[k] == XKB_KEY_Super_R) && found.super == 0) found.super = bit;
      }
    }
  }
  held_modifier_keys_.clear();
  for (int mod = 0; mod < 8; ++mod) {
    const auto bit = static_cast<std::uint16_t>(1u << mod);
    if (bit == XCB_MOD_MASK_LOCK || (found.num_lock != 0 && bit == found.num_lock)) continue;
    for (int i = 0; i < per; ++i) {
      if (const xcb_keycode_t kc = codes[mod * per + i]; kc != 0) held_modifier_keys_.push_back(kc);
    }
  }
  std::free(reply);
  if (found.num_lock != 0) bits_.num_lock = found.num_lock;
  if (found.alt != 0) bits_.alt = found.alt;
  if (found.super != 0) bits_.super = found.super;
}

}  // namespace twk::platform::x11
