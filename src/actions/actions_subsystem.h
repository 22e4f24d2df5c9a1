// The actions as a subsystem: the front-end commands of the actions that
// are not bound to captured text (the AI assistance commands).
#pragma once

#include <memory>

#include "ai/assistance.h"
#include "app/subsystem.h"

namespace twk::actions {

struct ActionsNeeds {
  // The AI clients' pool of blocking service calls.
  platform::WorkerPool& service_calls;
};

class ActionsSubsystem final : public app::Subsystem {
 public:
  ActionsSubsystem(const app::Wiring& wiring, ActionsNeeds needs);

  std::string_view name() const override { return "actions"; }
  void register_commands(core::commands::CommandTable& table) override;

 private:
  ai::AssistanceDeps assistance_;
};

std::unique_ptr<ActionsSubsystem> make_actions_subsystem(const app::Wiring& wiring, ActionsNeeds needs);

}  // namespace twk::actions
