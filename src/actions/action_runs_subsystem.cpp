#include "actions/action_runs_subsystem.h"

#include "actions/catalogue.h"
#include "core/state/process_values.h"
#include "windows/launcher_window.h"
#include "windows/notification_popup.h"
#include "windows/popups.h"

namespace twk::actions {
namespace {

// The typing pop-up and the error notification over our windows.
class WindowActionUi final : public ActionUi {
 public:
  explicit WindowActionUi(windows::WindowEnv& env) : env_(env) {}

  void clear_typing_outcome() override { core::process_flags().typing_outcome.store(0); }
  bool typing_popup_exists() override { return windows::WindowRef::find(env_, "typing").has_value(); }
  void close_typing_popup() override {
    if (auto typing = windows::WindowRef::find(env_, "typing")) (void)typing->close();
  }
  void show_error_notification(std::string title, std::string message) override {
    windows::show_error_notification_task(env_, std::move(title), std::move(message));
  }

 private:
  windows::WindowEnv& env_;
};

}  // namespace

struct ActionRunsSubsystem::Parts {
  Parts(const app::Wiring& w, const ActionRunsNeeds& needs)
      : ui(needs.windows), streams{w.state, *w.events(), w.rt.clock, {}}, app{w.state, *w.events(), ui, w.rt.threads} {}
  WindowActionUi ui;
  ai::StreamTaskContext streams;
  ActionContext app;
};

ActionRunsSubsystem::ActionRunsSubsystem(const app::Wiring& wiring, const ActionRunsNeeds& needs)
    : w_(wiring), parts_(std::make_unique<Parts>(wiring, needs)), assistance_{wiring.state, needs.service_calls} {
  windows::WindowEnv& env = needs.windows;
  auto hide = [&env](std::string_view label) {
    auto window = windows::WindowRef::find(env, label);
    if (!window) return false;
    (void)window->hide();
    return true;
  };
  ActionContext* app = &parts_->app;
  env.arm_typing_timeout = [app](bool hint) { arm_typing_popup_watchdog(*app, hint); };
  parts_->streams.services.hide_window = [hide](std::string_view label) { hide(label); };
  parts_->streams.services.report_failure = [app](const std::string& failure) {
    report_action_error(*app, classify_service_error(failure));
  };
  parts_->streams.services.action_done_text = [](std::string_view mode) { return std::string(action_done_text(mode)); };

  // Capture's delivery reports and shows through the layers above it.
  capture::DeliveryHooks& hooks = needs.capture.delivery_hooks();
  hooks.report_delivery_error = [app](const std::string& hint) {
    report_action_error(*app, ActionError::delivery(hint));
  };
  const capture::DeliveryEnv* delivery = &needs.capture.delivery();
  parts_->streams.services.show_ai_result_window = [delivery](const core::AiResultData& data) -> Status {
    if (delivery->ui == nullptr) return fail("no window layer");
    return delivery->ui->show_ai_result_window(data);
  };

  runs_ = std::make_unique<ActionRuns>(ActionRuns{
      needs.capture.services(), parts_->app, wiring.rt.tasks, parts_->streams, needs.capture.delivery(), {}, {}});
  runs_->windows.hide_window = hide;

  launcher_ =
      std::make_unique<LauncherEnv>(LauncherEnv{LauncherRunEnv{*runs_, {}}, needs.service_calls, {}, {}, {}, {}});
  launcher_->launcher_exists = [&env] { return windows::WindowRef::find(env, windows::kLauncherLabel).has_value(); };
  launcher_->close_launcher = [&env] { windows::close_launcher_window(env); };
}

ActionRunsSubsystem::~ActionRunsSubsystem() = default;

void ActionRunsSubsystem::register_commands(core::commands::CommandTable& table) {
  ai::register_assistance_commands(table, assistance_);
  register_launcher_commands(table, *launcher_);
}

std::unique_ptr<ActionRunsSubsystem> make_action_runs_subsystem(const app::Wiring& wiring,
                                                                const ActionRunsNeeds& needs) {
  return std::make_unique<ActionRunsSubsystem>(wiring, needs);
}

}  // namespace twk::actions
