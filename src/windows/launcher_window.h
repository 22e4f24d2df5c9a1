// The launcher window (`palette`, page launcher.html): a frameless,
// always-on-top 600 x 460 window centred on the monitor under the pointer.
// It needs a signed-in user: while nobody is signed in every summons opens
// the main window instead. An open launcher is re-centred, shown and
// focused; a new one is built hidden and shown 60 ms later. On the
// Windows 11 look its background goes from opaque to transparent once its
// page has painted its first frame.
//
// Escape closes a visible launcher from the keyboard hook without any lock
// on the hook path: see make_launcher_escape.
#pragma once

#include <memory>

#include "base/result.h"
#include "core/commands/command_table.h"
#include "host/window_model.h"
#include "triggers/input_listener.h"
#include "windows/window_env.h"

namespace twk::windows {

inline constexpr std::string_view kLauncherLabel = "palette";
inline constexpr host::LogicalSize kLauncherSize{600, 460};
inline constexpr platform::Millis kLauncherShowDelay{60};
// Window and page background when built below the Windows 11 look.
inline constexpr host::Rgba kLauncherPlainBackground{27, 28, 32, 255};
inline constexpr host::Rgba kTransparent{0, 0, 0, 0};

// Shows the launcher (or the main window while signed out). Fails only when
// a new window cannot be built: "Failed to create launcher: {error}".
Status show_palette_window(WindowEnv& env);
// The launcher page painted its first frame.
void launcher_painted(WindowEnv& env);
// Asks the host to close the launcher when it exists.
void close_launcher_window(WindowEnv& env);

// show_launcher, show_command_palette, launcher_painted. `env` must outlive
// the table.
void register_launcher_window_commands(core::commands::CommandTable& table, WindowEnv& env);

// The hook's Escape: reads the window model's "launcher visible" flag and
// posts the close (with its log line) to the event loop without waiting.
std::shared_ptr<triggers::LauncherEscape> make_launcher_escape(WindowEnv& env);

}  // namespace twk::windows
