// Dialog windows: frameless, centred on the monitor under the cursor, with
// a taskbar button, shown by their page-load hook once the page has loaded.
// An open dialog is not built twice: asking again re-centres it with its
// current size and brings it to the front. Here: the satisfaction-score
// and feedback dialogs with their commands.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "core/commands/command_table.h"
#include "host/window_model.h"
#include "windows/window_env.h"

namespace twk::windows {

struct DialogSpec {
  std::string label;
  host::LogicalSize size;  // inner size, logical pixels
  bool resizable = false;
  std::optional<host::LogicalSize> min_size;
};

inline constexpr host::LogicalSize kScoreDialogSize{460, 430};
inline constexpr host::LogicalSize kFeedbackDialogSize{430, 680};

// Builds the dialog or shows the open one again. Fails with the window's
// error prefix and the host's text when the build fails.
Status open_dialog(WindowEnv& env, const DialogSpec& spec);

Status create_nps_window(WindowEnv& env);
Status create_feedback_window(WindowEnv& env);

// show_nps_window, show_feedback_window. `env` must outlive the table.
void register_dialog_commands(core::commands::CommandTable& table, WindowEnv& env);

}  // namespace twk::windows
