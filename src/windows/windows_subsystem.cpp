#include "windows/windows_subsystem.h"

#include "host/host.h"
#include "windows/dialogs.h"
#include "windows/launcher_window.h"
#include "windows/main_window.h"
#include "windows/notification_popup.h"
#include "windows/typing_popup.h"
#include "windows/update_window.h"
#include "windows/voice_popup.h"
#include "windows/window_commands.h"

namespace twk::windows {

WindowsSubsystem::WindowsSubsystem(const core::Wiring& w, WindowsNeeds needs)
    : env_{w.host->windows(),
           w.rt.loop,
           w.rt.threads,
           w.desktop.desktop().windows,
           w.desktop.desktop().screen,
           w.desktop.desktop().registry,
           w.desktop.composition(),
           w.notifier,
           w.state,
           w.host->events(),
           std::move(needs.usage),
           std::move(needs.fetch_credits)} {}

// Before the main window is built: the hook sees its first events. The loop
// does not run yet, so this thread stands in for it.
Status WindowsSubsystem::install() {
  core::run_before_loop(env_.loop, [this] { install_window_event_hook(env_); });
  return {};
}

void WindowsSubsystem::register_commands(core::commands::CommandTable& table) {
  register_window_commands(table, env_);
  register_dialog_commands(table, env_);
  register_notification_commands(table, env_);
  register_typing_commands(table, env_);
  register_clipboard_panel_commands(table, clipboard_panel_);
  register_voice_commands(table, env_);
  register_update_commands(table, env_);
  register_launcher_window_commands(table, env_);
  register_actions_window_commands(table, actions_window_);
}

void WindowsSubsystem::add_setup_steps(core::SetupSteps& steps) {
  add_main_window_step(steps, env_);
  add_taskbar_style_step(steps, env_);
  add_clipboard_prewarm_step(steps, clipboard_panel_);
}

std::unique_ptr<WindowsSubsystem> make_windows_subsystem(const core::Wiring& wiring, WindowsNeeds needs) {
  return std::make_unique<WindowsSubsystem>(wiring, std::move(needs));
}

}  // namespace twk::windows
