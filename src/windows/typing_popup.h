// The typing pop-up (label "typing"): a small progress bar near the bottom
// of the foreground application's screen that never takes the focus. Every
// show moves it to that screen, refreshes its four lines and starts a new
// time-out that supersedes the earlier ones; every way of hiding it closes
// the window, and the next show builds it again. Its lines come from the
// process-wide typing flags (core/state/process_values.h).
#pragma once

#include <string>

#include "base/result.h"
#include "core/commands/command_table.h"
#include "windows/placement.h"
#include "windows/window_env.h"

namespace twk::windows {

inline constexpr host::LogicalSize kTypingPopupSize{370, 64};
// The label is sent once more this long after a new window is shown (its
// page may not listen before).
inline constexpr platform::Millis kTypingLabelFollowUp{200};

// Centred horizontally, 100 logical pixels above the monitor's lower edge.
host::LogicalPosition typing_popup_position(const LogicalRect& monitor);

// Shows the pop-up with `label`; `hint` selects hint mode (a typed trigger
// is armed) and the longer time-out. A failed build answers
// "Failed to create typing popup: " and the host's text. Runs off the loop.
Status show_typing_window(WindowEnv& env, const std::string& label, bool hint);
Status show_typing_popup_with_label(WindowEnv& env, const std::string& label);

// The end of a run for callers that hold the window environment: clears the
// busy state, then closes the pop-up. (The action runs end theirs through
// their action UI: actions::finish_run.)
void finish_typing_run(WindowEnv& env);
// The page command's body: clears the outcome line, then closes the pop-up
// (the busy state is left alone).
void close_typing_popup(WindowEnv& env);
// The armed trigger's hint goes away: hint mode off, the pop-up closed.
void dismiss_typing_hint(WindowEnv& env);

// One show on a thread of its own, its result dropped; each returns at once.
// "Processing ({name})..." for the quick-action worker and trigger runs.
void show_processing_popup_task(WindowEnv& env, const std::string& name);
// "Processing your request…" for the launcher's runs.
void show_processing_request_popup_task(WindowEnv& env);
// "Polishing text..." for the dictation's clean-up.
void show_polishing_popup_task(WindowEnv& env);
// The pending trigger's hint, in hint mode.
void build_typing_popup_task(WindowEnv& env, const std::string& hint_text);

// show_typing_popup, close_typing_popup. `env` must outlive the table.
void register_typing_commands(core::commands::CommandTable& table, WindowEnv& env);

}  // namespace twk::windows
