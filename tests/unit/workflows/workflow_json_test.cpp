#include "workflows/workflow_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workflows/workflow_forms.h"

namespace twk::workflows {
namespace {

// A step and a workflow that read, to build cases from.
const std::string kStep = R"({"mode":"fix","input_source":"original_text","output_label":"L"})";
std::string workflow_with(const std::string& members) { return R"({"id":"w","name":"N","icon":"I",)" + members + "}"; }
std::string list_of(const std::string& workflow) { return "[" + workflow + "]"; }

// The text reader on the case's text, and the value reader on the same text
// parsed first (which keeps only the last of a repeated key).
struct ReaderCase {
  const char* name;
  std::string text;
  const char* text_fault;   // nullptr: reads; else a part of the message
  const char* value_fault;  // the same for the value reader; kNotJson: not applicable
};
constexpr const char* kNotJson = "(not JSON)";

TEST(WorkflowReaders, BothReadersAcceptAndRefuseAlike) {
  const std::vector<ReaderCase> cases = {
      {"the usual object form", list_of(workflow_with(R"("steps":[)" + kStep + "]")), nullptr, nullptr},
      {"an empty list", "[]", nullptr, nullptr},
      {"an empty step list", list_of(workflow_with(R"("steps":[])")), nullptr, nullptr},
      {"the array form of both records", R"([["w","N","I","",null,[["fix",null,"original_text","L"]]]])", nullptr,
       nullptr},
      {"a step array without its null element", list_of(workflow_with(R"("steps":[["fix","original_text","L"]])")),
       "invalid length 3, expected struct WorkflowStep with 4 elements",
       "invalid length 3, expected struct WorkflowStep with 4 elements"},
      {"a step array with a fifth element", list_of(workflow_with(R"("steps":[["fix",null,"original_text","L","x"]])")),
       "invalid length 5", "invalid length 5"},
      {"a workflow array of five", R"([["w","N","I","",[]]])", "invalid length 5", "invalid length 5"},
      {"a workflow array of seven", R"([["w","N","I","",null,[],1]])", "invalid length 7", "invalid length 7"},
      {"description null in the array form", R"([["w","N","I",null,null,[]]])", "invalid type: null",
       "invalid type: null"},
      {"unknown keys of any value are skipped",
       list_of(R"({"id":"w","x":{"id":1,"id":2},"name":"N","icon":"I","steps":[{"mode":"fix","run_id":7,)"
               R"("input_source":"combined","output_label":"L","y":[null]}]})"),
       nullptr, nullptr},
      {"a repeated unknown key", list_of(workflow_with(R"("z":1,"z":2,"steps":[])")), nullptr, nullptr},
      {"name given twice", list_of(R"({"id":"w","name":"A","name":"B","icon":"I","steps":[]})"),
       "duplicate field `name`", nullptr},
      {"a step's mode given twice",
       list_of(workflow_with(R"("steps":[{"mode":"a","mode":"b","input_source":"combined","output_label":"L"}])")),
       "duplicate field `mode`", nullptr},
      {"steps given twice", list_of(workflow_with(R"("steps":[],"steps":[])")), "duplicate field `steps`", nullptr},
      {"input source as a one-key map",
       list_of(workflow_with(R"("steps":[{"mode":"m","input_source":{"combined":null},"output_label":"L"}])")), nullptr,
       nullptr},
      {"input source map with its key twice",
       list_of(workflow_with(
           R"("steps":[{"mode":"m","input_source":{"combined":null,"combined":null},"output_label":"L"}])")),
       "expected map with a single key", nullptr},
      {"input source map with two keys",
       list_of(workflow_with(
           R"("steps":[{"mode":"m","input_source":{"combined":null,"previous_step":null},"output_label":"L"}])")),
       "expected map with a single key", "expected map with a single key"},
      {"input source map with a value",
       list_of(workflow_with(R"("steps":[{"mode":"m","input_source":{"combined":1},"output_label":"L"}])")),
       "invalid type: integer `1`", "invalid type: integer `1`"},
      {"input source in another letter case",
       list_of(workflow_with(R"("steps":[{"mode":"m","input_source":"Combined","output_label":"L"}])")),
       "unknown variant `Combined`", "unknown variant `Combined`"},
      {"input source shortened",
       list_of(workflow_with(R"("steps":[{"mode":"m","input_source":"original","output_label":"L"}])")),
       "unknown variant `original`", "unknown variant `original`"},
      {"input source as a number",
       list_of(workflow_with(R"("steps":[{"mode":"m","input_source":0,"output_label":"L"}])")), "invalid type",
       "invalid type"},
      {"hotkey and custom prompt null",
       list_of(workflow_with(
           R"("hotkey":null,"steps":[{"mode":"m","custom_prompt":null,"input_source":"combined","output_label":"L"}])")),
       nullptr, nullptr},
      {"name null", list_of(R"({"id":"w","name":null,"icon":"I","steps":[]})"), "invalid type: null, expected a string",
       "invalid type: null, expected a string"},
      {"description null", list_of(workflow_with(R"("description":null,"steps":[])")), "invalid type: null",
       "invalid type: null"},
      {"steps null", list_of(workflow_with(R"("steps":null)")), "invalid type: null, expected a sequence",
       "invalid type: null, expected a sequence"},
      {"a null where a workflow belongs", "[null]", "invalid type: null, expected struct Workflow",
       "invalid type: null, expected struct Workflow"},
      {"a null where a step belongs", list_of(workflow_with(R"("steps":[null])")),
       "invalid type: null, expected struct WorkflowStep", "invalid type: null, expected struct WorkflowStep"},
      {"an id that is a number", list_of(R"({"id":7,"name":"N","icon":"I","steps":[]})"), "invalid type: integer",
       "invalid type: integer"},
      {"steps as an object", list_of(workflow_with(R"("steps":{})")), "expected a sequence", "expected a sequence"},
      {"a hotkey that is a boolean", list_of(workflow_with(R"("hotkey":true,"steps":[])")), "invalid type: boolean",
       "invalid type: boolean"},
      {"no id", list_of(R"({"name":"N","icon":"I","steps":[]})"), "missing field `id`", "missing field `id`"},
      {"no icon", list_of(R"({"id":"w","name":"N","steps":[]})"), "missing field `icon`", "missing field `icon`"},
      {"no steps", list_of(workflow_with(R"("hotkey":null)")), "missing field `steps`", "missing field `steps`"},
      {"a step without its label", list_of(workflow_with(R"("steps":[{"mode":"m","input_source":"combined"}])")),
       "missing field `output_label`", "missing field `output_label`"},
      {"a step without its input source", list_of(workflow_with(R"("steps":[{"mode":"m","output_label":"L"}])")),
       "missing field `input_source`", "missing field `input_source`"},
      {"keys differ in letter case", list_of(R"({"ID":"w","name":"N","icon":"I","steps":[]})"), "missing field `id`",
       "missing field `id`"},
      {"one bad record among good ones",
       "[" + workflow_with(R"("steps":[])") + "," + workflow_with(R"("steps":[7])") + "]", "invalid type: integer",
       "invalid type: integer"},
      {"one workflow instead of a list", workflow_with(R"("steps":[])"), "expected a sequence", "expected a sequence"},
      {"a byte-order mark before the list", "\xEF\xBB\xBF[]", "expected value", kNotJson},
      {"text after the list", "[] []", "not one JSON text", kNotJson},
      {"invalid UTF-8 in a name",
       list_of(R"({"id":"w","name":"a)"
               "\xC3\x28"
               R"(","icon":"I","steps":[]})"),
       "UTF-8", kNotJson},
      {"an escaped lone surrogate", list_of(R"({"id":"w","name":"\ud800","icon":"I","steps":[]})"), "not one JSON text",
       kNotJson},
      {"no text at all", "", "not one JSON text", kNotJson},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto from_text = workflows_from_text(c.text);
    if (c.text_fault == nullptr) {
      EXPECT_TRUE(from_text.ok()) << from_text.error();
    } else {
      ASSERT_FALSE(from_text.ok());
      EXPECT_NE(from_text.error().find(c.text_fault), std::string::npos) << from_text.error();
    }
    const auto parsed = parse_json(c.text);
    if (c.value_fault == kNotJson) continue;
    ASSERT_TRUE(parsed.has_value());
    const auto from_value = workflows_from_json(*parsed);
    if (c.value_fault == nullptr) {
      EXPECT_TRUE(from_value.ok()) << from_value.error();
    } else {
      ASSERT_FALSE(from_value.ok());
      EXPECT_NE(from_value.error().find(c.value_fault), std::string::npos) << from_value.error();
    }
  }
}

TEST(WorkflowReaders, AbsentAndNullOptionalsReadAsNoneAndAreWrittenBackInFull) {
  const std::string text = "[" + workflow_with(R"("steps":[)" + kStep + "]") + "," +
                           R"({"id":"v","name":"N","icon":"I","hotkey":null,"extra":1,"steps":[]}])";
  auto read = workflows_from_text(text);
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].description, "");
  EXPECT_FALSE((*read)[0].hotkey.has_value());
  EXPECT_FALSE((*read)[0].steps[0].custom_prompt.has_value());
  EXPECT_FALSE((*read)[1].hotkey.has_value());
  EXPECT_EQ(dump_compact(workflows_reply(*read)),
            R"([{"id":"w","name":"N","icon":"I","description":"","hotkey":null,"steps":[{"mode":"fix",)"
            R"("custom_prompt":null,"input_source":"original_text","output_label":"L"}]},)"
            R"({"id":"v","name":"N","icon":"I","description":"","hotkey":null,"steps":[]}])");
}

TEST(WorkflowReaders, ArrayAndObjectFormsReadTheSameRecord) {
  const auto object = workflows_from_text(list_of(
      R"({"id":"w","name":"N","icon":"I","description":"D","hotkey":"Ctrl+1","steps":[)"
      R"({"mode":"custom","custom_prompt":"P {{text}}","input_source":{"previous_step":null},"output_label":"L"}]})"));
  const auto array =
      workflows_from_text(R"([["w","N","I","D","Ctrl+1",[["custom","P {{text}}","previous_step","L"]]]])");
  ASSERT_TRUE(object.ok()) << object.error();
  ASSERT_TRUE(array.ok()) << array.error();
  EXPECT_EQ(dump_compact(workflows_reply(*object)), dump_compact(workflows_reply(*array)));
  EXPECT_EQ((*array)[0].steps[0].input_source, InputSource::kPreviousStep);
}

TEST(WorkflowReaders, ARepeatedKeyOfAParsedValueKeepsTheLastOccurrence) {
  const auto parsed = parse_json(list_of(R"({"id":"w","name":"first","name":"second","icon":"I","steps":[]})"));
  ASSERT_TRUE(parsed.has_value());
  const auto read = workflows_from_json(*parsed);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ((*read)[0].name, "second");
}

TEST(WorkflowReaders, TenThousandStepsReadAndSurviveTheFileForm) {
  core::Workflow w{"big", "Big", "B", "", std::nullopt, {}};
  for (int i = 0; i < 10000; ++i) {
    w.steps.push_back({"custom", "step " + std::to_string(i) + " {{text}}", InputSource::kCombined, "L"});
  }
  const auto read = workflows_from_text(workflows_file_text({w}));
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_EQ((*read)[0].steps.size(), 10000u);
  EXPECT_EQ((*read)[0].steps[9999].custom_prompt, "step 9999 {{text}}");
}

TEST(StepResultReader, ObjectsArraysAndStepIndexes) {
  struct Case {
    const char* name;
    const char* json;
    const char* fault;  // nullptr: reads
  };
  const std::vector<Case> cases = {
      {"object with an extra key", R"([{"label":"A","text":"a","step_index":2,"run_id":9}])", nullptr},
      {"array form", R"([["A","a",2]])", nullptr},
      {"the largest index", R"([["A","a",18446744073709551615]])", nullptr},
      {"step index -1", R"([{"label":"A","text":"a","step_index":-1}])", "invalid value: integer `-1`, expected u64"},
      {"step index 1.5", R"([{"label":"A","text":"a","step_index":1.5}])", "invalid type: floating point"},
      {"step index as text", R"([{"label":"A","text":"a","step_index":"2"}])", "invalid type: string"},
      {"text null", R"([{"label":"A","text":null,"step_index":2}])", "invalid type: null"},
      {"no text", R"([{"label":"A","step_index":2}])", "missing field `text`"},
      {"array of two", R"([["A","a"]])", "invalid length 2"},
      {"a null result", "[null]", "invalid type: null"},
      {"not a list", R"({"label":"A","text":"a","step_index":2})", "expected a sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = step_results_from_json(*parse_json(c.json));
    if (c.fault == nullptr) {
      ASSERT_TRUE(read.ok()) << read.error();
      EXPECT_EQ((*read)[0].label, "A");
      EXPECT_EQ((*read)[0].text, "a");
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_NE(read.error().find(c.fault), std::string::npos) << read.error();
    }
  }
}

TEST(StepResults, EventArrayHasSortedKeysWhileTheRecordKeepsDeclarationOrder) {
  const std::vector<WorkflowStepResult> results = {{"Summary", "s\n\"q\"", 0}, {"Polished", "ü", 1}};
  EXPECT_EQ(dump_compact(build_step_results_json(results)),
            R"([{"label":"Summary","step_index":0,"text":"s\n\"q\""},{"label":"Polished","step_index":1,"text":"ü"}])");
  EXPECT_EQ(dump_compact(build_step_results_json({})), "[]");
  EXPECT_EQ(workflow_step_result_reply(results[0]), R"({"label":"Summary","text":"s\n\"q\"","step_index":0})");
}

}  // namespace
}  // namespace twk::workflows
