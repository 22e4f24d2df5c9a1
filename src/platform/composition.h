// Window composition of the desktop: the translucent backdrop ("accent")
// behind a window and the window-manager attributes (rounded corners,
// transitions, cloaking). Both are optional desktop features: a desktop
// without the composition entry leaves the backdrop off, and an attribute
// the desktop refuses changes nothing else.
#pragma once

#include <cstdint>

#include "platform/window_handle.h"

namespace twk::platform {

// The accent record handed to the composition entry: four 32-bit values.
struct AccentPolicy {
  std::uint32_t accent_state = 0;  // 0 off, 4 the acrylic blur-behind
  std::uint32_t flags = 0;
  std::uint32_t gradient_color = 0;  // ABGR
  std::uint32_t animation_id = 0;
  bool operator==(const AccentPolicy&) const = default;
};

namespace window_attribute {
inline constexpr std::uint32_t kTransitionsForceDisabled = 3;
inline constexpr std::uint32_t kCloak = 13;
inline constexpr std::uint32_t kCornerPreference = 33;
inline constexpr std::uint32_t kCornerRound = 2;  // value of kCornerPreference
}  // namespace window_attribute

class WindowComposition {
 public:
  virtual ~WindowComposition() = default;
  // Whether the desktop offers the composition entry at all (looked up in
  // an already loaded module, never loaded on demand).
  virtual bool has_composition_entry() = 0;
  // Sets the accent of `window`; true when the desktop accepted it. False
  // without the entry or for a window that does not exist.
  virtual bool set_accent_policy(WindowHandle window, const AccentPolicy& accent) = 0;
  // Sets a 4-byte window-manager attribute; answers the status (0 = done).
  virtual std::int32_t set_window_attribute(WindowHandle window, std::uint32_t attribute, std::uint32_t value) = 0;
};

}  // namespace twk::platform
