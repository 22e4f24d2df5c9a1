#include "workflows/workflow_forms.h"

#include <gtest/gtest.h>

namespace twk::workflows {
namespace {

using core::InputSource;

core::Workflow sample_workflow() {
  core::Workflow w;
  w.id = "wf1";
  w.name = "Polish";
  w.icon = "✨";
  w.description = "Fix, then shorten";
  w.steps.push_back({"fix", std::nullopt, InputSource::kOriginalText, "Fixed"});
  w.steps.push_back({"custom", "Say \"hi\"\n", InputSource::kCombined, "Both"});
  return w;
}

TEST(WorkflowForms, WorkflowsInBothForms) {
  core::Workflow w = sample_workflow();
  EXPECT_EQ(compact_text(workflow_to_json(w)),
            R"({"id":"wf1","name":"Polish","icon":"✨","description":"Fix, then shorten","hotkey":null,"steps":[)"
            R"({"mode":"fix","custom_prompt":null,"input_source":"original_text","output_label":"Fixed"},)"
            R"({"mode":"custom","custom_prompt":"Say \"hi\"\n","input_source":"combined","output_label":"Both"}]})");
  core::Workflow empty;
  empty.id = "e";
  empty.hotkey = "Ctrl+Alt+1";
  EXPECT_EQ(compact_text(workflow_to_json(empty)),
            R"({"id":"e","name":"","icon":"","description":"","hotkey":"Ctrl+Alt+1","steps":[]})");
  EXPECT_EQ(workflows_to_pretty_json({empty}),
            "[\n  {\n    \"id\": \"e\",\n    \"name\": \"\",\n    \"icon\": \"\",\n    \"description\": \"\",\n"
            "    \"hotkey\": \"Ctrl+Alt+1\",\n    \"steps\": []\n  }\n]");
  // The two forms hold the same keys and values.
  const auto pretty = workflows_to_pretty_json({w, empty});
  EXPECT_EQ(dump_compact(*parse_ordered_json(pretty)),
            compact_text(json_array(std::vector<core::Workflow>{w, empty}, workflow_to_json)));
  EXPECT_EQ(workflows_to_pretty_json({}), "[]");
}

TEST(WorkflowForms, ResultsAndItems) {
  EXPECT_EQ(workflow_step_result_reply({"Fixed", "text", 3}), R"({"label":"Fixed","text":"text","step_index":3})");
  struct RunResult {
    std::string workflow_id = "wf1";
    std::string workflow_name = "Polish";
    std::vector<core::WorkflowStepResult> steps = {{"A", "a", 0}, {"B", "b", 1}};
  };
  EXPECT_EQ(compact_text(workflow_run_result_to_json(RunResult{})),
            R"({"workflow_id":"wf1","workflow_name":"Polish","steps":[{"label":"A","text":"a","step_index":0},)"
            R"({"label":"B","text":"b","step_index":1}]})");

  core::ClipboardItem item;
  item.id = 18446744073709551615u;
  item.text = "hello";
  item.timestamp = 1735689600000;
  item.preview = "hello";
  const auto item_form = [](const core::ClipboardItem& c) { return core::commands::to_reply(c); };
  EXPECT_EQ(compact_text(json_array(std::vector<core::ClipboardItem>{item}, item_form)),
            R"([{"id":18446744073709551615,"text":"hello","timestamp":1735689600000,"source_app":null,)"
            R"("pinned":false,"preview":"hello","kind":"text","image_path":null,"thumb":null}])");
}

TEST(WorkflowForms, InputSourceReader) {
  struct Case {
    const char* json;
    std::optional<InputSource> want;
    const char* error;
  } cases[] = {
      {R"("original_text")", InputSource::kOriginalText, ""},
      {R"("previous_step")", InputSource::kPreviousStep, ""},
      {R"({"combined":null})", InputSource::kCombined, ""},
      {R"("Combined")", std::nullopt,
       "unknown variant `Combined`, expected one of `original_text`, `previous_step`, `combined`"},
      {R"("previous step")", std::nullopt,
       "unknown variant `previous step`, expected one of `original_text`, `previous_step`, `combined`"},
      {R"({"combined":null,"original_text":null})", std::nullopt, "invalid value: map, expected map with a single key"},
      {R"({})", std::nullopt, "invalid value: map, expected map with a single key"},
      {R"({"combined":1})", std::nullopt, "invalid type: integer `1`, expected unit variant"},
      {R"(5)", std::nullopt, "invalid type: integer `5`, expected string or map"},
      {R"(null)", std::nullopt, "invalid type: null, expected string or map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = input_source_from_json(*parse_json(c.json));
    if (c.want) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, *c.want);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    }
  }
  EXPECT_EQ(*input_source_from_text(" \"combined\" "), InputSource::kCombined);
  EXPECT_EQ(input_source_from_text("\n  5").error(), "expected value at line 2 column 3");
  EXPECT_EQ(input_source_from_text("[]").error(), "expected value at line 1 column 1");
  EXPECT_FALSE(input_source_from_text("\"combined\" x").ok());
  for (auto s : {InputSource::kOriginalText, InputSource::kPreviousStep, InputSource::kCombined}) {
    EXPECT_EQ(*input_source_from_json(Json(std::string(input_source_name(s)))), s);
  }
}

}  // namespace
}  // namespace twk::workflows
