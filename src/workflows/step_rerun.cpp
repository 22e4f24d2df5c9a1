#include "workflows/step_rerun.h"

#include "base/strings.h"
#include "workflows/builtin_workflows.h"
#include "workflows/run_state.h"
#include "workflows/workflow_store.h"

namespace twk::workflows {

std::string step_index_out_of_range(std::uint64_t index) {
  return "Step index " + std::to_string(index) + " out of range";
}

Result<core::WorkflowStepResult> rerun_workflow_step(const RunnerDeps& deps, const std::string& workflow_id,
                                                     std::uint64_t step_index,
                                                     const std::optional<std::string>& original_text,
                                                     const std::vector<core::WorkflowStepResult>& prior_outputs) {
  reload_workflows(deps.state);
  std::string source = original_text && !trim(*original_text).empty()
                           ? *original_text
                           : deps.state.with([](const core::AppState& s) { return s.workflow_source_text; });
  auto found = find_workflow_for_run(deps.state, workflow_id);
  if (!found) return fail(workflow_not_found(workflow_id));
  const core::Workflow& wf = found->first;
  if (step_index >= wf.steps.size()) return fail(step_index_out_of_range(step_index));
  const core::WorkflowStep& step = wf.steps[step_index];

  // The output of the step before as the page holds it; the source when the
  // page holds none (and always for the first step).
  std::string_view previous = source;
  for (const auto& prior : prior_outputs) {
    if (step_index > 0 && prior.step_index == step_index - 1) {
      previous = prior.text;
      break;
    }
  }
  auto answer = run_step_request(deps, step_request(found->second, step, step_input(step, source, previous)));
  if (!answer.ok()) return fail(answer.error());
  if (answer->error) return fail(std::move(*answer->error));
  if (answer->credits_remaining) update_credits(deps.state, deps.events, *answer->credits_remaining);
  core::WorkflowStepResult result{step.output_label, answer->result.value_or(std::string()), step_index};
  emit_workflow_step_complete(deps.events, 0, result);
  return result;
}

}  // namespace twk::workflows
