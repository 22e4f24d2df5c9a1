#include <gtest/gtest.h>

#include "core/commands/command_table.h"
#include "core/state/records.h"

namespace twk::core::commands {
namespace {

// Runs a one-argument command of type T with the payload {"value": <json>}
// and returns the reply as text ("ok:<json>" or "err:<text>").
template <class T>
std::string read_as(const std::string& json_value, bool with_key = true) {
  CommandTable table;
  table.add("probe_cmd", CommandKind::kSync, {"value"}, [](T v) { return to_reply(v); });
  Json payload = with_key ? Json::parse("{\"value\":" + json_value + "}") : Json::object();
  Reply r = table.find("probe_cmd")->invoke(payload);
  return r.ok() ? "ok:" + r->dump() : "err:" + r.error();
}

std::string wrapped(const std::string& inner) { return "err:invalid args `value` for command `probe_cmd`: " + inner; }

TEST(ArgumentReader, ScalarTypes) {
  struct Case {
    std::string got;
    std::string want;
  } cases[] = {
      {read_as<std::string>("\"héllo\""), "ok:\"héllo\""},
      {read_as<std::string>("5"), wrapped("invalid type: integer `5`, expected a string")},
      {read_as<std::string>("null"), wrapped("invalid type: null, expected a string")},
      {read_as<bool>("true"), "ok:true"},
      {read_as<bool>("\"true\""), wrapped("invalid type: string \"true\", expected a boolean")},
      {read_as<bool>("1"), wrapped("invalid type: integer `1`, expected a boolean")},
      {read_as<std::uint64_t>("18446744073709551615"), "ok:18446744073709551615"},
      {read_as<std::uint64_t>("-1"), wrapped("invalid value: integer `-1`, expected u64")},
      {read_as<std::uint64_t>("1.5"), wrapped("invalid type: floating point `1.5`, expected u64")},
      {read_as<std::uint64_t>("2.0"), wrapped("invalid type: floating point `2.0`, expected u64")},
      {read_as<std::uint32_t>("4294967296"), wrapped("invalid value: integer `4294967296`, expected u32")},
      {read_as<std::int32_t>("-2147483648"), "ok:-2147483648"},
      {read_as<std::int32_t>("2147483648"), wrapped("invalid value: integer `2147483648`, expected i32")},
      {read_as<std::int64_t>("[1]"), wrapped("invalid type: sequence, expected i64")},
      {read_as<std::uint8_t>("256"), wrapped("invalid value: integer `256`, expected u8")},
      {read_as<double>("3"), "ok:3.0"},
      {read_as<double>("0.25"), "ok:0.25"},
      {read_as<double>("{}"), wrapped("invalid type: map, expected f64")},
      {read_as<std::string>("", false), "err:invalid args `value` for command `probe_cmd`: command probe_cmd missing required key value"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(ArgumentReader, OptionalsSequencesAndRecords) {
  EXPECT_EQ(read_as<std::optional<std::string>>("null"), "ok:null");
  EXPECT_EQ(read_as<std::optional<std::string>>("", false), "ok:null");
  EXPECT_EQ(read_as<std::optional<bool>>("\"x\""), wrapped("invalid type: string \"x\", expected a boolean"));
  EXPECT_EQ(read_as<std::vector<std::uint8_t>>("[0,255,7]"), "ok:[0,255,7]");
  EXPECT_EQ(read_as<std::vector<std::uint8_t>>("[0,300]"), wrapped("invalid value: integer `300`, expected u8"));
  EXPECT_EQ(read_as<std::vector<std::string>>("\"a\""), wrapped("invalid type: string \"a\", expected a sequence"));
  EXPECT_EQ(read_as<ShortcutConfig>(R"({"id":"s1","hotkey":"Ctrl+K","mode":"fix"})"),
            R"(ok:{"id":"s1","hotkey":"Ctrl+K","mode":"fix","language":null})");
  EXPECT_EQ(read_as<ShortcutConfig>(R"(["s1","Ctrl+K","fix","German"])"),
            R"(ok:{"id":"s1","hotkey":"Ctrl+K","mode":"fix","language":"German"})");
  EXPECT_EQ(read_as<ShortcutConfig>(R"({"id":"s1","mode":"fix"})"), wrapped("missing field `hotkey`"));
  EXPECT_EQ(read_as<ShortcutConfig>(R"(["s1"])"),
            wrapped("invalid length 1, expected struct ShortcutConfig with 4 elements"));
  EXPECT_EQ(read_as<ShortcutConfig>("7"), wrapped("invalid type: integer `7`, expected struct ShortcutConfig"));
  EXPECT_EQ(read_as<std::vector<ShortcutConfig>>(R"([{"id":"a","hotkey":"x","mode":null}])"),
            wrapped("invalid type: null, expected a string"));
}

TEST(ArgumentReader, FirstUnreadableArgumentIsTheReplyAndTheBodyDoesNotRun) {
  CommandTable table;
  bool ran = false;
  table.add("two_args", CommandKind::kSync, {"first", "second"}, [&](std::string, bool) { ran = true; });
  auto r = table.find("two_args")->invoke(Json::parse(R"({"second":"not a bool"})"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "invalid args `first` for command `two_args`: command two_args missing required key first");
  EXPECT_FALSE(ran);
  // A payload that is not an object has no keys.
  r = table.find("two_args")->invoke(Json::parse("[\"a\", true]"));
  EXPECT_EQ(r.error(), "invalid args `first` for command `two_args`: command two_args missing required key first");
  // Raw bytes.
  r = table.find("two_args")->invoke(Bytes{1, 2});
  EXPECT_EQ(r.error(),
            "invalid args `first` for command `two_args`: command two_args expected a value for key first but the IPC "
            "call used a bytes payload");
  // Undeclared keys are ignored.
  r = table.find("two_args")->invoke(Json::parse(R"({"first":"x","second":false,"third":1})"));
  EXPECT_TRUE(r.ok());
  EXPECT_TRUE(ran);
}

TEST(ArgumentReader, HugeStringsAreCutInTheTypeError) {
  const std::string huge(100000, 'z');
  const auto got = read_as<bool>("\"" + huge + "\"");
  EXPECT_LT(got.size(), 300u);
  EXPECT_NE(got.find("…\", expected a boolean"), std::string::npos);
}

TEST(CommandReplies, BodyResultsBecomeReplies) {
  CommandTable table;
  table.add("nothing", CommandKind::kSync, {}, [] {});
  table.add("value", CommandKind::kSync, {}, [] { return std::string("granted"); });
  table.add("status_err", CommandKind::kSync, {}, []() -> Status { return fail("Nothing to copy."); });
  table.add("result_ok", CommandKind::kSync, {}, []() -> Result<std::vector<std::string>> {
    return std::vector<std::string>{"a", "b"};
  });
  EXPECT_EQ(table.find("nothing")->invoke(Json::object())->dump(), "null");
  EXPECT_EQ(table.find("value")->invoke(Json::object())->dump(), "\"granted\"");
  EXPECT_EQ(table.find("status_err")->invoke(Json::object()).error(), "Nothing to copy.");
  EXPECT_EQ(table.find("result_ok")->invoke(Json::object())->dump(), "[\"a\",\"b\"]");
}

TEST(CommandTable, NamesMatchExactly) {
  CommandTable table;
  table.add("get_triggers", CommandKind::kSync, {}, [] { return true; });
  EXPECT_NE(table.find("get_triggers"), nullptr);
  for (const char* wrong : {"Get_triggers", "get_triggers ", "get-triggers", "get_trigger", ""}) {
    EXPECT_EQ(table.find(wrong), nullptr) << wrong;
  }
  EXPECT_THROW(table.add("get_triggers", CommandKind::kSync, {}, [] {}), std::logic_error);
  EXPECT_THROW(table.add("arity", CommandKind::kSync, {"a"}, [] {}), std::logic_error);
}

}  // namespace
}  // namespace twk::core::commands
