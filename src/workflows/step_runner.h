// The step runner: one workflow on one source text, one AI request per step,
// strictly one after another. Every stage goes to the pages as an event
// ("workflow-started", "workflow-progress", "workflow-step-complete",
// "workflow-partial-error", "credits-update"), all told apart by the run's
// id, and the finished list of step results is handed back.
//
// Events carry each step's text once (its step-complete event); only the
// single partial error and the caller's final result repeat the results, so
// what a run sends grows linearly with its steps. The source text goes into
// "workflow-started" only up to 50,000 bytes.
//
// Cancelling is cooperative: the flag is read before each step and after
// each request returns; a request under way is let finish and its answer
// dropped. The AppState lock is taken for short copies only, never across a
// request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/cloud_ai.h"
#include "base/json.h"
#include "base/result.h"
#include "core/events.h"
#include "core/state/app_state.h"
#include "core/state/records.h"
#include "platform/worker_pool.h"

namespace twk::workflows {

inline constexpr std::size_t kSourcePreviewChars = 100;
inline constexpr std::size_t kMaxSourceTextInEvent = 50000;  // bytes

inline constexpr std::string_view kNotLoggedIn = "Not logged in";
inline constexpr std::string_view kWorkflowCancelled = "Workflow cancelled";
inline constexpr std::string_view kWorkflowCancelledMessage = "Workflow cancelled.";
inline constexpr std::string_view kTaskFailedPrefix = "Task failed: ";

// One AI request, blocking.
using AiCall = std::function<ai::AiResponse(const ai::AiRequest&)>;

struct RunnerDeps {
  core::SharedState& state;
  core::EventSink& events;
  // Where each step's request waits (the blocking service-call pool).
  platform::WorkerPool& requests;
  // The request itself; unset: ai::run_ai_action_request.
  AiCall request;
};

struct WorkflowRun {
  std::string workflow_id;
  std::string workflow_name;
  std::vector<core::WorkflowStepResult> steps;
};

// {"workflow_id", "workflow_name", "steps"}.
OrderedJson workflow_run_json(const WorkflowRun& run);

struct RunOutcome {
  Result<WorkflowRun> run;
  // The failure was already shown as "workflow-partial-error".
  bool partial_error_sent = false;
};

// "Workflow '{id}' not found".
std::string workflow_not_found(std::string_view id);
// The first 100 characters, and "…" when there were more.
std::string source_preview(std::string_view source);

// The copies a step request is made from, taken under one lock.
struct RequestSettings {
  core::RequestContext context;
  std::string default_language;
};
// The first workflow with exactly this id, with the request settings.
std::optional<std::pair<core::Workflow, RequestSettings>> find_workflow_for_run(core::SharedState& state,
                                                                                std::string_view id);
// The request of one step: settings, the prompt's text and mode, the
// language (translate only: the trimmed default language, else "English")
// and the custom flag.
ai::AiRequest step_request(const RequestSettings& settings, const core::WorkflowStep& step, std::string_view input);
// One request on the pool; a lost worker gives "Task failed: {description}"
// as an error.
Result<ai::AiResponse> run_step_request(const RunnerDeps& deps, ai::AiRequest request);

// run_workflow_steps: the whole run. Error texts: "Workflow '{id}' not
// found", "Not logged in", "Workflow cancelled", "Step {n} failed: {error}",
// "Task failed: {description}".
RunOutcome run_workflow_steps(const RunnerDeps& deps, const std::string& workflow_id, const std::string& source);

}  // namespace twk::workflows
