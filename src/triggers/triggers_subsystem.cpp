#include "triggers/triggers_subsystem.h"

#include "triggers/builtin_shortcuts.h"
#include "triggers/trigger_config.h"
#include "triggers/trigger_list.h"

namespace twk::triggers {

TriggersSubsystem::TriggersSubsystem(const app::Wiring& w)
    : shortcuts_(ShortcutEnv{w.state, w.desktop.desktop().hotkeys, w.rt.threads, w.rt.tasks, w.events()}) {}

void TriggersSubsystem::load_settings(core::StartupHooks& hooks) {
  hooks.loaders.builtin_shortcuts = [] { return load_builtin_shortcuts(); };
}

void TriggersSubsystem::register_commands(core::commands::CommandTable& table) { shortcuts_.register_commands(table); }

// User shortcuts take effect once the main page hands its list over.
void TriggersSubsystem::add_setup_steps(core::SetupSteps& steps) {
  steps.add("global_shortcuts", [this]() -> Status {
    shortcuts_.register_all({});
    return {};
  });
}

OrderedJson TriggersSubsystem::trigger_list() { return triggers_to_json(load_triggers()); }

std::unique_ptr<TriggersSubsystem> make_triggers_subsystem(const app::Wiring& wiring) {
  return std::make_unique<TriggersSubsystem>(wiring);
}

}  // namespace twk::triggers
