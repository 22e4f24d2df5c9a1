#include "workflows/workflows_subsystem.h"

#include <string>
#include <vector>

#include "actions/errors.h"
#include "windows/workflow_results_window.h"
#include "workflows/markdown_export.h"
#include "workflows/step_rerun.h"
#include "workflows/workflow_forms.h"
#include "workflows/workflow_json.h"
#include "workflows/workflow_store.h"

namespace twk::workflows {

using core::commands::CommandKind;

namespace {

constexpr std::size_t kOwnRequestThreads = 4;

}  // namespace

struct WorkflowsSubsystem::Runs {
  // Events before the host exists, or in a program without pages, go nowhere.
  class NoPages final : public core::EventSink {
   public:
    void emit(std::string_view, const OrderedJson&) override {}
    void emit_to(std::string_view, std::string_view, const OrderedJson&) override {}
  };

  // Forwards to the pages' sink once the host has made it; the run events
  // are also kept for a results page that comes late.
  class LateSink final : public core::EventSink {
   public:
    LateSink(const core::Runtime& rt, ResultsReadySlot& ready) : rt_(rt), ready_(ready) {}
    void emit(std::string_view event, const OrderedJson& payload) override {
      ready_.record(event, payload);
      sink().emit(event, payload);
    }
    void emit_to(std::string_view label, std::string_view event, const OrderedJson& payload) override {
      sink().emit_to(label, event, payload);
    }

   private:
    core::EventSink& sink() { return rt_.events != nullptr ? *rt_.events : none_; }
    const core::Runtime& rt_;
    ResultsReadySlot& ready_;
    NoPages none_;
  };

  Runs(const core::Wiring& w, const WorkflowsNeeds& needs)
      : events(w.rt, ready),
        own_requests(w.rt.threads, "workflow-requests", kOwnRequestThreads),
        flow{RunnerDeps{w.state, events, needs.service_calls != nullptr ? *needs.service_calls : own_requests, {}},
             w.rt.clock,
             ready,
             {},
             {},
             {},
             needs.usage},
        list{w.state, events, w.rt.clock, flow.runner.requests},
        tasks(w.rt.tasks) {
    if (needs.capture != nullptr) {
      flow.capture_selection = [c = needs.capture] { return capture_workflow_source(*c); };
    }
    if (needs.windows != nullptr) {
      windows::WindowEnv* env = needs.windows;
      flow.window.exists = [env] { return windows::workflow_results_window_exists(*env); };
      flow.window.focus_existing = [env] { windows::focus_workflow_results_window(*env); };
      flow.window.build = [env] { return windows::build_workflow_results_window(*env); };
    }
    if (needs.action_errors != nullptr) {
      flow.report_no_text = [a = needs.action_errors] {
        actions::report_action_error(*a, actions::ActionError::no_text());
      };
    }
  }
  ~Runs() { own_requests.stop(); }

  ResultsReadySlot ready;
  LateSink events;
  platform::WorkerPool own_requests;
  FlowDeps flow;
  ServiceListDeps list;
  platform::WorkerPool& tasks;
};

WorkflowsSubsystem::WorkflowsSubsystem(const core::Wiring& wiring, WorkflowsNeeds needs)
    : w_(wiring), needs_(std::move(needs)) {}

WorkflowsSubsystem::~WorkflowsSubsystem() = default;

void WorkflowsSubsystem::required_hooks(core::RequiredHooks& hooks) const {
  hooks.add("workflows.capture", needs_.capture);
  if (w_.events() != nullptr) hooks.add("workflows.usage", needs_.usage);
  if (w_.host == nullptr) return;
  hooks.add("workflows.windows", needs_.windows);
  hooks.add("workflows.action_errors", needs_.action_errors);
}

WorkflowsSubsystem::Runs& WorkflowsSubsystem::runs() {
  if (!runs_) runs_ = std::make_unique<Runs>(w_, needs_);
  return *runs_;
}

void WorkflowsSubsystem::load_settings(core::StartupHooks& hooks) {
  hooks.loaders.workflows = [] { return load_workflows(); };
}

void WorkflowsSubsystem::register_commands(core::commands::CommandTable& table) {
  register_workflow_commands(table, w_.state, w_.rt.folders, w_.rt.opener);
  register_workflow_run_commands(table, runs().flow, runs().list);
}

WorkflowStarter WorkflowsSubsystem::execute_workflow() {
  Runs* r = &runs();
  return [r](std::string workflow_id, std::optional<std::string> text) {
    start_workflow(r->tasks, r->flow, std::move(workflow_id), std::move(text));
  };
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

void register_workflow_run_commands(core::commands::CommandTable& table, const FlowDeps& flow,
                                    const ServiceListDeps& list) {
  const FlowDeps* f = &flow;
  const ServiceListDeps* l = &list;
  table.add("cancel_workflow", CommandKind::kSync, {}, [f]() { cancel_workflow(f->runner.state, f->runner.events); });
  // The reply is the newest run so far: a page that comes after the run
  // stopped waiting for it draws what it missed.
  table.add("workflow_results_ready", CommandKind::kSync, {}, [f]() {
    f->ready.signal_ready();
    return f->ready.run_so_far();
  });
  table.add("run_workflow", CommandKind::kAsync, {"workflowId", "text"},
            [f](const std::string& id, const std::string& text) -> Result<OrderedJson> {
              RunOutcome outcome = run_workflow_steps(f->runner, id, text);
              if (!outcome.run.ok()) return fail(outcome.run.error());
              return workflow_run_json(*outcome.run);
            });
  table.add("execute_workflow", CommandKind::kAsync, {"workflowId", "text"},
            [f](const std::string& id, const std::optional<std::string>& text) {
              return execute_workflow_flow(*f, id, text);
            });
  table.add("rerun_workflow_step", CommandKind::kAsync, {"workflowId", "stepIndex", "originalText", "priorOutputs"},
            [f](const std::string& id, std::uint64_t step_index, const std::optional<std::string>& original,
                const std::vector<core::WorkflowStepResult>& prior) -> Result<OrderedJson> {
              auto result = rerun_workflow_step(f->runner, id, step_index, original, prior);
              if (!result.ok()) return fail(result.error());
              return workflow_step_result_to_json(*result);
            });
  table.add("fetch_workflows", CommandKind::kAsync, {"force"}, [l](bool force) { return fetch_workflows(*l, force); });
}

std::unique_ptr<WorkflowsSubsystem> make_workflows_subsystem(const core::Wiring& wiring, WorkflowsNeeds needs) {
  return std::make_unique<WorkflowsSubsystem>(wiring, std::move(needs));
}

}  // namespace twk::workflows
