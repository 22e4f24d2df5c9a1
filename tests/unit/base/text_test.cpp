#include <gtest/gtest.h>

#include "base/json.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace twk {
namespace {

TEST(Utf8, ValidityFollowsTheWellFormedTable) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"h\xC3\xA9llo", true},
      {"\xF0\x9F\x98\x80", true},      // U+1F600
      {"\xC0\xAF", false},             // overlong "/"
      {"\xE0\x80\xAF", false},         // overlong
      {"\xED\xA0\x80", false},         // a surrogate
      {"\xF4\x90\x80\x80", false},     // above U+10FFFF
      {"\xC3", false},                 // cut short
      {"\x80", false},                 // lone continuation
      {std::string("a\0b", 3), true},  // NUL is a character
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::valid(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(Utf8, CutsNeverFallInsideACharacter) {
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  EXPECT_EQ(utf8::prefix_bytes(s, 2), "a");
  EXPECT_EQ(utf8::prefix_bytes(s, 3), "a\xC3\xA9");
  EXPECT_EQ(utf8::prefix_bytes(s, 8), "a\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(utf8::suffix_bytes(s, 2), "z");
  EXPECT_EQ(utf8::suffix_bytes(s, 5), "\xF0\x9F\x98\x80z");
  EXPECT_EQ(utf8::first_chars(s, 3), "a\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(utf8::char_count(s), 5u);
}

TEST(Utf8, Utf16RoundTripAndReplacement) {
  const std::string s = "x\xF0\x9F\x98\x80\xC3\xA9";
  const std::u16string u = utf8::to_utf16(s);
  EXPECT_EQ(u, (std::u16string{u'x', 0xD83D, 0xDE00, 0x00E9}));
  EXPECT_EQ(utf8::from_utf16(u), s);
  EXPECT_EQ(utf8::from_utf16(std::u16string{0xD83D, u'a'}),
            "\xEF\xBF\xBD"
            "a");  // unpaired surrogate
  EXPECT_EQ(utf8::sanitize("a\xFF"
                           "b"),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(Utf8, ControlCharactersAreEscapedForOneLine) {
  EXPECT_EQ(utf8::escape_controls("a\nb\r\tc\x01\x7F"), "a\\nb\\r\\tc\\x01\\x7F");
  EXPECT_EQ(utf8::escape_controls("\xC2\x85"), "\\x85");      // NEL, a C1 control
  EXPECT_EQ(utf8::escape_controls("bad \xFF"), "bad \\xFF");  // an ill-formed byte is shown, not passed on
  EXPECT_EQ(utf8::escape_controls("h\xC3\xA9"), "h\xC3\xA9");
  EXPECT_TRUE(utf8::has_control("tab\there"));
  EXPECT_FALSE(utf8::has_control("plain \xC3\xA9"));
}

TEST(Strings, TrimUsesUnicodeWhiteSpace) {
  EXPECT_EQ(trim(" \t\r\n x y \xC2\xA0\xE3\x80\x80"), "x y");  // NBSP and ideographic space
  EXPECT_EQ(trim("\xE2\x80\x8B"
                 "x"),
            "\xE2\x80\x8B"
            "x");  // zero-width space is not white space
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(trim("   "), "");
}

TEST(Strings, UnicodeLowerCase) {
  EXPECT_EQ(unicode_lower("RichEdit20W"), "richedit20w");
  EXPECT_EQ(unicode_lower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ
  EXPECT_EQ(unicode_lower("\xC4\xB0"), "i\xCC\x87");                   // İ -> i + combining dot
  EXPECT_EQ(unicode_lower("\xE2\x84\xAA"), "k");                       // Kelvin sign
  EXPECT_EQ(unicode_lower("a\xFF"), "a\xEF\xBF\xBD");
}

TEST(Strings, NewlinesAndTemplates) {
  EXPECT_EQ(normalize_newlines("a\r\nb\rc\n\r\nd"), "a\nb\nc\n\nd");
  EXPECT_EQ(format_braces("Switch to {}, click in the {}", {"Slack", "message box"}),
            "Switch to Slack, click in the message box");
  EXPECT_EQ(format_braces("{} and {}", {"one"}), "one and {}");
  EXPECT_EQ(split("a,,b", ','), (std::vector<std::string_view>{"a", "", "b"}));
}

TEST(Json, KeyOrdersAndNoThrowParsing) {
  Json sorted = Json::object();
  sorted["model"] = "m";
  sorted["messages"] = Json::array();
  sorted["temperature"] = 0.3;
  EXPECT_EQ(dump_compact(sorted), R"({"messages":[],"model":"m","temperature":0.3})");
  OrderedJson declared = OrderedJson::object();
  declared["width"] = 1;
  declared["height"] = 2;
  EXPECT_EQ(dump_compact(declared), R"({"width":1,"height":2})");
  EXPECT_FALSE(parse_json("{\"a\":").has_value());
  EXPECT_FALSE(parse_json("{} trailing").has_value());
  EXPECT_EQ(dump_compact(Json(std::string("bad \xFF"))), "\"bad \xEF\xBF\xBD\"");
  EXPECT_EQ(get_string(Json::parse(R"({"a":1})"), "a"), std::nullopt);
}

}  // namespace
}  // namespace twk
