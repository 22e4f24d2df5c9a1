// Which monitor a pop-up opens on (the one under the cursor, else the one
// of the foreground window, else the primary one), monitors as rectangles
// in logical pixels, the centring rule of the dialogs, and the test whether
// a saved window rectangle is still visible on some monitor. No lookup
// fails: host errors are dropped and the next fallback is tried, down to
// the rectangle (0, 0, 1920, 1080).
#pragma once

#include <optional>

#include "host/window_model.h"
#include "windows/window_env.h"

namespace twk::windows {

struct LogicalRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const LogicalRect&) const = default;
};

inline constexpr LogicalRect kDefaultMonitorRect{0, 0, 1920, 1080};

// A saved rectangle counts as visible when it overlaps one monitor by at
// least this much.
inline constexpr double kOnScreenMinWidth = 120;
inline constexpr double kOnScreenMinHeight = 40;

// The monitor's full rectangle over its own scale factor.
LogicalRect logical_rect(const host::Monitor& monitor);

std::optional<host::Monitor> monitor_at_cursor(WindowEnv& env);
std::optional<host::Monitor> foreground_window_monitor(WindowEnv& env);
// The monitor of `window` (kNoWindow: none), else the cursor's, else the default.
LogicalRect window_monitor_logical_rect(WindowEnv& env, platform::WindowHandle window);
LogicalRect foreground_monitor_logical_rect(WindowEnv& env);
// The monitor under the cursor (with its fallbacks), else the default.
LogicalRect cursor_monitor_logical_rect(WindowEnv& env);
bool window_rect_on_screen(WindowEnv& env, const LogicalRect& rect);

// The outer position that centres a pop-up of logical size w x h on the
// monitor under the cursor (on the default rectangle without one). Nothing
// keeps a pop-up larger than its monitor inside it.
host::LogicalPosition centred_on_cursor_monitor(WindowEnv& env, double width, double height);

}  // namespace twk::windows
