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
      {read_as<std::uint32_t>("18446744073709551616"), wrapped("invalid value: 18446744073709551616, expected u32")},
      {read_as<std::int32_t>("-2147483648"), "ok:-2147483648"},
      {read_as<std::int32_t>("2147483648"), wrapped("invalid value: integer `2147483648`, expected i32")},
      {read_as<std::int64_t>("[1]"), wrapped("invalid type: sequence, expected i64")},
      {read_as<std::uint8_t>("256"), wrapped("invalid value: integer `256`, expected u8")},
      {read_as<double>("3"), "ok:3.0"},
      {read_as<double>("0.25"), "ok:0.25"},
      {read_as<double>("{}"), wrapped("invalid type: map, expected f64")},
      {read_as<std::string>("", false),
       "err:invalid args `value` for command `probe_cmd`: command probe_cmd missing required key value"},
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

// One row per argument type of the command layer: what it accepts, what it
// refuses, and the exact error text (the wanted-type description ends it).
TEST(ArgumentReader, EveryTypeRowAcceptsAndRefuses) {
  struct Case {
    const char* row;
    std::string got;
    std::string want;
  } cases[] = {
      // string
      {"string", read_as<std::string>("\"\""), "ok:\"\""},
      {"string", read_as<std::string>("\"Grüße \\n 😀\""), "ok:\"Grüße \\n 😀\""},
      {"string", read_as<std::string>("true"), wrapped("invalid type: boolean `true`, expected a string")},
      {"string", read_as<std::string>("1.5"), wrapped("invalid type: floating point `1.5`, expected a string")},
      {"string", read_as<std::string>("[\"a\"]"), wrapped("invalid type: sequence, expected a string")},
      {"string", read_as<std::string>("{\"a\":1}"), wrapped("invalid type: map, expected a string")},
      // boolean
      {"boolean", read_as<bool>("false"), "ok:false"},
      {"boolean", read_as<bool>("0"), wrapped("invalid type: integer `0`, expected a boolean")},
      {"boolean", read_as<bool>("null"), wrapped("invalid type: null, expected a boolean")},
      {"boolean", read_as<bool>("[]"), wrapped("invalid type: sequence, expected a boolean")},
      // integers: each width at its bounds and one past them
      {"u8", read_as<std::uint8_t>("255"), "ok:255"},
      {"u8", read_as<std::uint8_t>("-1"), wrapped("invalid value: integer `-1`, expected u8")},
      {"u16", read_as<std::uint16_t>("65535"), "ok:65535"},
      {"u16", read_as<std::uint16_t>("65536"), wrapped("invalid value: integer `65536`, expected u16")},
      {"u32", read_as<std::uint32_t>("4294967295"), "ok:4294967295"},
      {"u32", read_as<std::uint32_t>("0"), "ok:0"},
      {"u32", read_as<std::uint32_t>("-0"), "ok:0"},
      {"u64", read_as<std::uint64_t>("0"), "ok:0"},
      {"u64", read_as<std::uint64_t>("-9223372036854775808"),
       wrapped("invalid value: integer `-9223372036854775808`, expected u64")},
      {"i8", read_as<std::int8_t>("-128"), "ok:-128"},
      {"i8", read_as<std::int8_t>("-129"), wrapped("invalid value: integer `-129`, expected i8")},
      {"i8", read_as<std::int8_t>("127"), "ok:127"},
      {"i8", read_as<std::int8_t>("128"), wrapped("invalid value: integer `128`, expected i8")},
      {"i32", read_as<std::int32_t>("2147483647"), "ok:2147483647"},
      {"i32", read_as<std::int32_t>("-2147483649"), wrapped("invalid value: integer `-2147483649`, expected i32")},
      {"i64", read_as<std::int64_t>("-9223372036854775808"), "ok:-9223372036854775808"},
      {"i64", read_as<std::int64_t>("9223372036854775807"), "ok:9223372036854775807"},
      {"i64", read_as<std::int64_t>("9223372036854775808"),
       wrapped("invalid value: integer `9223372036854775808`, expected i64")},
      // a fraction or an exponent is a floating point; an integer beyond 64
      // bits is still an integer the type cannot hold
      {"i64", read_as<std::int64_t>("-0.5"), wrapped("invalid type: floating point `-0.5`, expected i64")},
      {"u32", read_as<std::uint32_t>("1e3"), wrapped("invalid type: floating point `1000.0`, expected u32")},
      {"u64", read_as<std::uint64_t>("18446744073709551616"),
       wrapped("invalid value: 18446744073709551616, expected u64")},
      {"i32", read_as<std::int32_t>("\"7\""), wrapped("invalid type: string \"7\", expected i32")},
      {"u64", read_as<std::uint64_t>("null"), wrapped("invalid type: null, expected u64")},
      // number: integers are widened to a 64-bit float
      {"number", read_as<double>("-7"), "ok:-7.0"},
      {"number", read_as<double>("18446744073709551615"), "ok:1.8446744073709552e+19"},
      {"number", read_as<double>("1e-3"), "ok:0.001"},
      {"number", read_as<double>("\"1\""), wrapped("invalid type: string \"1\", expected f64")},
      {"number", read_as<double>("true"), wrapped("invalid type: boolean `true`, expected f64")},
      {"number", read_as<double>("null"), wrapped("invalid type: null, expected f64")},
      // record: an object by field names, or an array in declaration order
      {"record", read_as<ShortcutConfig>(R"({"language":null,"mode":"fix","hotkey":"Ctrl+K","id":"s1","extra":[1]})"),
       R"(ok:{"id":"s1","hotkey":"Ctrl+K","mode":"fix","language":null})"},
      {"record", read_as<ShortcutConfig>(R"(["s1","Ctrl+K","fix",null])"),
       R"(ok:{"id":"s1","hotkey":"Ctrl+K","mode":"fix","language":null})"},
      {"record", read_as<ShortcutConfig>(R"(["s1","Ctrl+K","fix","German","x"])"),
       wrapped("invalid length 5, expected fewer elements in array")},
      // a shortcut's array may leave out the language; three entries at least
      {"record", read_as<ShortcutConfig>(R"(["s1","Ctrl+K","fix"])"),
       R"(ok:{"id":"s1","hotkey":"Ctrl+K","mode":"fix","language":null})"},
      {"record",
       read_as<std::vector<ShortcutConfig>>(R"([["a1","Ctrl+Alt+F","fix"],{"id":"b","hotkey":"x","mode":"y"}])"),
       R"(ok:[{"id":"a1","hotkey":"Ctrl+Alt+F","mode":"fix","language":null},)"
       R"({"id":"b","hotkey":"x","mode":"y","language":null}])"},
      {"record", read_as<ShortcutConfig>(R"(["s1","Ctrl+K"])"),
       wrapped("invalid length 2, expected struct ShortcutConfig with 4 elements")},
      // records that declare no shorter array form still need every entry
      {"record", read_as<WorkflowStepResult>(R"(["a","b"])"),
       wrapped("invalid length 2, expected struct WorkflowStepResult with 3 elements")},
      {"record", read_as<ShortcutConfig>(R"([1])"), wrapped("invalid type: integer `1`, expected a string")},
      {"record", read_as<ShortcutConfig>(R"({})"), wrapped("missing field `id`")},
      // a present field of the wrong type is reported before a missing one
      {"record", read_as<ShortcutConfig>(R"({"mode":false})"),
       wrapped("invalid type: boolean `false`, expected a string")},
      {"record", read_as<ShortcutConfig>(R"({"id":"a","hotkey":"b","mode":"c","language":7})"),
       wrapped("invalid type: integer `7`, expected a string")},
      {"record", read_as<ShortcutConfig>("\"s1\""),
       wrapped("invalid type: string \"s1\", expected struct ShortcutConfig")},
      {"record", read_as<ShortcutConfig>("null"), wrapped("invalid type: null, expected struct ShortcutConfig")},
      // list
      {"list", read_as<std::vector<std::string>>("[]"), "ok:[]"},
      {"list", read_as<std::vector<std::string>>("[\"a\",\"b\"]"), "ok:[\"a\",\"b\"]"},
      {"list", read_as<std::vector<std::string>>("{}"), wrapped("invalid type: map, expected a sequence")},
      {"list", read_as<std::vector<std::string>>("null"), wrapped("invalid type: null, expected a sequence")},
      {"list", read_as<std::vector<std::string>>("[\"a\",null]"), wrapped("invalid type: null, expected a string")},
      {"list", read_as<std::vector<WorkflowStepResult>>(R"([{"label":"L","text":"T","step_index":1.5}])"),
       wrapped("invalid type: floating point `1.5`, expected u64")},
      // optional: absent or null is none; anything else is read as the inner type
      {"optional", read_as<std::optional<std::int32_t>>("null"), "ok:null"},
      {"optional", read_as<std::optional<std::int32_t>>("", false), "ok:null"},
      {"optional", read_as<std::optional<std::int32_t>>("-3"), "ok:-3"},
      {"optional", read_as<std::optional<std::int32_t>>("\"-3\""),
       wrapped("invalid type: string \"-3\", expected i32")},
      // nested nulls: a null is none only where the type is optional
      {"nested", read_as<std::vector<std::optional<std::string>>>("[null,\"a\",null]"), "ok:[null,\"a\",null]"},
      {"nested", read_as<std::optional<std::vector<std::string>>>("[null]"),
       wrapped("invalid type: null, expected a string")},
      {"nested", read_as<std::vector<ShortcutConfig>>(R"([["a","b","c",null],null])"),
       wrapped("invalid type: null, expected struct ShortcutConfig")},
      // any JSON value
      {"any", read_as<Json>(R"({"k":[null,1.5,"x"]})"), R"(ok:{"k":[null,1.5,"x"]})"},
      {"any", read_as<Json>("null"), "ok:null"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.row;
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

// The dispatcher's calls move a large text from the payload into the body
// and from the body's result into the reply: the same buffer all the way.
TEST(CommandReplies, TakingMovesTextsThroughTheBodyInsteadOfCopying) {
  CommandTable table;
  const char* seen = nullptr;
  table.add("text_echo", CommandKind::kSync, {"value"}, [&](std::string v) {
    seen = v.data();
    return v;
  });
  table.add("json_echo", CommandKind::kSync, {"value"}, [&](Json v) -> Result<Json> {
    seen = v.get_ref<const std::string&>().data();
    return v;
  });
  // A key listed twice is read by copy, both times.
  table.add("twice", CommandKind::kSync, {"value", "value"},
            [](std::string a, std::optional<std::string> b) { return a + "|" + b.value_or("-"); });
  const std::string text(1 << 16, 'x');
  for (const char* name : {"text_echo", "json_echo"}) {
    Payload payload = Json{{"value", text}};
    const char* sent = std::get<Json>(payload)["value"].get_ref<const std::string&>().data();
    Reply r = table.find(name)->invoke_taking(payload);
    ASSERT_TRUE(r.ok()) << name;
    EXPECT_EQ(seen, sent) << name;
    EXPECT_EQ(r->get_ref<const std::string&>().data(), sent) << name;
    EXPECT_EQ(r->get_ref<const std::string&>(), text) << name;
    // The reading path leaves its payload whole.
    const Payload kept = Json{{"value", text}};
    EXPECT_EQ(table.find(name)->invoke(kept)->get_ref<const std::string&>(), text) << name;
    EXPECT_EQ(std::get<Json>(kept)["value"], text) << name;
  }
  Payload payload = Json{{"value", "ab"}};
  EXPECT_EQ(table.find("twice")->invoke_taking(payload)->dump(), "\"ab|ab\"");
  // Errors are the reading path's errors.
  Payload wrong = Json{{"value", 5}};
  EXPECT_EQ(table.find("text_echo")->invoke_taking(wrong).error(),
            "invalid args `value` for command `text_echo`: invalid type: integer `5`, expected a string");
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
