#include "triggers/trigger_config.h"

#include <gtest/gtest.h>

#include "core/commands/command_table.h"

namespace twk::triggers {
namespace {

TEST(TriggerJson, CompactAndPrettyFormsHoldTheSameMembers) {
  TriggerConfig t;
  t.id = "x";
  t.pattern = "/x ";
  t.action = TriggerAction::ai_mode("fix");
  t.scope = TriggerScope::kSentence;
  t.enabled = false;
  t.description = "d";
  EXPECT_EQ(triggers_to_compact_json({t}),
            R"([{"id":"x","pattern":"/x ","action":{"AiMode":"fix"},"scope":"Sentence","enabled":false,)"
            R"("description":"d","instant_delimiters":null,"confirm_suffixes":null}])");
  EXPECT_EQ(triggers_to_compact_json({}), "[]");
  const auto pretty = triggers_to_pretty_json({t});
  EXPECT_EQ(dump_compact(*parse_ordered_json(pretty)), triggers_to_compact_json({t}));
  t.confirm_suffixes = std::vector<std::string>{"a", "b"};
  EXPECT_NE(triggers_to_pretty_json({t}).find("\"confirm_suffixes\": [\n      \"a\",\n      \"b\"\n    ]"),
            std::string::npos);
}

TEST(TriggerJson, EveryVariantReadsBack) {
  const TriggerAction actions[] = {
      TriggerAction::ai_mode("fix"),
      TriggerAction::ai_translate("French"),
      TriggerAction::ai_custom_prompt("Be brief"),
      TriggerAction::natural_language(),
      TriggerAction::calculate(),
      TriggerAction::convert(),
      TriggerAction::web_search("youtube"),
      TriggerAction::remind(),
  };
  TriggerList list;
  for (const auto& a : actions) {
    for (auto scope :
         {TriggerScope::kSentence, TriggerScope::kFollowingText, TriggerScope::kSelection, TriggerScope::kStandalone}) {
      TriggerConfig t;
      t.id = std::string(action_name(a.kind));
      t.action = a;
      t.scope = scope;
      list.push_back(t);
    }
  }
  auto back = triggers_from_text(triggers_to_pretty_json(list));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, list);
  auto compact = triggers_from_json(*parse_json(triggers_to_compact_json(list)));
  ASSERT_TRUE(compact.ok());
  EXPECT_EQ(*compact, list);
}

TEST(TriggerJson, ReaderFaults) {
  const std::string ok_tail = R"("scope":"Sentence","enabled":true,"description":"d")";
  struct Case {
    std::string json;
    std::string error;  // empty: reads
  } cases[] = {
      {R"({"id":"x","pattern":"p","action":"Convert",)" + ok_tail + "}", ""},
      {R"({"id":"x","pattern":"p","action":"AiMode",)" + ok_tail + "}",
       "invalid type: unit variant, expected newtype variant"},
      {R"({"id":"x","pattern":"p","action":"calculate",)" + ok_tail + "}",
       "unknown variant `calculate`, expected one of `AiMode`, `AiTranslate`, `AiCustomPrompt`, `NaturalLanguage`, "
       "`Calculate`, `Convert`, `WebSearch`, `Remind`"},
      {R"({"id":"x","pattern":"p","action":{"WebSearch":null},)" + ok_tail + "}",
       "invalid type: null, expected a string"},
      {R"({"id":"x","pattern":"p","action":{},)" + ok_tail + "}",
       "invalid value: map with 0 entries, expected map with a single key"},
      {R"({"id":"x","pattern":"p","action":5,)" + ok_tail + "}",
       "invalid type: integer `5`, expected enum TriggerAction"},
      {R"({"id":"x","pattern":"p","action":"Remind","scope":"Everywhere","enabled":true,"description":"d"})",
       "unknown variant `Everywhere`, expected one of `Sentence`, `FollowingText`, `Selection`, `Standalone`"},
      {R"({"id":"x","pattern":"p","action":"Remind","scope":"Sentence","enabled":1,"description":"d"})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"id":"x","pattern":"p","action":"Remind","scope":"Sentence","enabled":true})",
       "missing field `description`"},
      {R"({"pattern":"p"})", "missing field `id`"},
      {R"({"id":"x","pattern":"p","action":"Remind",)" + ok_tail + R"(,"confirm_suffixes":["a",2]})",
       "invalid type: integer `2`, expected a string"},
      {R"(["x","p","Remind","Sentence",true])", "invalid length 5, expected struct TriggerConfig with 6 to 8 elements"},
      {R"(["x","p","Remind","Sentence",true,"d","=",["ok"]])", ""},
      {R"("x")", "invalid type: string \"x\", expected struct TriggerConfig"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = trigger_from_json(*parse_json(c.json));
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << r.error();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    }
  }
  EXPECT_EQ(triggers_from_json(*parse_json("{}")).error(), "invalid type: map, expected a sequence");
  EXPECT_EQ(triggers_from_text(R"([{"id":"a","id":"b"}])").error(), "duplicate field `id`");
}

TEST(TriggerJson, CommandsReadTriggerListsByTheSameRules) {
  core::commands::CommandTable table;
  TriggerList got;
  table.add("update_triggers", core::commands::CommandKind::kSync, {"triggers"},
            [&](TriggerList triggers) { got = std::move(triggers); });
  const auto* cmd = table.find("update_triggers");
  ASSERT_NE(cmd, nullptr);
  auto ok = cmd->invoke(*parse_json(R"({"triggers":[["x","/x ",{"Calculate":null},"Standalone",true,"d"]]})"));
  ASSERT_TRUE(ok.ok()) << ok.error();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].action, TriggerAction::calculate());
  auto bad = cmd->invoke(*parse_json(R"({"triggers":[{"id":"x"}]})"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "invalid args `triggers` for command `update_triggers`: missing field `pattern`");
}

}  // namespace
}  // namespace twk::triggers
