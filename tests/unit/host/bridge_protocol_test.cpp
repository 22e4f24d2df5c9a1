#include "host/bridge_protocol.h"

#include <gtest/gtest.h>

namespace twk::host {
namespace {

std::string binary_frame(const std::string& header) {
  std::string f = {0, 0, 0, static_cast<char>(header.size())};
  return f + header;
}

TEST(BridgeProtocol, ReadsEachKindOfMessage) {
  auto call = read_bridge_message(R"({"kind":"call","id":7,"cmd":"get_triggers","args":{"a":1}})", false);
  ASSERT_TRUE(call.message) << call.error;
  EXPECT_EQ(call.message->kind, MessageKind::kCall);
  EXPECT_EQ(call.message->id, 7u);
  EXPECT_EQ(call.message->name, "get_triggers");
  EXPECT_EQ(std::get<Json>(call.message->args), Json::parse(R"({"a":1})"));

  auto no_args = read_bridge_message(R"({"kind":"call","id":0,"cmd":"x"})", false);
  ASSERT_TRUE(no_args.message);
  EXPECT_EQ(std::get<Json>(no_args.message->args), Json::object());
  // Any JSON value is passed on; the command's reader decides.
  auto array_args = read_bridge_message(R"({"kind":"call","id":1,"cmd":"x","args":[1]})", false);
  ASSERT_TRUE(array_args.message);
  EXPECT_TRUE(std::get<Json>(array_args.message->args).is_array());

  auto emit = read_bridge_message(R"({"kind":"emit","event":"cp-changed","payload":{"prompt":"p"},
                                      "target":"main","source":"update"})",
                                  false);
  ASSERT_TRUE(emit.message);
  EXPECT_EQ(emit.message->target, "main");
  EXPECT_FALSE(emit.message->id);
  EXPECT_EQ(std::get<Json>(emit.message->args), Json::parse(R"({"prompt":"p"})"));

  auto host = read_bridge_message(R"({"kind":"host","id":3,"op":"window.minimize"})", false);
  ASSERT_TRUE(host.message);
  EXPECT_EQ(host.message->name, "window.minimize");

  auto load = read_bridge_message(R"({"kind":"page-load","event":"finished"})", false);
  ASSERT_TRUE(load.message);
  EXPECT_EQ(load.message->page_load, PageLoadEvent::kFinished);

  auto listen = read_bridge_message(R"({"kind":"listen","id":9,"event":"deep-link://new-url"})", false);
  ASSERT_TRUE(listen.message);
  EXPECT_EQ(listen.message->name, "deep-link://new-url");
}

TEST(BridgeProtocol, BinaryFramesCarryACallHeaderAndRawBytes) {
  const std::string header = R"({"kind":"call","id":5,"cmd":"save_audio"})";
  std::string frame = {0, 0, 0, static_cast<char>(header.size())};
  frame += header;
  frame += std::string("\x00\xff\x10", 3);
  auto r = read_bridge_message(frame, true);
  ASSERT_TRUE(r.message) << r.error;
  EXPECT_EQ(r.message->name, "save_audio");
  EXPECT_EQ(std::get<core::commands::Bytes>(r.message->args), (core::commands::Bytes{0x00, 0xff, 0x10}));
}

// Every malformed message is refused with a clear text, naming the id when
// one could be read.
TEST(BridgeProtocol, RefusesMalformedMessages) {
  struct Case {
    std::string data;
    bool binary;
    std::optional<std::uint64_t> id;
    std::string error;
  };
  const std::string deep = std::string(65, '[') + std::string(65, ']');
  const std::string deep_in_args = R"({"kind":"call","id":1,"cmd":"x","args":)" + deep + "}";
  const std::vector<Case> cases = {
      {"", false, std::nullopt, "Bridge message is not a JSON object."},
      {"not json", false, std::nullopt, "Bridge message is not a JSON object."},
      {"[1,2]", false, std::nullopt, "Bridge message is not a JSON object."},
      {R"({"kind":"call","id":1,"cmd":"x"} trailing)", false, std::nullopt, "Bridge message is not a JSON object."},
      {R"({"kind":"call","cmd":"x"})", false, std::nullopt, "Bridge message has no id."},
      {R"({"kind":"call","id":-1,"cmd":"x"})", false, std::nullopt,
       "Bridge message id must be a whole number from 0 to 2^53-1."},
      {R"({"kind":"call","id":1.5,"cmd":"x"})", false, std::nullopt,
       "Bridge message id must be a whole number from 0 to 2^53-1."},
      {R"({"kind":"call","id":9007199254740992,"cmd":"x"})", false, std::nullopt,
       "Bridge message id must be a whole number from 0 to 2^53-1."},
      {R"({"kind":"call","id":"1","cmd":"x"})", false, std::nullopt,
       "Bridge message id must be a whole number from 0 to 2^53-1."},
      {R"({"id":4,"cmd":"x"})", false, 4, "Bridge message has no kind."},
      {R"({"kind":"eval","id":4,"script":"alert"})", false, 4, "Unknown bridge message kind."},
      {R"({"kind":7,"id":4})", false, 4, "Bridge message has no kind."},
      {R"({"kind":"call","id":4,"cmd":5})", false, 4, "Bridge message field cmd must be a string."},
      {R"({"kind":"listen","id":4})", false, 4, "Bridge message has no valid event name."},
      {R"({"kind":"listen","id":4,"event":""})", false, 4, "Bridge message has no valid event name."},
      {R"({"kind":"listen","id":4,"event":"a b"})", false, 4, "Bridge message has no valid event name."},
      {R"({"kind":"listen","id":4,"event":")" + std::string(129, 'e') + "\"}", false, 4,
       "Bridge message has no valid event name."},
      {R"({"kind":"emit","id":4,"event":"x","target":"Main"})", false, 4,
       "Bridge message field target must be a window label."},
      {R"({"kind":"emit","id":4,"event":"x","target":3})", false, 4,
       "Bridge message field target must be a window label."},
      {R"({"kind":"host","id":4,"op":"Window.Close"})", false, 4, "Bridge message has no valid host operation."},
      {R"({"kind":"host","id":4,"op":"window.close","args":[1]})", false, 4,
       "Bridge message field args must be an object."},
      {R"({"kind":"page-load","event":"done"})", false, std::nullopt, "Page-load notice must be started or finished."},
      {deep, false, std::nullopt, "Bridge message is nested too deeply."},
      {deep_in_args, false, std::nullopt, "Bridge message is nested too deeply."},
      {"{\"kind\":\"call\",\"id\":1,\"cmd\":\"x\",\"args\":{\"v\":\"\xff\xfe\"}}", false, std::nullopt,
       "Bridge message is not a JSON object."},
      {"{\"kind\":\"call\",\"id\":1,\"cmd\":\"x\",\"args\":{\"v\":\"\xed\xa0\x80\"}}", false, std::nullopt,
       "Bridge message is not a JSON object."},
      {"", true, std::nullopt, "Binary bridge message is too short."},
      {std::string("\0\0\0\x40{}", 6), true, std::nullopt, "Binary bridge message has a bad header length."},
      {std::string("\xff\xff\xff\xff", 4), true, std::nullopt, "Binary bridge message has a bad header length."},
      {std::string("\0\0\0\2{}", 6), true, std::nullopt, "Binary bridge messages carry command calls only."},
      {binary_frame(R"({"kind":"emit","id":2})"), true, 2, "Binary bridge messages carry command calls only."},
  };
  for (const auto& c : cases) {
    auto r = read_bridge_message(c.data, c.binary);
    EXPECT_FALSE(r.message) << c.data;
    EXPECT_EQ(r.error, c.error) << c.data;
    EXPECT_EQ(r.id, c.id) << c.data;
  }
}

TEST(BridgeProtocol, AThirtyMegabyteTextArrivesWholeAndDepthSixtyFourIsStillRead) {
  const std::string text(30u * 1000 * 1000, 'x');
  auto r = read_bridge_message(R"({"kind":"call","id":3,"cmd":"x","args":{"value":")" + text + "\"}}", false);
  ASSERT_TRUE(r.message) << r.error;
  const Json& args = std::get<Json>(r.message->args);
  EXPECT_EQ(args.at("value").get_ref<const std::string&>().size(), text.size());
  // 64 levels in all, the message object among them.
  const std::string deepest =
      R"({"kind":"emit","event":"x","payload":)" + std::string(63, '[') + std::string(63, ']') + "}";
  EXPECT_TRUE(read_bridge_message(deepest, false).message);
}

TEST(BridgeProtocol, TheFastWriterWritesWhatDumpCompactWrites) {
  const std::vector<std::string> strings = {
      "",
      "plain",
      "quote \" and backslash \\",
      std::string("controls \b\f\n\r\t \x01\x1f \x7f and a NUL \0 here", 39),
      "non-ASCII \xc3\xbc \xe2\x82\xac \xf0\x9f\x98\x80",
      "invalid \xff \xc3\x28 end",
      "a surrogate \xed\xa0\x80 and an overlong \xc0\xaf",
      "cut short \xe2\x82",
  };
  for (const auto& s : strings) {
    const OrderedJson value = {{"text", s}, {"list", {s, 1, -2, 2.5, nullptr, true}}, {s, {{"k", s}}}};
    EXPECT_EQ(write_compact(value), dump_compact(value)) << s;
    EXPECT_EQ(write_compact(Json(value)), dump_compact(Json(value))) << s;
    EXPECT_EQ(reply_message(7, OrderedJson(s)), dump_compact(OrderedJson{{"id", 7}, {"ok", s}})) << s;
    EXPECT_EQ(reply_message(7, fail(s)), dump_compact(OrderedJson{{"id", 7}, {"err", s}})) << s;
  }
}

TEST(BridgeProtocol, DepthCountsOnlyBracketsOutsideStrings) {
  EXPECT_TRUE(json_depth_within(R"({"a":"[[[[[[[[[[\"[[[["})", 1));
  EXPECT_TRUE(json_depth_within("[[1]]", 2));
  EXPECT_FALSE(json_depth_within("[[[1]]]", 2));
}

TEST(BridgeProtocol, WritesRepliesEventsAndPageCalls) {
  EXPECT_EQ(reply_message(3, OrderedJson(nullptr)), R"({"id":3,"ok":null})");
  EXPECT_EQ(reply_message(3, fail("Nothing to copy.")), R"({"id":3,"err":"Nothing to copy."})");
  EXPECT_EQ(error_message(std::nullopt, "bad"), R"({"id":null,"err":"bad"})");
  EXPECT_EQ(event_message("x", R"({"a":1})", std::string("clipboard")),
            R"({"kind":"event","event":"x","source":"clipboard","payload":{"a":1}})");
  EXPECT_EQ(event_message("x", "null", std::nullopt), R"({"kind":"event","event":"x","payload":null})");
  EXPECT_EQ(page_call_message("updateNotification", OrderedJson::array({"T", "M", "info", false, 3000})),
            R"({"kind":"page-call","name":"updateNotification","args":["T","M","info",false,3000]})");
  EXPECT_EQ(hello_message("main", "1.7.6", false),
            R"({"kind":"hello","label":"main","version":"1.7.6","acrylic":false})");
}

}  // namespace
}  // namespace twk::host
