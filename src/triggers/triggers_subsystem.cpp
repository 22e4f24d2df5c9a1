#include "triggers/triggers_subsystem.h"

#include "core/log.h"
#include "triggers/builtin_shortcuts.h"
#include "triggers/trigger_config.h"
#include "triggers/trigger_list.h"

namespace twk::triggers {

TriggersSubsystem::TriggersSubsystem(const core::Wiring& wiring)
    : w_(wiring),
      shortcuts_(ShortcutEnv{w_.state, w_.desktop.desktop().hotkeys, w_.rt.threads, w_.rt.tasks, w_.events()}) {
  settings_ =
      std::make_unique<TriggerSettingsEnv>(TriggerSettingsEnv{w_.state, engine_, [this](const std::string& tooltip) {
                                                                if (hooks_.set_tray_tooltip)
                                                                  hooks_.set_tray_tooltip(tooltip);
                                                              }});
}

TriggersSubsystem::~TriggersSubsystem() = default;

void TriggersSubsystem::required_hooks(core::RequiredHooks& hooks) const {
  const ShortcutFlows& flows = shortcuts_.flows();
  hooks.add("triggers.window_in_front", hooks_.window_in_front);
  hooks.add("triggers.shortcuts.open_screen_text", flows.open_screen_text);
  hooks.add("triggers.shortcuts.undo_last_insertion", flows.undo_last_insertion);
  hooks.add("triggers.shortcuts.run_workflow", flows.run_workflow);
  hooks.add("triggers.shortcuts.reload_workflows", flows.reload_workflows);
  if (w_.rt.tray != nullptr) hooks.add("triggers.set_tray_tooltip", hooks_.set_tray_tooltip);
  if (w_.events() != nullptr) {
    hooks.add("triggers.shortcuts.action_used", flows.action_used);
    hooks.add("triggers.shortcuts.feature_used", flows.feature_used);
  }
  // Our windows and the runs over them exist only with a host.
  if (w_.host == nullptr) return;
  hooks.add("triggers.run_match", hooks_.run_match);
  hooks.add("triggers.show_typing_hint", hooks_.show_typing_hint);
  hooks.add("triggers.close_typing_window", hooks_.close_typing_window);
  hooks.add("triggers.launcher", hooks_.launcher);
  hooks.add("triggers.shortcuts.open_launcher", flows.open_launcher);
  hooks.add("triggers.shortcuts.open_clipboard_panel", flows.open_clipboard_panel);
  hooks.add("triggers.shortcuts.open_voice_popup", flows.open_voice_popup);
  hooks.add("triggers.shortcuts.open_quick_actions", flows.open_quick_actions);
  hooks.add("triggers.shortcuts.run_action_with_capture", flows.run_action_with_capture);
  hooks.add("triggers.shortcuts.report_taken", flows.report_taken);
}

void TriggersSubsystem::load_settings(core::StartupHooks& hooks) {
  hooks.loaders.builtin_shortcuts = [] { return load_builtin_shortcuts(); };
}

void TriggersSubsystem::register_commands(core::commands::CommandTable& table) {
  register_trigger_settings_commands(table, *settings_);
  shortcuts_.register_commands(table);
}

// User shortcuts take effect once the main page hands its list over. The
// engine talks to the pages: without them it is not started.
void TriggersSubsystem::add_setup_steps(core::SetupSteps& steps) {
  steps.add("global_shortcuts", [this]() -> Status {
    shortcuts_.register_all({});
    return {};
  });
  if (w_.events() == nullptr) return;
  steps.add("trigger_engine", [this] { return start_engine(); });
}

Status TriggersSubsystem::start_engine() {
  if (handles_) return {};
  if (w_.events() == nullptr) return fail("the trigger engine needs the pages' event sink");
  EngineSettings settings = w_.state.with([](core::AppState& s) {
    return EngineSettings{s.triggers_enabled, s.require_double_space, s.double_space_mode, s.live_translate_language};
  });
  handles_ = start_trigger_engine(load_triggers(), settings,
                                  EngineStart{w_.desktop.desktop().hooks, w_.rt.clock, w_.rt.threads, hooks_.launcher});
  engine_.attach(handles_->state, handles_->enabled);

  threads_ = std::make_shared<TriggerThreadDeps>(
      TriggerThreadDeps{w_.rt.clock, w_.rt.threads, w_.state, *w_.events(), hooks_.window_in_front, hooks_.run_match,
                        hooks_.show_typing_hint, hooks_.close_typing_window});
  std::shared_ptr<const TriggerThreadDeps> deps = threads_;
  auto hints = handles_->hints;
  auto matches = handles_->matches;
  if (!w_.rt.threads.spawn("trigger-indicator", [deps, hints] { trigger_indicator_thread(*deps, hints); })) {
    return core::thread_started(false, "trigger-indicator");
  }
  return core::thread_started(
      w_.rt.threads.spawn("trigger-consumer", [deps, matches] { trigger_consumer_thread(*deps, matches); }),
      "trigger-consumer");
}

OrderedJson TriggersSubsystem::trigger_list() { return triggers_to_json(load_triggers()); }

std::unique_ptr<TriggersSubsystem> make_triggers_subsystem(const core::Wiring& wiring) {
  return std::make_unique<TriggersSubsystem>(wiring);
}

}  // namespace twk::triggers
