// Pop-up geometry repair: a freshly built pop-up can come out with another
// size than the one asked for (monitors with different scale factors), and
// its page's viewport can differ from the window. For a short while after
// the build a thread measures the page's viewport (reported back through
// `report_viewport`), nudges the window by one pixel and back, compares the
// window's device size with the size asked for, and when they differ sets
// size and position again, first in logical and then in device pixels. The
// measurements and the outcome go out as usage events.
#pragma once

#include "base/json.h"
#include "windows/window_env.h"

namespace twk::windows {

inline constexpr platform::Millis kPopupRepairStartDelay{150};
inline constexpr platform::Millis kNudgeDelay{30};
inline constexpr platform::Millis kPopupRepairSettleDelay{120};
// A device size this far (or further) from the expected one is wrong.
inline constexpr std::int64_t kPopupSizeTolerance = 10;

// The page call that measures a page's viewport and calls `report_viewport`.
inline constexpr const char* kViewportProbeCall = "__twk.report-viewport";

struct PopupTarget {
  double width = 0, height = 0;  // logical inner size asked for
  double x = 0, y = 0;           // logical position asked for
  // The page fits the window's height to its content and grows it upward
  // (the voice pop-up): the height it set is kept, with the bottom edge
  // where the target's is. A repair to the built height would cut off
  // what the page has just made room for.
  bool page_sets_height = false;
};

// True when the window's device size is 10 or more pixels off the target
// in either dimension at the scale of its monitor (else its own scale,
// else 1); a window that cannot be measured counts as wrong.
bool popup_size_mismatch(const WindowRef& window, double target_width, double target_height);
// Grows the window by one device pixel and back, so that it repaints.
void nudge_window_repaint(WindowEnv& env, const WindowRef& window);

// The repair itself, on the calling thread (it sleeps).
void popup_geometry_repair(WindowEnv& env, const WindowRef& window, PopupTarget target);
// Starts it on a thread of its own and returns at once.
void start_popup_geometry_repair(WindowEnv& env, const WindowRef& window, PopupTarget target);

// Body of `report_viewport`: sends "popup_viewport" with what the page measured.
struct ViewportReport {
  std::string label;
  double css_w = 0, css_h = 0, dpr = 0, scroll_w = 0, scroll_h = 0, expected_w = 0, expected_h = 0;
};
Json viewport_properties(const ViewportReport& report);
void report_viewport(WindowEnv& env, const ViewportReport& report);

}  // namespace twk::windows
