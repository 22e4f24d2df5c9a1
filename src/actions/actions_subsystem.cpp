#include "actions/actions_subsystem.h"

namespace twk::actions {

ActionsSubsystem::ActionsSubsystem(const app::Wiring& w, ActionsNeeds needs)
    : assistance_{w.state, needs.service_calls} {}

void ActionsSubsystem::register_commands(core::commands::CommandTable& table) {
  ai::register_assistance_commands(table, assistance_);
}

std::unique_ptr<ActionsSubsystem> make_actions_subsystem(const app::Wiring& wiring, ActionsNeeds needs) {
  return std::make_unique<ActionsSubsystem>(wiring, needs);
}

}  // namespace twk::actions
