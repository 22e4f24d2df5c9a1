// The native styling of our windows beyond what the host offers: the
// translucent backdrop, rounded corners and the extended style bits that
// keep a pop-up from taking the focus. Failures are dropped: the window then
// keeps its default look.
#pragma once

#include <cstdint>

#include "windows/window_env.h"

namespace twk::windows {

// The accent of the translucent backdrop: acrylic with a 32-alpha black
// gradient.
inline constexpr platform::AccentPolicy kAcrylicAccent{4, 0, 0x20000000, 0};

// Sets (or clears) the translucent backdrop; true when the desktop accepted
// the change. No native handle or no composition entry gives false.
bool apply_window_backdrop(WindowEnv& env, const WindowRef& window, bool on);

// Asks for rounded corners.
void request_rounded_corners(WindowEnv& env, platform::WindowHandle window);

// Adds (or removes) extended style bits, keeping every other bit.
void add_ex_style(WindowEnv& env, platform::WindowHandle window, std::uint32_t bits);
void remove_ex_style(WindowEnv& env, platform::WindowHandle window, std::uint32_t bits);

// Lets a no-activate pop-up take the focus again (the tool-window bit
// stays), then focuses it.
void set_popup_window_style(WindowEnv& env, const WindowRef& window);

}  // namespace twk::windows
