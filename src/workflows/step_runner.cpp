#include "workflows/step_runner.h"

#include <utility>

#include "base/strings.h"
#include "base/utf8.h"
#include "workflows/builtin_workflows.h"
#include "workflows/run_state.h"
#include "workflows/workflow_forms.h"
#include "workflows/workflow_json.h"
#include "workflows/workflow_store.h"

namespace twk::workflows {
namespace {

constexpr std::string_view kPreviewEllipsis = "\xE2\x80\xA6";  // …
constexpr std::string_view kDefaultTargetLanguage = "English";

void emit_started(core::EventSink& events, std::uint64_t run_id, const core::Workflow& wf, const std::string& source) {
  OrderedJson labels = OrderedJson::array();
  for (const auto& step : wf.steps) labels.push_back(step.output_label);
  OrderedJson p = OrderedJson::object();
  p["run_id"] = run_id;
  p["workflow_id"] = wf.id;
  p["workflow_name"] = wf.name;
  p["total_steps"] = wf.steps.size();
  p["source_chars"] = source.size();
  p["source_preview"] = source_preview(source);
  p["source_text"] = source.size() <= kMaxSourceTextInEvent ? source : std::string();
  p["steps"] = std::move(labels);
  events.emit("workflow-started", p);
}

void emit_progress(core::EventSink& events, std::uint64_t run_id, std::size_t step, std::size_t total,
                   const std::string& label) {
  OrderedJson p = OrderedJson::object();
  p["run_id"] = run_id;
  p["step"] = step;
  p["total"] = total;
  p["label"] = label;
  events.emit("workflow-progress", p);
}

void emit_partial_error(core::EventSink& events, std::string_view message, std::size_t failed_step,
                        const std::vector<core::WorkflowStepResult>& results) {
  OrderedJson p = OrderedJson::object();
  p["message"] = message;
  p["failed_step"] = failed_step;
  p["steps"] = OrderedJson(build_step_results_json(results));
  events.emit("workflow-partial-error", p);
}

RunOutcome failed(std::string message, bool partial_error_sent = false) {
  return RunOutcome{fail(std::move(message)), partial_error_sent};
}

}  // namespace

OrderedJson workflow_run_json(const WorkflowRun& run) { return workflow_run_result_to_json(run); }

std::string workflow_not_found(std::string_view id) { return "Workflow '" + std::string(id) + "' not found"; }

std::string source_preview(std::string_view source) {
  std::string preview(utf8::first_chars(source, kSourcePreviewChars));
  if (preview.size() < source.size()) preview += kPreviewEllipsis;
  return preview;
}

std::optional<std::pair<core::Workflow, RequestSettings>> find_workflow_for_run(core::SharedState& state,
                                                                                std::string_view id) {
  return state.with([id](const core::AppState& s) -> std::optional<std::pair<core::Workflow, RequestSettings>> {
    for (const auto& wf : s.workflows) {
      if (wf.id == id) {
        return std::make_pair(
            wf, RequestSettings{core::RequestContext{s.auth_token, s.byok_settings(), s.http}, s.default_language});
      }
    }
    return std::nullopt;
  });
}

ai::AiRequest step_request(const RequestSettings& settings, const core::WorkflowStep& step, std::string_view input) {
  StepPrompt prompt = build_step_prompt(step, input);
  ai::AiRequest request = ai::request_with_credentials(settings.context);
  if (prompt.mode == "translate") {
    const std::string_view language = trim(settings.default_language);
    request.language = std::string(language.empty() ? kDefaultTargetLanguage : language);
  }
  request.text = std::move(prompt.text);
  request.mode = std::move(prompt.mode);
  request.custom_prompt = prompt.is_custom;
  return request;
}

Result<ai::AiResponse> run_step_request(const RunnerDeps& deps, ai::AiRequest request) {
  AiCall call = deps.request ? deps.request : AiCall(&ai::run_ai_action_request);
  auto done = deps.requests.run([call = std::move(call), request = std::move(request)] { return call(request); }).get();
  if (!done.ok()) return fail(std::string(kTaskFailedPrefix) + done.error());
  return std::move(done).value();
}

RunOutcome run_workflow_steps(const RunnerDeps& deps, const std::string& workflow_id, const std::string& source) {
  const std::uint64_t run_id = begin_workflow_run(deps.state);
  deps.state.with([&source](core::AppState& s) { s.workflow_source_text = source; });
  reload_workflows(deps.state);
  auto found = find_workflow_for_run(deps.state, workflow_id);
  if (!found) return failed(workflow_not_found(workflow_id));
  const core::Workflow& wf = found->first;
  const RequestSettings& settings = found->second;

  const core::ByokSettings& byok = settings.context.byok;
  if (!ai::uses_own_key(byok.enabled, byok.provider, byok.api_key, byok.base_url) &&
      settings.context.auth_token.empty()) {
    return failed(std::string(kNotLoggedIn));
  }

  emit_started(deps.events, run_id, wf, source);

  const std::size_t total = wf.steps.size();
  std::string previous = source;
  std::vector<core::WorkflowStepResult> results;
  results.reserve(total);
  for (std::size_t i = 0; i < total; ++i) {
    const core::WorkflowStep& step = wf.steps[i];
    if (workflow_run_cancelled(deps.state, run_id)) {
      const bool sent = !results.empty();
      if (sent) emit_partial_error(deps.events, kWorkflowCancelledMessage, i + 1, results);
      return failed(std::string(kWorkflowCancelled), sent);
    }
    emit_progress(deps.events, run_id, i + 1, total, step.output_label);

    auto answer = run_step_request(deps, step_request(settings, step, step_input(step, source, previous)));
    if (!answer.ok()) return failed(answer.error());
    if (workflow_run_cancelled(deps.state, run_id)) {
      // The answer of this step, and its balance, are dropped.
      emit_partial_error(deps.events, kWorkflowCancelledMessage, i + 1, results);
      return failed(std::string(kWorkflowCancelled), true);
    }
    if (answer->credits_remaining) update_credits(deps.state, deps.events, *answer->credits_remaining);
    if (answer->error) {
      std::string message = "Step " + std::to_string(i + 1) + " failed: " + *answer->error;
      const bool sent = !results.empty();
      if (sent) emit_partial_error(deps.events, message, i + 1, results);
      return failed(std::move(message), sent);
    }
    core::WorkflowStepResult result{step.output_label, answer->result.value_or(std::string()), i};
    emit_workflow_step_complete(deps.events, run_id, result);
    previous = result.text;
    results.push_back(std::move(result));
  }
  return RunOutcome{WorkflowRun{wf.id, wf.name, std::move(results)}, false};
}

}  // namespace twk::workflows
