// JSON forms of the workflow records that travel as JSON text: workflows
// with their steps, step results and workflow run results, and the reading
// of a workflow step's input source. Keys are written in declaration order
// (never sorted), an absent optional string as null; non-ASCII text is
// written as it is.
//
// A workflow run result is written from any type with the named members.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "core/commands/args.h"
#include "core/state/records.h"

namespace twk::workflows {

// --- writers: one value each, as an OrderedJson (the reply form) ---

OrderedJson workflow_step_to_json(const core::WorkflowStep& step);
OrderedJson workflow_to_json(const core::Workflow& workflow);
// The record's declared form (core/state/records.h).
OrderedJson workflow_step_result_to_json(const core::WorkflowStepResult& result);

// Any record with workflow_id, workflow_name and a sequence of
// WorkflowStepResult `steps`, in the order of the run's result list.
template <class RunResult>
OrderedJson workflow_run_result_to_json(const RunResult& r) {
  OrderedJson o = OrderedJson::object();
  o["workflow_id"] = r.workflow_id;
  o["workflow_name"] = r.workflow_name;
  OrderedJson steps = OrderedJson::array();
  for (const auto& s : r.steps) steps.push_back(workflow_step_result_to_json(s));
  o["steps"] = std::move(steps);
  return o;
}

// An array of values made by `to_json` for each element.
template <class T, class ToJson>
OrderedJson json_array(const std::vector<T>& items, ToJson to_json) {
  OrderedJson a = OrderedJson::array();
  for (const auto& item : items) a.push_back(to_json(item));
  return a;
}

// --- texts ---

// Compact: no white space between tokens ([] for an empty array).
std::string compact_text(const OrderedJson& value);
// Pretty: two spaces per level, one key or element per line, a space after
// each colon, closing brackets on their own lines, [] for an empty array.
std::string pretty_text(const OrderedJson& value);

// The user workflow file: the list in the pretty form.
std::string workflows_to_pretty_json(const std::vector<core::Workflow>& workflows);
// The reply of `rerun_workflow_step`.
std::string workflow_step_result_reply(const core::WorkflowStepResult& result);

// --- the input source of a workflow step ---

// "original_text", "previous_step", "combined".
std::string_view input_source_name(core::InputSource source);

// Accepts one of the three names as a string (exactly, case included), or
// an object whose single key is one of them with the value null.
// Faults: "unknown variant `{}`, expected one of `original_text`,
// `previous_step`, `combined`"; "invalid value: map, expected map with a
// single key"; for other values "invalid type: {found}, expected string or map".
Result<core::InputSource> input_source_from_json(const Json& value);
// The same from JSON text; a value that is neither a string nor an object
// gives the reader's syntax error "expected value at line {} column {}".
Result<core::InputSource> input_source_from_text(std::string_view text);

}  // namespace twk::workflows

namespace twk::core::commands {

// Lets a step record (RecordTraits<WorkflowStep>) read its input source.
template <>
struct ArgType<core::InputSource> {
  static std::string wanted() { return "string or map"; }
  static bool read(const Json& v, core::InputSource& out, std::string& err) {
    auto r = workflows::input_source_from_json(v);
    if (!r) {
      err = r.error();
      return false;
    }
    out = *r;
    return true;
  }
};

}  // namespace twk::core::commands
