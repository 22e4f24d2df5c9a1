// Windows as a subsystem: the window environment over the host's window
// model and the desktop, the window-event hook, the window commands and the
// main window's setup steps. Built only with a host.
#pragma once

#include <functional>
#include <memory>

#include "core/subsystem.h"
#include "windows/actions_window.h"
#include "windows/clipboard_panel.h"
#include "windows/window_env.h"

namespace twk::windows {

struct WindowsNeeds {
  UsageSender usage;                    // the AI clients' usage events; unset: dropped
  std::function<void()> fetch_credits;  // the account's credit refresh; unset: none
};

class WindowsSubsystem final : public core::Subsystem {
 public:
  // `wiring.host` must be set.
  WindowsSubsystem(const core::Wiring& wiring, WindowsNeeds needs);

  std::string_view name() const override { return "windows"; }
  Status install() override;
  void register_commands(core::commands::CommandTable& table) override;
  void add_setup_steps(core::SetupSteps& steps) override;

  // For the subsystems built on windows; lives as long as this subsystem.
  WindowEnv& env() { return env_; }
  // The clipboard panel's window (the clipboard shortcut opens it).
  ClipboardPanel& clipboard_panel() { return clipboard_panel_; }
  // The quick-actions pop-up; its hooks are set while the program is put together.
  ActionsWindow& actions_window() { return actions_window_; }

 private:
  WindowEnv env_;
  ClipboardPanel clipboard_panel_{env_};
  ActionsWindow actions_window_{env_};
};

std::unique_ptr<WindowsSubsystem> make_windows_subsystem(const core::Wiring& wiring, WindowsNeeds needs);

}  // namespace twk::windows
