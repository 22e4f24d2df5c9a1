// Typed triggers and shortcuts as a subsystem: the built-in shortcuts file
// read at start-up and the trigger list the core's `get_triggers` answers.
#pragma once

#include <memory>

#include "app/subsystem.h"
#include "base/json.h"

namespace twk::triggers {

class TriggersSubsystem final : public app::Subsystem {
 public:
  std::string_view name() const override { return "triggers"; }
  void load_settings(core::StartupHooks& hooks) override;

  // The trigger list read afresh from its file, in its JSON form.
  static OrderedJson trigger_list();
};

std::unique_ptr<TriggersSubsystem> make_triggers_subsystem(const app::Wiring& wiring);

}  // namespace twk::triggers
