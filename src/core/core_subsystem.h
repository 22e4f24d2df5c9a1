// The core as a subsystem: quitting, the diagnostic log, notifications and
// small settings, the command layer's own small bodies, the tray, the
// render-mode fallback, starting with the session, and the setup steps that
// open and close the setup (banner, crash filter, "model-ready").
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "base/json.h"
#include "core/link_service.h"
#include "core/render_mode.h"
#include "core/subsystem.h"
#include "core/tray.h"

namespace twk::core {

struct CoreNeeds {
  // The trigger list read afresh from its file, in its JSON form (the
  // triggers subsystem's loader); `get_triggers` answers it.
  std::function<OrderedJson()> trigger_list;
  // A person's browser draws the main page, so it can stay blank: the
  // blank-window watchdog runs.
  bool watch_for_blank_window = false;
  // The main page's loading as the host reports it (the watchdog tells a
  // slow start from a blank one by it); null: never requested.
  const PageLoadProgress* page_load = nullptr;
  // The host's link service, where pages are served (the "links" setup step
  // takes it; missing, it ends start-up).
  LinkService* links = nullptr;
};

// What the core's tray and fallback dialog reach in other subsystems. The
// composition sets them after the subsystems are made and before start-up
// installs them (with a host, start-up checks them; `show_dialog` is
// optional).
struct CoreHooks {
  std::function<void()> show_main_window;
  std::function<bool()> main_window_exists;
  std::function<void()> show_launcher;
  std::function<void()> open_feedback;
  std::function<void(bool)> set_triggers_enabled;
  // A blocking message box; unset: the desktop's message tool, else a
  // notification.
  std::function<void(std::string_view caption, std::string_view message)> show_dialog;
};

class CoreSubsystem final : public core::Subsystem {
 public:
  CoreSubsystem(const core::Wiring& w, CoreNeeds needs);
  ~CoreSubsystem() override;

  std::string_view name() const override { return "core"; }
  void required_hooks(RequiredHooks& hooks) const override;
  void register_commands(commands::CommandTable& table) override;
  void add_setup_steps(SetupSteps& steps) override;

  CoreHooks& hooks() { return hooks_; }
  // The tray's controller; null without a tray.
  TrayController* tray();

 private:
  core::Wiring w_;
  CoreNeeds needs_;
  CoreHooks hooks_;
  std::unique_ptr<TrayController> tray_;
};

std::unique_ptr<CoreSubsystem> make_core_subsystem(const core::Wiring& wiring, CoreNeeds needs);

}  // namespace twk::core
