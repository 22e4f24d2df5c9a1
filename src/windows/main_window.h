// The main window (`main`: sign-in, account, settings) behaves like a tray
// panel: closing it only saves its geometry and hides it to the tray; losing
// the focus hides it after a short wait unless the user switched that off or
// used or opened it a moment ago; its saved geometry is restored at start
// and a window that came out too small is repaired; shortly after start it
// gets its own taskbar button.
//
// Also here: the window-event hook of the whole system (main, actions and
// workflow-results windows) and the bodies of the four commands that steer
// the main window.
#pragma once

#include "base/result.h"
#include "host/window_model.h"
#include "windows/window_env.h"

namespace twk::windows {

// A focus loss hides the main window this long after it, unless the window
// was focused, blurred again or used meanwhile.
inline constexpr platform::Millis kBlurHideDelay{320};
// Hide-on-blur is suspended this long after a page interaction, after
// open_settings_window, and while a quick pop-up opens.
inline constexpr platform::Millis kInteractionSuppression{520};
inline constexpr platform::Millis kOpenSettingsSuppression{900};
inline constexpr platform::Millis kPopupOpeningSuppression{2500};
// open_settings_window focuses again after these pauses.
inline constexpr platform::Millis kRefocusFirst{80};
inline constexpr platform::Millis kRefocusSecond{160};
// The position repair waits for the window to settle after start, and for
// a resize to take effect.
inline constexpr platform::Millis kRepairStartDelay{300};
inline constexpr platform::Millis kRepairResizeDelay{120};
inline constexpr platform::Millis kTaskbarStyleDelay{500};
// The size a too small main window gets.
inline constexpr double kRepairedWidth = 620, kRepairedHeight = 720;

inline constexpr const char* kTrayOnboardingMarker = "tray-onboarding-shown";

// The host's window-event hook. Runs on the event loop and never blocks: it
// saves files, updates the shared state and starts threads.
void handle_window_event(WindowEnv& env, const host::WindowEvent& event, host::CloseRequest* close);
// Installs it; answers the handler id.
std::uint64_t install_window_event_hook(WindowEnv& env);

// The deadline `main_window_hide_suppressed_until` := now + `duration`,
// replacing any earlier one (a later one too).
void suppress_main_hide_for(WindowEnv& env, platform::Millis duration);
bool should_hide_main_on_blur(WindowEnv& env);
void hide_main_on_blur(WindowEnv& env);
void hide_main_window_to_tray(WindowEnv& env, bool notify);

// Command bodies.
void open_settings_window(WindowEnv& env);
Status set_main_window_behavior(WindowEnv& env, bool hide_on_blur, bool always_on_top, bool notify_on_tray);
void ping_main_window_interaction(WindowEnv& env);

// The position repair (on the thread that calls it: it sleeps). Started once
// at setup by start_main_window_repair.
void main_window_repair(WindowEnv& env);
bool start_main_window_repair(WindowEnv& env);
// Gives the main window its taskbar button, found by its own handle (never
// by its title, which another program's window may carry too). Started
// once at setup on the thread "taskbar-style".
void taskbar_style(WindowEnv& env);
bool start_taskbar_style(WindowEnv& env);

}  // namespace twk::windows
