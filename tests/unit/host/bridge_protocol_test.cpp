#include "host/bridge_protocol.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/bridge_json.h"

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

  auto theme = read_bridge_message(R"({"kind":"page-theme","theme":"light"})", false);
  ASSERT_TRUE(theme.message);
  EXPECT_EQ(theme.message->kind, MessageKind::kPageTheme);
  EXPECT_EQ(theme.message->page_theme, PageTheme::kLight);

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
      {R"({"kind":"page-theme","theme":"system"})", false, std::nullopt, "Page-theme notice must be dark or light."},
      {R"({"kind":"page-theme"})", false, std::nullopt, "Page-theme notice must be dark or light."},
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
  // Only the recorded audio may be this large; a text just under the limit
  // of every other message arrives whole as well.
  std::string list = "[1";
  for (std::size_t i = 0; list.size() < std::size_t{30} * 1000 * 1000; ++i) list += ",255";
  list += "]";
  auto r = read_bridge_message(
      R"({"kind":"call","cmd":"byok_transcribe","args":{"audio":)" + list + R"(,"filename":"a.webm"},"id":3})", false);
  ASSERT_TRUE(r.message) << r.error;
  EXPECT_EQ(r.message->name, "byok_transcribe");
  const Json& args = std::get<Json>(r.message->args);
  ASSERT_TRUE(args.at("audio").is_binary());
  const auto& bytes = args.at("audio").get_binary();
  EXPECT_EQ(bytes.size(), (list.size() - 2) / 4 + 1);
  EXPECT_EQ(bytes.front(), 1);
  EXPECT_EQ(bytes.back(), 255);
  EXPECT_EQ(args.at("filename"), "a.webm");
  const std::string text(kMaxMessageBytes - 64, 'x');
  auto near = read_bridge_message(R"({"kind":"call","id":4,"cmd":"x","args":{"value":")" + text + "\"}}", false);
  ASSERT_TRUE(near.message) << near.error;
  EXPECT_EQ(std::get<Json>(near.message->args).at("value").get_ref<const std::string&>().size(), text.size());
  // 64 levels in all, the message object among them.
  const std::string deepest =
      R"({"kind":"emit","event":"x","payload":)" + std::string(63, '[') + std::string(63, ']') + "}";
  EXPECT_TRUE(read_bridge_message(deepest, false).message);
}

// A large call of the recorded audio has its bytes read straight out of the
// text; anything that is not a plain list of byte values goes the general
// way and is read, or refused, as any message.
TEST(BridgeProtocol, TheRecordedAudioIsReadAsBytesOnlyWhereItIsAPlainListOfByteValues) {
  const std::string many = [] {
    std::string a;
    while (a.size() <= kRecordedAudioDirectBytes) a += "7,";
    return a;
  }();
  const auto call = [](const std::string& args) {
    return R"({"kind":"call","id":5,"cmd":"byok_transcribe","args":)" + args + "}";
  };
  struct Case {
    std::string name;
    std::string data;
    std::string audio;  // "bytes", "two bytes", "array" or "refused"
  };
  const std::vector<Case> cases = {
      {"audio first", call(R"({"audio":[)" + many + R"(0],"filename":"a.webm","language":null})"), "bytes"},
      {"audio last, with spaces", call(R"({"filename":"a.webm","language":"fr","audio":[ )" + many + "255 ]}"),
       "bytes"},
      {"a look-alike in a string before it", call(R"({"filename":"\"audio\":[9],","audio":[)" + many + "1]}"), "bytes"},
      {"audio under another key is not the audio",
       call(R"({"x":{"audio":[)" + many + R"(1]},"audio":[1,2],"filename":"a"})"), "two bytes"},
      {"a value over 255", call(R"({"audio":[)" + many + "256]}"), "array"},
      {"a negative value", call(R"({"audio":[)" + many + "-1]}"), "array"},
      {"a leading zero (not JSON)", call(R"({"audio":[)" + many + "01]}"), "refused"},
      {"a cut list", R"({"kind":"call","id":5,"cmd":"byok_transcribe","args":{"audio":[)" + many, "refused"},
  };
  for (const auto& c : cases) {
    auto r = read_bridge_message(c.data, false);
    if (c.audio == "refused") {
      EXPECT_FALSE(r.message) << c.name;
      continue;
    }
    ASSERT_TRUE(r.message) << c.name << ": " << r.error;
    EXPECT_EQ(r.message->id, 5u) << c.name;
    const Json& args = std::get<Json>(r.message->args);
    const Json& audio = args.at("audio");
    if (c.audio == "bytes") {
      ASSERT_TRUE(audio.is_binary()) << c.name;
      EXPECT_EQ(audio.get_binary().size(), many.size() / 2 + 1) << c.name;
      EXPECT_EQ(audio.get_binary().front(), 7) << c.name;
      EXPECT_EQ(args.at("filename").is_string(), true) << c.name;
    } else if (c.audio == "two bytes") {
      ASSERT_TRUE(audio.is_binary()) << c.name;
      // The bytes as a plain vector: the container's own == is ambiguous in C++20.
      EXPECT_EQ(static_cast<const std::vector<std::uint8_t>&>(audio.get_binary()), (std::vector<std::uint8_t>{1, 2}))
          << c.name;
      EXPECT_TRUE(args.at("x").at("audio").is_array()) << c.name;
    } else {
      EXPECT_TRUE(audio.is_array()) << c.name;
    }
  }
  EXPECT_EQ(std::get<Json>(read_bridge_message(cases[1].data, false).message->args).at("language"), "fr");
  EXPECT_EQ(std::get<Json>(read_bridge_message(cases[1].data, false).message->args).at("audio").get_binary().back(),
            255);
}

TEST(BridgeProtocol, AMessageOverEightMegabytesIsRefusedBeforeItIsReadExceptTheRecordedAudio) {
  const std::string big(kMaxMessageBytes + 1, 'x');
  const std::string audio = [] {
    std::string a = "[1";
    while (a.size() <= kMaxMessageBytes) a += ",2";
    return a + "]";
  }();
  std::string header = R"({"kind":"call","id":9,"cmd":"x"})";
  const std::string binary_x = std::string{0, 0, 0, static_cast<char>(header.size())} + header + big;
  header = R"({"kind":"call","id":9,"cmd":"byok_transcribe"})";
  const std::string binary_audio = std::string{0, 0, 0, static_cast<char>(header.size())} + header + big;
  struct Case {
    std::string name;
    std::string data;
    bool binary;
    bool read;
    std::optional<std::uint64_t> id;
  };
  const std::vector<Case> cases = {
      // Not even JSON: the size alone refuses it, so nothing was parsed.
      {"unparsable", "{" + big, false, false, std::nullopt},
      {"a large text for another command", R"({"kind":"call","cmd":"x","args":{"v":")" + big + R"("},"id":1})", false,
       false, std::nullopt},
      {"a large emit", R"({"kind":"emit","event":"e","payload":")" + big + R"("})", false, false, std::nullopt},
      // The command's name in its start, but another command: read, then refused.
      {"a false claim", R"({"kind":"call","cmd":"x","args":{"cmd":"byok_transcribe","v":")" + big + R"("},"id":2})",
       false, false, 2},
      {"the recorded audio", R"({"kind":"call","cmd":"byok_transcribe","args":{"audio":)" + audio + R"(},"id":3})",
       false, true, 3},
      // Refused unread, yet answered to its call: the id comes first.
      {"a large call that starts with its id", R"({"id":4,"kind":"call","cmd":"x","args":{"v":")" + big + R"("}})",
       false, false, 4},
      {"a large emit that starts with its id", " { \"id\" : 5 , \"kind\":\"emit\",\"payload\":\"" + big + "\"}", false,
       false, 5},
      {"a leading id too large for a page's number",
       R"({"id":9007199254740992,"kind":"call","cmd":"x","args":{"v":")" + big + R"("}})", false, false, std::nullopt},
      {"a leading id with a leading zero", R"({"id":07,"kind":"call","cmd":"x","args":{"v":")" + big + R"("}})", false,
       false, std::nullopt},
      {"a leading id that is not a number", R"({"id":"4","kind":"call","cmd":"x","args":{"v":")" + big + R"("}})",
       false, false, std::nullopt},
      {"binary, another command", binary_x, true, false, 9},
      {"binary, the recorded audio", binary_audio, true, true, 9},
  };
  for (const auto& c : cases) {
    auto r = read_bridge_message(c.data, c.binary);
    EXPECT_EQ(r.message.has_value(), c.read) << c.name << ": " << r.error;
    EXPECT_EQ(r.id, c.id) << c.name;
    if (!c.read) {
      EXPECT_EQ(r.error, "Bridge message is too large.") << c.name;
    }
  }
}

TEST(BridgeProtocol, TheFastWriterWritesWhatDumpCompactWrites) {
  static constexpr char kControls[] = "controls \b\f\n\r\t \x01\x1f \x7f and a NUL \0 here";
  const std::vector<std::string> strings = {
      "",
      "plain",
      "quote \" and backslash \\",
      std::string(kControls, sizeof(kControls) - 1),
      "non-ASCII \xc3\xbc \xe2\x82\xac \xf0\x9f\x98\x80",
      "invalid \xff \xc3\x28 end",
      "a surrogate \xed\xa0\x80 and an overlong \xc0\xaf",
      "cut short \xe2\x82",
      // Eight bytes are looked at together: escapes at each place in a word,
      // and bytes whose low seven bits are a quote, a backslash or a control.
      "0123456\"89abcde\\ghijklm\nopqrstu\x01",
      "\xc2\xa2\xc2\xa2\xdc\x80\xdc\x80\xc2\x9f\xc2\x81 twelve bytes of them, then a quote: \"",
      std::string(1000, 'x') + "\"" + std::string(1001, 'y') + "\\",
  };
  for (const auto& s : strings) {
    const OrderedJson value = {{"text", s}, {"list", {s, 1, -2, 2.5, nullptr, true}}, {s, {{"k", s}}}};
    EXPECT_EQ(write_compact(value), dump_compact(value)) << s;
    EXPECT_EQ(write_compact(Json(value)), dump_compact(Json(value))) << s;
    EXPECT_EQ(reply_message(7, OrderedJson(s)), dump_compact(OrderedJson{{"id", 7}, {"ok", s}})) << s;
    EXPECT_EQ(reply_message(7, fail(s)), dump_compact(OrderedJson{{"id", 7}, {"err", s}})) << s;
  }
}

// The fast reader gives nlohmann's value, types included, or leaves the text
// to nlohmann's reader.
TEST(BridgeProtocol, TheFastReaderReadsWhatNlohmannReadsOrNothing) {
  struct Case {
    std::string text;
    bool fast;  // read by the fast reader
  };
  const std::vector<Case> cases = {
      {R"({"a":1,"b":-1,"c":18446744073709551615,"d":-9223372036854775808,"e":0,"f":1.5,"g":1e2})", true},
      {R"({"a":0.1,"b":4.9e-324,"c":1.7976931348623157e308,"d":-0.0,"e":1E-7})", true},
      {R"({"k":1,"k":"last","k":{"x":[1]}})", true},  // a repeated key: the last value
      {R"(["\u00e9\ud83d\ude00\u0000\"\\\/\b\f\n\r\t", true, false, null, {}, []])", true},
      {"{\"a\":\"\xc3\xbc \xf0\x9f\x98\x80\"}", true},
      {R"({"a":-0})", false},                    // nlohmann: a signed integer
      {R"({"a":18446744073709551616})", false},  // beyond 64 bits: nlohmann makes it a double
      {R"({"a":-9223372036854775809})", false},
      {R"({"a":1e400})", false},
      {R"({"a":"\udc00"})", false},
      {R"({"a":"\ud800x"})", false},
      {"\xef\xbb\xbf{}", false},  // a byte-order mark
      {"{\"a\":\"\xff\"}", false},
      {"{\"a\":1,}", false},
      {"[1] [2]", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const TextScan scan = scan_json_text(c.text, kMaxJsonDepth);
    const auto fast = fast_parse_json(c.text, scan);
    const auto slow = parse_json(c.text);
    EXPECT_EQ(fast.has_value(), c.fast) << c.text;
    if (!fast) continue;
    ASSERT_TRUE(slow) << c.text;
    EXPECT_EQ(fast->dump(), slow->dump()) << c.text;
    // Types too: 1 and 1u are equal to Json's ==, not to a command's reader.
    std::function<void(const Json&, const Json&)> same_types = [&](const Json& a, const Json& b) {
      ASSERT_EQ(a.type(), b.type()) << c.text;
      if (a.is_structured()) {
        for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) same_types(*ia, *ib);
      }
    };
    same_types(*fast, *slow);
  }
}

TEST(BridgeProtocol, DepthCountsOnlyBracketsOutsideStrings) {
  EXPECT_TRUE(json_depth_within(R"({"a":"[[[[[[[[[[\"[[[["})", 1));
  EXPECT_TRUE(json_depth_within("[[1]]", 2));
  EXPECT_FALSE(json_depth_within("[[[1]]]", 2));
  // Escaped quotes and backslashes, runs of them, a string cut short.
  EXPECT_TRUE(json_depth_within(R"(["\\", "\\\"[[[", "\\\\"])", 1));
  EXPECT_FALSE(json_depth_within(R"(["\\\\", [[]]])", 2));
  EXPECT_TRUE(json_depth_within(R"(["abc\)", 1));
  EXPECT_TRUE(scan_json_text(R"({"a":-0})", 4).negative_zero);
  EXPECT_TRUE(scan_json_text(R"([-0])", 4).negative_zero);
  EXPECT_FALSE(scan_json_text(R"({"a":"-0","b":-1,"c":0,"d":-0.5,"e":-0e1})", 4).negative_zero);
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
