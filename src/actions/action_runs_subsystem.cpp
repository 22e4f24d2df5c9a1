#include "actions/action_runs_subsystem.h"

#include "actions/catalogue.h"
#include "actions/quick_action_results.h"
#include "capture/app_context.h"
#include "capture/result_fallback.h"
#include "core/state/process_values.h"
#include "windows/launcher_window.h"
#include "windows/notification_popup.h"
#include "windows/popups.h"
#include "windows/result_window.h"
#include "windows/system_look.h"
#include "windows/typing_popup.h"
#include "windows/window_style.h"

namespace twk::actions {

// The typing pop-up and the error notification over our windows. Not in an
// anonymous namespace: the subsystem's parts, a member type of a class with
// linkage, hold one.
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

struct ActionRunsSubsystem::Parts {
  Parts(const core::Wiring& w, const ActionRunsNeeds& needs)
      : ui(needs.windows),
        streams{w.state, *w.events(), w.rt.clock, {}},
        app{w.state, *w.events(), ui, w.rt.threads},
        quick_blocking(w.rt.threads, "quick-actions", kQuickBlockingThreads) {}
  // A capture past its deadline keeps one worker until it ends.
  static constexpr std::size_t kQuickBlockingThreads = 4;
  WindowActionUi ui;
  ai::StreamTaskContext streams;
  ActionContext app;
  platform::WorkerPool quick_blocking;
};

ActionRunsSubsystem::ActionRunsSubsystem(const core::Wiring& wiring, const ActionRunsNeeds& needs)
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
  parts_->streams.services.report_failure = [app](const std::string& failure, bool own_key) {
    report_action_error(*app, classify_service_error(failure, own_key ? ErrorSource::kOwnKey : ErrorSource::kService));
  };
  parts_->streams.services.action_done_text = [](std::string_view mode) { return std::string(action_done_text(mode)); };

  // Capture's delivery reports and shows through the layers above it.
  capture::DeliveryHooks& hooks = needs.capture.delivery_hooks();
  hooks.report_delivery_error = [app](const std::string& hint) {
    report_action_error(*app, ActionError::delivery(hint));
  };
  hooks.notify = [&env](const std::string& title, const std::string& message) {
    windows::show_info_notification_task(env, title, message);
  };
  const capture::DeliveryEnv* delivery = &needs.capture.delivery();
  parts_->streams.services.show_ai_result_window = [delivery](const core::AiResultData& data) -> Status {
    if (delivery->ui == nullptr) return fail("no window layer");
    return delivery->ui->show_ai_result_window(data);
  };

  runs_ = std::make_unique<ActionRuns>(ActionRuns{
      needs.capture.services(), parts_->app, wiring.rt.tasks, parts_->streams, needs.capture.delivery(), {}, {}});
  runs_->windows.hide_window = hide;
  runs_->windows.show_trigger_result = [&env](const std::string& source, const std::string& result,
                                              const std::string& mode) {
    // The trigger's run erased the text it was made from.
    windows::show_trigger_result_task(env, core::AiResultData{source, result, mode, /*source_removed=*/true});
  };
  runs_->windows.notify_text_replaced = [&env](const std::string& undo_accelerator) {
    windows::notify_text_replaced_task(env, undo_accelerator);
  };

  launcher_ =
      std::make_unique<LauncherEnv>(LauncherEnv{LauncherRunEnv{*runs_, {}}, needs.service_calls, {}, {}, {}, {}});
  launcher_->run.show_typing_popup = [&env](std::string label) {
    env.threads.spawn("typing-popup",
                      [&env, label = std::move(label)] { (void)windows::show_typing_popup_with_label(env, label); });
  };
  launcher_->launcher_exists = [&env] { return windows::WindowRef::find(env, windows::kLauncherLabel).has_value(); };
  launcher_->close_launcher = [&env] { windows::close_launcher_window(env); };
  wire_quick_actions(needs);
}

void ActionRunsSubsystem::wire_quick_actions(const ActionRunsNeeds& needs) {
  windows::WindowEnv& env = needs.windows;
  quick_ = std::make_unique<QuickActions>(QuickActions{*runs_, parts_->quick_blocking, {}, {}});
  QuickActionWindows& calls = quick_->windows;
  calls.exists = [&env](std::string_view label) { return windows::WindowRef::find(env, label).has_value(); };
  calls.close = [&env](std::string_view label) {
    if (auto window = windows::WindowRef::find(env, label)) (void)window->close();
  };
  calls.hide = [&env](std::string_view label) {
    if (auto window = windows::WindowRef::find(env, label)) (void)window->hide();
  };
  calls.activate_actions = [&env, popup = needs.actions_window] {
    if (popup != nullptr) {
      popup->focus_after_capture();
    } else if (auto window = windows::WindowRef::find(env, windows::kActionsLabel)) {
      windows::set_popup_window_style(env, *window);
    }
  };
  calls.text_scale = [&env] { return windows::text_scale_factor(env.registry); };
  calls.show_processing_popup = [&env](const std::string& name) { windows::show_processing_popup_task(env, name); };
  quick_->action_used = [&env](std::string_view surface, std::string_view mode) {
    Json props = Json::object();
    props["mode"] = std::string(mode);
    props["surface"] = std::string(surface);
    env.send_usage("action_used", std::move(props));
  };

  windows::ActionsWindow* popup = needs.actions_window;
  actions_window_ = popup;
  if (popup == nullptr) return;
  const capture::CaptureServices* capture = &needs.capture.services();
  const capture::DeliveryEnv* delivery = &needs.capture.delivery();
  const QuickActions* quick = quick_.get();
  platform::ThreadSpawner* threads = &w_.rt.threads;
  calls.reopen_after_failed_paste = [popup, threads](const std::string& text, const std::string& result) {
    threads->spawn("actions-reopen", [popup, text, result] { popup->open_actions_window_task(text, result); });
  };
  windows::ActionsWindowHooks& hooks = popup->hooks();
  hooks.remember_foreground_app = [capture] { capture::remember_foreground_app(*capture); };
  hooks.target_app_name = [capture] {
    const auto context = capture->state.with([](const core::AppState& s) { return s.app_context; });
    return context ? capture::friendly_app_name(context->app) : std::string();
  };
  hooks.start_capture = [quick] { start_capture_actions_context(*quick); };
  hooks.report_paste_failed = [delivery](const std::string& result, std::uint64_t opening) {
    capture::report_actions_paste_failed(*delivery, result, opening);
  };
  hooks.busy_message = user_error_message(ActionError::busy());
}

ActionRunsSubsystem::~ActionRunsSubsystem() = default;

void ActionRunsSubsystem::required_hooks(core::RequiredHooks& hooks) const {
  const ai::StreamTaskServices& streams = parts_->streams.services;
  hooks.add("actions.streams.hide_window", streams.hide_window);
  hooks.add("actions.streams.show_ai_result_window", streams.show_ai_result_window);
  hooks.add("actions.streams.report_failure", streams.report_failure);
  hooks.add("actions.streams.action_done_text", streams.action_done_text);
  hooks.add("actions.windows.hide_window", runs_->windows.hide_window);
  hooks.add("actions.windows.show_trigger_result", runs_->windows.show_trigger_result);
  hooks.add("actions.windows.notify_text_replaced", runs_->windows.notify_text_replaced);
  hooks.add("actions.launcher.show_typing_popup", launcher_->run.show_typing_popup);
  hooks.add("actions.launcher.launcher_exists", launcher_->launcher_exists);
  hooks.add("actions.launcher.close_launcher", launcher_->close_launcher);
  hooks.add("actions.launcher.action_used", launcher_->action_used);
  hooks.add("actions.launcher.execute_workflow", launcher_->execute_workflow);
  const QuickActionWindows& quick = quick_->windows;
  hooks.add("actions.quick.exists", quick.exists);
  hooks.add("actions.quick.close", quick.close);
  hooks.add("actions.quick.hide", quick.hide);
  hooks.add("actions.quick.activate_actions", quick.activate_actions);
  hooks.add("actions.quick.show_processing_popup", quick.show_processing_popup);
  hooks.add("actions.quick.reopen_after_failed_paste", quick.reopen_after_failed_paste);
  hooks.add("actions.quick.text_scale", quick.text_scale);
  hooks.add("actions.quick.action_used", quick_->action_used);
}

void ActionRunsSubsystem::register_commands(core::commands::CommandTable& table) {
  ai::register_assistance_commands(table, assistance_);
  register_launcher_commands(table, *launcher_);
  register_quick_action_commands(table, *quick_);
  register_quick_action_result_commands(table, *quick_);
}

std::unique_ptr<ActionRunsSubsystem> make_action_runs_subsystem(const core::Wiring& wiring,
                                                                const ActionRunsNeeds& needs) {
  return std::make_unique<ActionRunsSubsystem>(wiring, needs);
}

}  // namespace twk::actions
