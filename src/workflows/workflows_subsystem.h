// Workflows as a subsystem: the workflow list read at start-up, the commands
// of the list, the user file and the Markdown export, and the runs: the
// step runner, the execute flow with the results window, cancel, readiness,
// step rerun and the service list.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "actions/report.h"
#include "capture/capture_services.h"
#include "core/subsystem.h"
#include "windows/window_env.h"
#include "workflows/execute_flow.h"
#include "workflows/run_state.h"
#include "workflows/service_list.h"

namespace twk::workflows {

// What the runs take from the subsystems below. Without pages (no host) the
// windows and the action-error report are absent: the flow then opens no
// window and reports no-text through its reply only.
struct WorkflowsNeeds {
  const capture::CaptureServices* capture = nullptr;
  // The AI clients' pool of blocking service calls; unset: a pool of our own.
  platform::WorkerPool* service_calls = nullptr;
  std::function<void(std::string_view event, Json properties)> usage;
  windows::WindowEnv* windows = nullptr;
  const actions::ActionContext* action_errors = nullptr;
};

// Starts a workflow run through the execute flow and returns at once; no
// text: the selection of the application in front is captured.
using WorkflowStarter = std::function<void(std::string workflow_id, std::optional<std::string> text)>;

class WorkflowsSubsystem final : public core::Subsystem {
 public:
  WorkflowsSubsystem(const core::Wiring& wiring, WorkflowsNeeds needs);
  ~WorkflowsSubsystem() override;

  std::string_view name() const override { return "workflows"; }
  void load_settings(core::StartupHooks& hooks) override;
  void register_commands(core::commands::CommandTable& table) override;

  // For the launcher's "wf_" actions (after its own 400 ms pause) and a
  // workflow's global shortcut (text nullopt). Valid for the subsystem's
  // life; the flow reaches the pages only once the host exists.
  WorkflowStarter execute_workflow();

 private:
  struct Runs;
  Runs& runs();

  core::Wiring w_;
  WorkflowsNeeds needs_;
  std::unique_ptr<Runs> runs_;
};

std::unique_ptr<WorkflowsSubsystem> make_workflows_subsystem(const core::Wiring& wiring, WorkflowsNeeds needs = {});

// The commands of the list, the file and the export alone, for a table
// without the rest of the program. The export folder comes from `folders`
// (nullptr: there is none).
void register_workflow_commands(core::commands::CommandTable& table, core::SharedState& state,
                                const platform::KnownFolders* folders, platform::Opener& opener);

// The run commands: run_workflow, execute_workflow, cancel_workflow,
// workflow_results_ready, rerun_workflow_step, fetch_workflows. `flow` and
// `list` must outlive the table.
void register_workflow_run_commands(core::commands::CommandTable& table, const FlowDeps& flow,
                                    const ServiceListDeps& list);

}  // namespace twk::workflows
