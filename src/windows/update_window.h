// The update window (label "update"): a small card in the bottom-right
// corner of the foreground application's screen that offers an available
// update. It never takes the focus. Every call records the offer first
// (core::pending_update), which the card's page reads back.
#pragma once

#include <string>

#include "base/result.h"
#include "core/commands/command_table.h"
#include "windows/placement.h"
#include "windows/window_env.h"

namespace twk::windows {

inline constexpr host::LogicalSize kUpdateWindowSize{380, 196};

// 24 logical pixels from the monitor's right edge, 72 above its lower edge.
host::LogicalPosition update_window_position(const LogicalRect& monitor);

// Records the offer, then shows the open card again (not moved, not
// focused, its page not reloaded) or builds it; it is shown once its page
// has loaded. A failed build answers "Failed to create update window: " and
// the host's text; the offer stays recorded. Runs off the event loop.
Status show_update_window(WindowEnv& env, const std::string& version, const std::string& notes);

// show_update_window. `env` must outlive the table.
void register_update_commands(core::commands::CommandTable& table, WindowEnv& env);

}  // namespace twk::windows
