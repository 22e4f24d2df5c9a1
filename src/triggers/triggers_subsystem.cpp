#include "triggers/triggers_subsystem.h"

#include "triggers/builtin_shortcuts.h"
#include "triggers/trigger_config.h"
#include "triggers/trigger_list.h"

namespace twk::triggers {

void TriggersSubsystem::load_settings(core::StartupHooks& hooks) {
  hooks.loaders.builtin_shortcuts = [] { return load_builtin_shortcuts(); };
}

OrderedJson TriggersSubsystem::trigger_list() { return triggers_to_json(load_triggers()); }

std::unique_ptr<TriggersSubsystem> make_triggers_subsystem(const app::Wiring& /*wiring*/) {
  return std::make_unique<TriggersSubsystem>();
}

}  // namespace twk::triggers
