// Reading workflows and step results from JSON, and the step-results array
// of the run events. The writers of the records are the shared JSON forms
// (workflows/workflow_forms.h): keys in declaration order, every field written.
//
// Records are read leniently: an object by its field names (unknown keys
// skipped, whatever their value), or an array of its field values in
// declaration order with exactly as many elements as the record has fields.
// `description` may be absent (empty text); `hotkey` and `custom_prompt`
// may be absent or null (none); every other field is required and null is
// refused. One bad record fails the whole list, with no partial result.
//
// The readers differ in one point: a parsed JSON value has already kept only
// the last of a repeated key, while the text reader sees every key and
// refuses a field named twice in one record ("duplicate field `name`").
#pragma once

#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "core/commands/args.h"
#include "core/state/records.h"

namespace twk::workflows {

using core::InputSource;
using core::Workflow;
using core::WorkflowStep;
using core::WorkflowStepResult;

// The user file's text: one JSON array of workflows, nothing before or
// after it (a byte-order mark included).
Result<std::vector<Workflow>> workflows_from_text(std::string_view text);
// A parsed value: the `workflows` argument of a save, the service's list.
Result<std::vector<Workflow>> workflows_from_json(const Json& value);
Result<Workflow> workflow_from_json(const Json& value);
Result<WorkflowStep> workflow_step_from_json(const Json& value);
// The `priorOutputs` argument of a rerun.
Result<std::vector<WorkflowStepResult>> step_results_from_json(const Json& value);

// One object per result, in list order, with the keys label, step_index and
// text (sorted, as every JSON object value of the events).
Json build_step_results_json(const std::vector<WorkflowStepResult>& results);

// The list as the user file holds it (indented, no final newline) and as a
// command reply (compact), written straight into one string: the same bytes
// as dump_pretty and dump_compact of the OrderedJson form below (the shared
// record writers of workflows/workflow_forms.h).
std::string workflows_file_text(const std::vector<Workflow>& workflows);
std::string workflows_reply_text(const std::vector<Workflow>& workflows);
// The list as a reply value, for the command table.
OrderedJson workflows_reply(const std::vector<Workflow>& workflows);

}  // namespace twk::workflows

namespace twk::core::commands {

// Command arguments of these types are read by the workflow readers.
template <>
struct ArgType<core::Workflow> : ReadWith<core::Workflow, &workflows::workflow_from_json> {
  static std::string wanted() { return "struct Workflow"; }
};
template <>
struct ArgType<core::WorkflowStep> : ReadWith<core::WorkflowStep, &workflows::workflow_step_from_json> {
  static std::string wanted() { return "struct WorkflowStep"; }
};

}  // namespace twk::core::commands
