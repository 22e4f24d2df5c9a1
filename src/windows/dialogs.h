// Dialog windows: frameless, centred on the monitor under the cursor, with
// a taskbar button, shown by their page-load hook once the page has loaded.
// An open dialog is not built twice: asking again re-centres it with its
// current size (the one the user gave it) and brings it to the front. The
// action editor is the exception: it is always closed and built anew.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/commands/command_table.h"
#include "host/window_model.h"
#include "windows/window_env.h"

namespace twk::windows {

struct DialogSpec {
  std::string label;
  host::LogicalSize size;  // inner size, logical pixels
  bool resizable = false;
  std::optional<host::LogicalSize> min_size{};
  std::string page{};  // empty: the label's page
};

inline constexpr host::LogicalSize kScoreDialogSize{460, 430};
inline constexpr host::LogicalSize kFeedbackDialogSize{430, 680};
inline constexpr host::LogicalSize kOnboardingDialogSize{500, 540};
inline constexpr host::LogicalSize kWorkflowsDialogSize{560, 620};
inline constexpr host::LogicalSize kWorkflowsDialogMinSize{460, 420};
inline constexpr host::LogicalSize kProviderDialogSize{520, 640};
inline constexpr host::LogicalSize kProviderDialogMinSize{440, 460};
inline constexpr host::LogicalSize kActionEditorSize{460, 535};
inline constexpr host::LogicalSize kPromptContextSize{520, 560};

// Builds the dialog or shows the open one again. Fails with the window's
// error prefix and the host's text when the build fails.
Status open_dialog(WindowEnv& env, const DialogSpec& spec);

Status create_nps_window(WindowEnv& env);
Status create_feedback_window(WindowEnv& env);
// The editor's page: "action-editor.html", with "?id=" and the id
// percent-encoded over its UTF-8 bytes when an id is given.
std::string action_editor_page(const std::optional<std::string>& action_id);
Status create_action_editor_window(WindowEnv& env, const std::optional<std::string>& action_id);
Status create_prompt_context_window(WindowEnv& env);
// `hide_settings`: the main window goes to the tray first, without notice.
Status show_onboarding(WindowEnv& env, bool hide_settings);

// show_nps_window, show_feedback_window, show_onboarding,
// show_workflows_window, show_ai_window, show_action_editor,
// show_prompt_context. `env` must outlive the table.
void register_dialog_commands(core::commands::CommandTable& table, WindowEnv& env);

}  // namespace twk::windows
