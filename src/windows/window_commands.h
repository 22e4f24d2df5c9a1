// The windows subsystem's part of start-up: its front-end commands and its
// setup steps.
#pragma once

#include <string_view>

#include "core/commands/command_table.h"
#include "core/setup_steps.h"
#include "windows/window_env.h"

namespace twk::windows {

// The line the page command open_settings_window writes before it shows the
// main window (the tray and the launcher call the same body without it).
inline constexpr std::string_view kOpenSettingsCommandLine = "[window] main shown via open_settings_window command";

// hide_main_window_to_tray, open_settings_window,
// ping_main_window_interaction, set_main_window_behavior, report_viewport.
// `env` must outlive the table.
void register_window_commands(core::commands::CommandTable& table, WindowEnv& env);

// "main_window": rounded corners for the main window and its position
// repair. "taskbar_style": the main window's taskbar button.
void add_main_window_step(core::SetupSteps& steps, WindowEnv& env);
void add_taskbar_style_step(core::SetupSteps& steps, WindowEnv& env);

}  // namespace twk::windows
