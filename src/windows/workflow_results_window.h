// The workflow results window (label "workflow-results"): where a new one
// opens (its saved rectangle when that is still on a monitor near the
// cursor, else centred on the monitor under the cursor) and how it is built.
// An existing window is kept and only brought forward.
#pragma once

#include <optional>
#include <vector>

#include "base/result.h"
#include "windows/placement.h"
#include "windows/window_env.h"
#include "windows/window_geometry.h"

namespace twk::windows {

inline constexpr std::string_view kWorkflowResultsLabel = "workflow-results";
inline constexpr host::LogicalSize kWorkflowResultsBaseSize{680, 640};  // times the text scale factor
// A default size takes at most this share of each side of the monitor.
inline constexpr double kWorkflowResultsMaxShare = 0.96;
// A restored size may exceed a small monitor up to these.
inline constexpr double kWorkflowResultsRestoreMinWidth = 480;
inline constexpr double kWorkflowResultsRestoreMinHeight = 520;
inline constexpr platform::Millis kWorkflowResultsShowDelay{60};
// The opaque background below build 22000 (#1b1c20).
inline constexpr host::Rgba kWorkflowResultsOpaqueBackground{0x1b, 0x1c, 0x20, 255};

// The logical rectangle of a new window. `active` is the monitor under the
// cursor; `monitors` every monitor, in order (empty when they cannot be
// listed). Writes the "restored" or "another monitor" log line when a saved
// geometry was given.
LogicalRect place_workflow_results_window(double text_scale, const LogicalRect& active,
                                          const std::optional<WindowGeometry>& saved,
                                          const std::vector<LogicalRect>& monitors);

bool workflow_results_window_exists(WindowEnv& env);
// Shows the existing window and gives it the focus.
void focus_workflow_results_window(WindowEnv& env);
// Builds it where place_workflow_results_window says, with its material,
// the geometry repair, and a show with focus after 60 ms. A failed build is
// logged and answered as "Failed to create workflow results window: {host
// error}".
Status build_workflow_results_window(WindowEnv& env);

}  // namespace twk::windows
