// Saved window geometry: main-window.json (size and position of the main
// window), actions-window.json (size of the actions pop-up) and
// workflow-results-window.json (size and position of the workflow results),
// all in logical pixels, compact JSON in the data folder. A size that is too
// small, not finite, or (for the two pop-ups) saved under another text
// scale factor is neither written nor used; nothing here reports an error.
// Files are replaced atomically and read through typed settings entries
// (core/settings_entries.h): a file that is not a geometry record at all (not
// JSON, not an object, a size or position missing, of another kind or given
// twice) is kept aside as "{name}.bad"; a record that is only too small or
// saved for another layout or text scale is not used and stays.
#pragma once

#include <optional>
#include <string_view>

#include "host/window_model.h"
#include "platform/registry.h"

namespace twk::windows {

inline constexpr std::string_view kMainGeometryFile = "main-window.json";
inline constexpr std::string_view kActionsSizeFile = "actions-window.json";
inline constexpr std::string_view kWorkflowResultsGeometryFile = "workflow-results-window.json";

inline constexpr double kMainMinWidth = 480, kMainMinHeight = 520;
inline constexpr double kActionsMinWidth = 400, kActionsMinHeight = 420;
inline constexpr double kWorkflowResultsMinWidth = 480, kWorkflowResultsMinHeight = 400;
// The layout marker of the actions pop-up; a file of another layout is not used.
inline constexpr unsigned kActionsLayout = 4;
// A file saved under a text scale factor further than this from the
// current one is not used.
inline constexpr double kTextScaleTolerance = 0.01;

struct MainWindowGeometry {
  double width = 0, height = 0, x = 0, y = 0;
  bool operator==(const MainWindowGeometry&) const = default;
};

struct WindowGeometry {
  double width = 0, height = 0, x = 0, y = 0;
  bool operator==(const WindowGeometry&) const = default;
};

// The writers measure the window through the host (on the event loop when
// called there, as the window-event hook does).
void save_main_window_geometry(host::WindowModel& model, std::string_view label);
void save_actions_window_size(host::WindowModel& model, std::string_view label, platform::Registry& registry);
void save_workflow_results_geometry(host::WindowModel& model, std::string_view label, platform::Registry& registry);

std::optional<MainWindowGeometry> load_main_window_geometry();
std::optional<host::LogicalSize> load_actions_window_size(platform::Registry& registry);
std::optional<WindowGeometry> load_workflow_results_geometry(platform::Registry& registry);

// The text form of main-window.json alone (exposed for tests and fuzzing).
std::optional<MainWindowGeometry> parse_main_window_geometry(std::string_view text);

}  // namespace twk::windows
