#include "windows/window_style.h"

namespace twk::windows {

bool apply_window_backdrop(WindowEnv& env, const WindowRef& window, bool on) {
  auto handle = window.native_handle();
  if (!handle || *handle == platform::kNoWindow) return false;
  if (!env.composition.has_composition_entry()) return false;
  if (!on) return env.composition.set_accent_policy(*handle, platform::AccentPolicy{});
  const bool accepted = env.composition.set_accent_policy(*handle, kAcrylicAccent);
  // The window's open and close animations would show the frame without
  // its backdrop; their result does not matter.
  (void)env.composition.set_window_attribute(*handle, platform::window_attribute::kTransitionsForceDisabled, 1);
  return accepted;
}

void request_rounded_corners(WindowEnv& env, platform::WindowHandle window) {
  (void)env.composition.set_window_attribute(window, platform::window_attribute::kCornerPreference,
                                             platform::window_attribute::kCornerRound);
}

void add_ex_style(WindowEnv& env, platform::WindowHandle window, std::uint32_t bits) {
  auto style = env.system.ex_style(window);
  if (!style) return;
  (void)env.system.set_ex_style(window, *style | bits);
}

void remove_ex_style(WindowEnv& env, platform::WindowHandle window, std::uint32_t bits) {
  auto style = env.system.ex_style(window);
  if (!style) return;
  (void)env.system.set_ex_style(window, *style & ~bits);
}

void set_popup_window_style(WindowEnv& env, const WindowRef& window) {
  if (auto handle = window.native_handle()) remove_ex_style(env, *handle, platform::ex_style::kNoActivate);
  (void)window.set_focus();
}

}  // namespace twk::windows
