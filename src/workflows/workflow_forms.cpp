#include "workflows/workflow_forms.h"

#include <array>

namespace twk::workflows {
namespace {

constexpr std::array<std::string_view, 3> kSourceNames = {"original_text", "previous_step", "combined"};

OrderedJson optional_string(const std::optional<std::string>& s) { return s ? OrderedJson(*s) : OrderedJson(nullptr); }

Result<core::InputSource> source_named(std::string_view name) {
  for (std::size_t i = 0; i < kSourceNames.size(); ++i) {
    if (kSourceNames[i] == name) return static_cast<core::InputSource>(i);
  }
  return fail("unknown variant `" + std::string(name) +
              "`, expected one of `original_text`, `previous_step`, `combined`");
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

OrderedJson workflow_step_to_json(const core::WorkflowStep& step) {
  OrderedJson o = OrderedJson::object();
  o["mode"] = step.mode;
  o["custom_prompt"] = optional_string(step.custom_prompt);
  o["input_source"] = std::string(input_source_name(step.input_source));
  o["output_label"] = step.output_label;
  return o;
}

OrderedJson workflow_to_json(const core::Workflow& w) {
  OrderedJson o = OrderedJson::object();
  o["id"] = w.id;
  o["name"] = w.name;
  o["icon"] = w.icon;
  o["description"] = w.description;
  o["hotkey"] = optional_string(w.hotkey);
  o["steps"] = json_array(w.steps, workflow_step_to_json);
  return o;
}

OrderedJson workflow_step_result_to_json(const core::WorkflowStepResult& r) { return core::commands::to_reply(r); }

std::string compact_text(const OrderedJson& value) { return dump_compact(value); }
std::string pretty_text(const OrderedJson& value) { return dump_pretty(value); }

std::string workflows_to_pretty_json(const std::vector<core::Workflow>& workflows) {
  return pretty_text(json_array(workflows, workflow_to_json));
}

std::string workflow_step_result_reply(const core::WorkflowStepResult& result) {
  return compact_text(workflow_step_result_to_json(result));
}

std::string_view input_source_name(core::InputSource source) { return kSourceNames[static_cast<std::size_t>(source)]; }

Result<core::InputSource> input_source_from_json(const Json& v) {
  if (v.is_string()) return source_named(v.get_ref<const std::string&>());
  if (v.is_object()) {
    if (v.size() != 1) return fail("invalid value: map, expected map with a single key");
    const auto it = v.begin();
    auto source = source_named(it.key());
    if (!source) return source;
    if (!it.value().is_null()) return fail(core::commands::invalid_type(it.value(), "unit variant"));
    return source;
  }
  return fail(core::commands::invalid_type(v, "string or map"));
}

Result<core::InputSource> input_source_from_text(std::string_view text) {
  // Where the value starts, as the reader counts lines and columns.
  std::size_t i = 0;
  std::size_t line = 1;
  std::size_t column = 0;
  while (i < text.size() && is_json_space(text[i])) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
    ++i;
  }
  if (i == text.size() || (text[i] != '"' && text[i] != '{')) {
    return fail("expected value at line " + std::to_string(line) + " column " + std::to_string(column + 1));
  }
  auto v = parse_json(text);
  if (!v) return fail("the text is not one JSON value");
  return input_source_from_json(*v);
}

}  // namespace twk::workflows
