// Workflows as a subsystem: the workflow list read at start-up, and the
// commands of the list, the user file and the Markdown export.
#pragma once

#include <memory>

#include "app/subsystem.h"

namespace twk::workflows {

class WorkflowsSubsystem final : public app::Subsystem {
 public:
  explicit WorkflowsSubsystem(const app::Wiring& wiring) : w_(wiring) {}

  std::string_view name() const override { return "workflows"; }
  void load_settings(core::StartupHooks& hooks) override;
  void register_commands(core::commands::CommandTable& table) override;

 private:
  app::Wiring w_;
};

std::unique_ptr<WorkflowsSubsystem> make_workflows_subsystem(const app::Wiring& wiring);

// The commands alone, for a table without the rest of the program. The
// export folder comes from `folders` (nullptr: there is none).
void register_workflow_commands(core::commands::CommandTable& table, core::SharedState& state,
                                const platform::KnownFolders* folders, platform::Opener& opener);

}  // namespace twk::workflows
