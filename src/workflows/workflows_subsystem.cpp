#include "workflows/workflows_subsystem.h"

#include <string>
#include <vector>

#include "workflows/markdown_export.h"
#include "workflows/workflow_json.h"
#include "workflows/workflow_store.h"

namespace twk::workflows {

using core::commands::CommandKind;

void WorkflowsSubsystem::load_settings(core::StartupHooks& hooks) {
  hooks.loaders.workflows = [] { return load_workflows(); };
}

void WorkflowsSubsystem::register_commands(core::commands::CommandTable& table) {
  register_workflow_commands(table, w_.state, w_.rt.folders, w_.rt.opener);
}

void register_workflow_commands(core::commands::CommandTable& table, core::SharedState& state,
                                const platform::KnownFolders* folders, platform::Opener& opener) {
  core::SharedState* st = &state;
  table.add("get_workflows", CommandKind::kSync, {}, [st]() { return get_workflows(*st); });
  table.add("save_user_workflows", CommandKind::kSync, {"workflows"},
            [st](const std::vector<core::Workflow>& workflows) { return save_user_workflows(*st, workflows); });
  table.add("save_markdown_export", CommandKind::kSync, {"filename", "content"},
            [folders](const std::string& filename, const std::string& content) {
              return save_markdown_export(folders, filename, content);
            });
  table.add("reveal_in_folder", CommandKind::kSync, {"path"},
            [folders, op = &opener](const std::string& path) { return reveal_in_folder(folders, *op, path); });
}

std::unique_ptr<WorkflowsSubsystem> make_workflows_subsystem(const app::Wiring& wiring) {
  return std::make_unique<WorkflowsSubsystem>(wiring);
}

}  // namespace twk::workflows
