#include "workflows/execute_flow.h"

#include <utility>

#include "base/strings.h"
#include "capture/clipboard_ops.h"
#include "capture/input_focus.h"
#include "core/log.h"
#include "core/notifications.h"

namespace twk::workflows {
namespace {

// The source: the handed-in text trimmed, else the capture untrimmed.
Result<std::string> settle_source(const FlowDeps& deps, const std::optional<std::string>& text) {
  if (text && !trim(*text).empty()) return std::string(trim(*text));
  if (!deps.capture_selection) return std::string();
  auto captured = deps.runner.requests.run(deps.capture_selection).get();
  if (!captured.ok()) return fail(std::string(kTaskFailedPrefix) + captured.error());
  return std::move(captured).value();
}

void show_results_window(const FlowDeps& deps, bool exists) {
  if (exists) {
    core::write_log_line("[window] workflow-results already open; focusing");
    if (deps.window.focus_existing) deps.window.focus_existing();
    return;
  }
  if (!deps.window.build) return;
  if (auto built = deps.window.build(); !built) {
    // The run goes on without the window: the pages that are open still
    // receive its events.
    core::emit_show_toast(deps.runner.events, "error", kResultsWindowToastTitle, built.error());
  }
}

}  // namespace

std::string capture_workflow_source(const capture::CaptureServices& services) {
  capture::refocus_source_window(services);
  services.clock.sleep_for(kCaptureRefocusSettle);
  return capture::copy_selection_from_foreground(services, true).text;
}

Status execute_workflow_flow(const FlowDeps& deps, const std::string& workflow_id,
                             const std::optional<std::string>& text) {
  auto source = settle_source(deps, text);
  if (!source.ok()) return fail(source.error());
  if (trim(*source).empty()) {
    core::write_log_line("[workflow] no text captured");
    if (deps.report_no_text) deps.report_no_text();
    return fail(std::string(kNoTextCaptured));
  }
  core::write_log_line("[workflow] opening results window, " + std::to_string(source->size()) + "ch");

  const bool exists = deps.window.exists && deps.window.exists();
  std::optional<ResultsReadySlot::Receiver> receiver;
  if (!exists) receiver = deps.ready.arm(deps.clock);
  show_results_window(deps, exists);
  if (receiver) {
    const bool ready = wait_for_results_page(*receiver) == Readiness::kReady;
    core::write_log_line(std::string("[workflow] results window ready=") + (ready ? "true" : "false"));
    deps.ready.clear(*receiver);
  }

  RunOutcome outcome = run_workflow_steps(deps.runner, workflow_id, *source);
  if (outcome.run.ok()) {
    const WorkflowRun& run = *outcome.run;
    if (deps.usage) deps.usage("action_used", Json{{"mode", run.workflow_name}, {"surface", "workflow"}});
    deps.runner.events.emit("workflow-result", workflow_run_json(run));
    return {};
  }
  const std::string& message = outcome.run.error();
  // A failed step after earlier ones was already shown as a partial error.
  const bool shown = outcome.partial_error_sent && message.rfind("Step ", 0) == 0;
  if (!shown) {
    OrderedJson payload = OrderedJson::object();
    payload["message"] = message;
    deps.runner.events.emit("workflow-error", payload);
  }
  return fail(message);
}

void start_workflow(platform::WorkerPool& tasks, const FlowDeps& deps, std::string workflow_id,
                    std::optional<std::string> text) {
  (void)tasks.submit(
      [&deps, id = std::move(workflow_id), text = std::move(text)] { (void)execute_workflow_flow(deps, id, text); });
}

}  // namespace twk::workflows
