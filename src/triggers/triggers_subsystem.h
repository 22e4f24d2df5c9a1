// Typed triggers and shortcuts as a subsystem: the built-in shortcuts file
// read at start-up, the trigger list the core's `get_triggers` answers, and
// the global shortcuts with their commands and their setup step.
#pragma once

#include <memory>

#include "app/subsystem.h"
#include "base/json.h"
#include "triggers/shortcuts.h"

namespace twk::triggers {

class TriggersSubsystem final : public app::Subsystem {
 public:
  explicit TriggersSubsystem(const app::Wiring& wiring);

  std::string_view name() const override { return "triggers"; }
  void load_settings(core::StartupHooks& hooks) override;
  void register_commands(core::commands::CommandTable& table) override;
  void add_setup_steps(core::SetupSteps& steps) override;

  // The trigger list read afresh from its file, in its JSON form.
  static OrderedJson trigger_list();

  // The global shortcuts; the composition sets their flows before start-up.
  GlobalShortcuts& shortcuts() { return shortcuts_; }

 private:
  GlobalShortcuts shortcuts_;
};

std::unique_ptr<TriggersSubsystem> make_triggers_subsystem(const app::Wiring& wiring);

}  // namespace twk::triggers
