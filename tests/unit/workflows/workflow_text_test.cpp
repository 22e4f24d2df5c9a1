// The direct writers of the workflow list against the earlier writers (the
// shared record forms written by nlohmann): the same bytes for every list.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/workflow_lists.h"
#include "workflows/builtin_workflows.h"
#include "workflows/workflow_forms.h"
#include "workflows/workflow_json.h"

namespace twk::workflows {
namespace {

std::string file_text_through_value(const std::vector<Workflow>& list) {
  return dump_pretty(json_array(list, workflow_to_json));
}
std::string reply_text_through_value(const std::vector<Workflow>& list) {
  return dump_compact(json_array(list, workflow_to_json));
}

// Both forms of the direct writer, and the reply value, against the earlier
// writers.
void expect_same_bytes(const std::vector<Workflow>& list) {
  EXPECT_EQ(workflows_file_text(list), file_text_through_value(list));
  EXPECT_EQ(workflows_reply_text(list), reply_text_through_value(list));
  EXPECT_EQ(dump_compact(workflows_reply(list)), reply_text_through_value(list));
}

// One workflow with `s` in every text field, one step with it, one with the
// optional texts absent, and a workflow without steps.
std::vector<Workflow> list_holding(const std::string& s) {
  Workflow full{s, s, s, s, s, {}};
  full.steps.push_back({s, s, InputSource::kCombined, s});
  full.steps.push_back({s, std::nullopt, InputSource::kPreviousStep, s});
  const Workflow bare{s, s, s, s, std::nullopt, {}};
  return {full, bare};
}

TEST(WorkflowListWriters, SameBytesAsTheValueWritersForAwkwardText) {
  struct Case {
    const char* name;
    std::string text;
  };
  std::string every_control;
  for (char c = 0; c < 0x20; ++c) every_control += c;
  const std::vector<Case> cases = {
      {"empty", ""},
      {"quotes and backslashes", R"(say "hi" \ C:\path\ "")"},
      {"every control character", every_control},
      {"controls between long plain runs", "abcdefghij\x01klmnopqrstuvw\x1fxyz0123456789\t"},
      {"a quote as the ninth byte", "12345678\"9"},
      {"DEL and C1 controls",
       "a\x7f"
       "b\xc2\x80\xc2\x9f"
       "c"},
      {"a NUL inside", std::string("before\0after", 12)},
      {"emoji and other scripts",
       "\xF0\x9F\x93\x9D \xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x92\xBB \xE6\x97\xA5\xE6\x9C\xAC"},
      {"line and paragraph separators", "\xE2\x80\xA8\xE2\x80\xA9"},
      {"a lone continuation byte",
       "ab\x80"
       "cd"},
      {"a truncated sequence at the end", "price \xE2\x82"},
      {"a truncated sequence before ASCII", "\xE2\x82(x)"},
      {"an overlong slash", "\xC0\xAF"},
      {"an encoded surrogate", "\xED\xA0\x80"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
      {"bytes never in UTF-8", "\xFF\xFE ok \xC1"},
      {"invalid bytes with escapes around them", "\"\x80\n\xF0\x9F\"\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_same_bytes(list_holding(c.text));
  }
}

TEST(WorkflowListWriters, SameBytesForTheBuiltinsTheLargeListAndEmptyLists) {
  expect_same_bytes(builtin_workflows());
  expect_same_bytes(twk::testing::big_workflow_list());
  expect_same_bytes({});
  expect_same_bytes({Workflow{"w", "N", "I", "", std::nullopt, {}}});
}

TEST(WorkflowListWriters, EveryInputSourceIsWrittenByItsName) {
  Workflow w{"w", "N", "I", "", std::nullopt, {}};
  for (auto source : {InputSource::kOriginalText, InputSource::kPreviousStep, InputSource::kCombined}) {
    w.steps.push_back({"fix", std::nullopt, source, "L"});
  }
  expect_same_bytes({w});
  const std::string reply = workflows_reply_text({w});
  for (const char* name : {"\"original_text\"", "\"previous_step\"", "\"combined\""}) {
    EXPECT_NE(reply.find(name), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace twk::workflows
