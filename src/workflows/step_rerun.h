// Running one step of a finished run again, from what the results page holds
// of that run: its source text and the results of the steps before. The
// step's input is rebuilt from them, one request is made, and the new result
// goes to the pages with run id 0 (no run has it) and back as the reply. A
// rerun takes no run id, ignores the cancel flag and leaves the stored
// source text alone; its only lasting effect is a new credit balance.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/state/records.h"
#include "workflows/step_runner.h"

namespace twk::workflows {

// "Step index {n} out of range".
std::string step_index_out_of_range(std::uint64_t index);

// rerun_workflow_step. Errors: "Workflow '{id}' not found", "Step index {n}
// out of range", "Task failed: {description}", or the AI client's own text
// unchanged (no event then).
Result<core::WorkflowStepResult> rerun_workflow_step(const RunnerDeps& deps, const std::string& workflow_id,
                                                     std::uint64_t step_index,
                                                     const std::optional<std::string>& original_text,
                                                     const std::vector<core::WorkflowStepResult>& prior_outputs);

}  // namespace twk::workflows
