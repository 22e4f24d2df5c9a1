#include "ai/event_json.h"

#include <gtest/gtest.h>

#include <random>

#include "base/json.h"
#include "base/utf8.h"

namespace twk::ai {
namespace {

using S = std::size_t;

// The paths of the OpenAI-compatible reader, and the same values read from
// the general parser's tree.
EventJson openai_paths() {
  return EventJson({{"error"}, {"error", "message"}, {"object"}, {"choices", S{0}, "delta", "content"}, {"n"}, {}});
}

struct Seen {
  bool ok = false;
  std::string error_kind;
  std::optional<std::string> message;
  std::optional<std::string> object;
  std::optional<std::string> content;
  std::optional<std::string> n;  // the number's kind: "int", "float" or absent
  std::optional<std::string> root_string;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "ok=" << s.ok << " error=" << s.error_kind << " message=" << s.message.value_or("-")
            << " object=" << s.object.value_or("-") << " content=" << s.content.value_or("-")
            << " n=" << s.n.value_or("-") << " root=" << s.root_string.value_or("-");
}

std::string kind_name(EventJson::Kind k) {
  switch (k) {
    case EventJson::Kind::kAbsent:
      return "";
    case EventJson::Kind::kNull:
      return "null";
    case EventJson::Kind::kBool:
      return "bool";
    case EventJson::Kind::kNumber:
      return "number";
    case EventJson::Kind::kString:
      return "string";
    case EventJson::Kind::kObject:
      return "object";
    case EventJson::Kind::kArray:
      return "array";
  }
  return "?";
}

std::string kind_name(const Json& j) {
  if (j.is_null()) return "null";
  if (j.is_boolean()) return "bool";
  if (j.is_number()) return "number";
  if (j.is_string()) return "string";
  if (j.is_object()) return "object";
  return "array";
}

Seen picked(EventJson& e, std::string_view text) {
  Seen s;
  s.ok = e.read(text);
  if (!s.ok) return s;
  s.error_kind = kind_name(e.at(0).kind);
  if (e.at(1).is_string()) s.message = e.at(1).string;
  if (e.at(2).is_string()) s.object = e.at(2).string;
  if (e.at(3).is_string()) s.content = e.at(3).string;
  if (e.at(4).kind == EventJson::Kind::kNumber) {
    std::int64_t v = 0;
    s.n = event_json_int64(e.at(4).number, v) ? "int" + std::to_string(v) : "other";
  }
  if (e.at(5).is_string()) s.root_string = e.at(5).string;
  return s;
}

Seen reference(std::string_view text) {
  Seen s;
  auto j = parse_json(text);
  s.ok = j.has_value();
  if (!j) return s;
  if (j->is_string()) s.root_string = j->get<std::string>();
  if (!j->is_object()) return s;
  if (auto it = j->find("error"); it != j->end()) {
    s.error_kind = kind_name(*it);
    if (it->is_object()) s.message = get_string(*it, "message");
  }
  s.object = get_string(*j, "object");
  if (auto c = j->find("choices"); c != j->end() && c->is_array() && !c->empty() && (*c)[0].is_object()) {
    if (auto d = (*c)[0].find("delta"); d != (*c)[0].end()) s.content = get_string(*d, "content");
  }
  if (auto n = j->find("n"); n != j->end() && n->is_number()) {
    if (n->is_number_integer() && !(n->is_number_unsigned() && n->get<std::uint64_t>() > INT64_MAX)) {
      s.n = "int" + std::to_string(n->get<std::int64_t>());
    } else {
      s.n = "other";
    }
  }
  return s;
}

TEST(EventJson, AcceptsAndKeepsExactlyWhatTheGeneralParserDoes) {
  const std::string cases[] = {
      R"({"choices":[{"delta":{"content":"Hel\u00e9\ud83d\ude00\n\"x\"\\\/"}}]})",
      R"({"choices":[{"delta":{"content":"a"}},{"delta":{"content":"b"}}]})",
      R"({"choices":[{"delta":{"content":"a"}}],"choices":[{"delta":{}}]})",
      R"({"error":{"message":"a"},"error":"x"})",
      R"({"error":{"message":"m","code":1},"object":"error"})",
      R"({"ch\u006fices":[{"delta":{"content":"escaped name"}}]})",
      R"(  {"n":-0} )",
      R"({"n":9223372036854775807})",
      R"({"n":9223372036854775808})",
      R"({"n":-9223372036854775809})",
      R"({"n":18446744073709551616})",
      R"({"n":1.5e3})",
      R"({"n":1e400})",
      R"({"n":-1e400})",
      R"({"n":1e-400})",
      std::string(R"({"n":)") + std::string(400, '9') + "}",
      R"({"n":01})",
      R"({"n":1.})",
      R"({"n":.5})",
      R"({"n":-})",
      R"({"n":+1})",
      R"({"n":1e})",
      R"({"n":1E+2})",
      R"({"a":tru})",
      R"({"a":true,"b":false,"c":null})",
      R"({"a":"\ud800"})",
      R"({"a":"\udc00"})",
      R"({"a":"\ud800\u0041"})",
      R"({"a":"\x"})",
      R"({"a":"\u12G4"})",
      std::string("{\"a\":\"tab\there\"}"),
      std::string("{\"a\":\"nul\\u0000 kept\"}"),
      std::string("{\"a\":1}\0garbage", 15),
      std::string("{\"a\":1\0}", 8),
      std::string("\0{}", 3),
      "\xEF\xBB\xBF{\"object\":\"bom\"}",
      " \xEF\xBB\xBF{}",
      "\xEF\xBF\xBD{}",
      R"({"a":1} x)",
      R"({"a":1}{"b":2})",
      R"({"a":1,})",
      R"({,"a":1})",
      R"({"a" 1})",
      R"({"a":[1,2,]})",
      R"([1,{"error":{}}])",
      R"("just a string")",
      R"(12)",
      "",
      "   ",
      R"({})",
      R"([])",
      R"({"choices":[]})",
      R"({"choices":[[{"delta":{"content":"nested"}}]]})",
      R"({"choices":{"0":{"delta":{"content":"object"}}}})",
      R"({"choices":[{"delta":{"content":7}}]})",
      std::string(2000, '[') + std::string(2000, ']'),
      "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"object\":\"deep\"}",
      std::string(3000, '{'),
  };
  EventJson e = openai_paths();
  for (const auto& text : cases) {
    SCOPED_TRACE(text.substr(0, 80));
    EXPECT_EQ(picked(e, text), reference(text));
  }
}

// Random edits of event lines, compared with the general parser: the texts
// a broken or hostile server could send.
TEST(EventJson, RandomEditsAgreeWithTheGeneralParser) {
  const std::string seeds[] = {
      R"({"id":"c1","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":"Hel\u00e9 ✓"},"finish_reason":null}],"n":12})",
      R"({"error":{"message":"Upstream \"error\"","code":502},"choices":[{"delta":{"content":""}}]})",
      R"({"object":"error","message":"m","n":-3.5e2})",
      R"(["a",{"b":[true,false,null]}])",
  };
  const std::string alphabet = "{}[]:,\"\\ntrufalse0123456789-+.eE \t/u\x01\xC3\xA9";
  std::mt19937 rng(20261213);
  EventJson e = openai_paths();
  int accepted = 0;
  for (int i = 0; i < 40000; ++i) {
    std::string t = seeds[rng() % std::size(seeds)];
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < edits && !t.empty(); ++k) {
      const std::size_t at = rng() % (t.size() + 1);
      const char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0:
          t.insert(at, 1, c);
          break;
        case 1:
          if (at < t.size()) t.erase(at, 1);
          break;
        default:
          if (at < t.size()) t[at] = c;
          break;
      }
    }
    t = utf8::sanitize(t);  // the line decoder's output is always valid UTF-8
    const Seen want = reference(t);
    accepted += want.ok ? 1 : 0;
    ASSERT_EQ(picked(e, t), want) << t;
  }
  EXPECT_GT(accepted, 1000) << "the edits must leave many texts valid";
}

// A reader that has read a line keeps its shape and reads the next line of
// that shape by its kept strings only. Every one-byte edit of a line, read
// right after the line itself, must give what the general parser gives:
// edits inside a kept string (read again), outside it (read in full) and at
// its quotes (where the two meet).
TEST(EventJson, EveryEditOfTheLastLineReadIsReadLikeAFreshLine) {
  const std::string lines[] = {
      R"({"id":"c1","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":"Hi \"x\" é"},"finish_reason":null}],"n":12})",
      R"({"object":"error","message":"m","n":-3.5e2,"object":"chat"})",
      R"({"error":{"message":"down"},"error":{"message":"up","message":"again"}})",
      "\xEF\xBB\xBF \"root\" \t",
      R"({"choices":[{"delta":{"content":"a"}},{"delta":{"content":"b"}}],"n":1e400})",
  };
  const std::string alphabet = "\"\\{}[],: a0-en\x01";
  EventJson e = openai_paths();
  int edits = 0;
  for (const std::string& line : lines) {
    for (std::size_t at = 0; at <= line.size(); ++at) {
      for (const char c : alphabet) {
        for (int op = 0; op < 3; ++op) {
          if (op > 0 && at == line.size()) continue;
          if (op == 2 && c != alphabet[0]) continue;  // a deletion once per place
          std::string t = line;
          if (op == 0) {
            t.insert(at, 1, c);
          } else if (op == 1) {
            t[at] = c;
          } else {
            t.erase(at, 1);
          }
          t = utf8::sanitize(t);
          ASSERT_EQ(picked(e, line), reference(line)) << line;
          ASSERT_EQ(picked(e, t), reference(t)) << line << " edited to " << t;
          ++edits;
        }
      }
    }
  }
  EXPECT_GT(edits, 10000);
}

// Between two lines of one shape, other lines (refused ones, other shapes)
// leave nothing behind: kinds, numbers and strings are those of the line read.
TEST(EventJson, LinesOfOneShapeBetweenOtherLinesKeepTheirOwnValues) {
  EventJson e = openai_paths();
  const std::string a = R"({"object":"chunk","choices":[{"delta":{"content":"one"}}],"n":7})";
  const std::string b = R"({"object":"chunk","choices":[{"delta":{"content":"two\n"}}],"n":7})";
  const std::string c = R"({"object":"chunk","choices":[{"delta":{"content":"thr\"ee"}}],"n":7})";
  for (const std::string& between : {std::string("[DONE]"), std::string(R"({"error":{"message":"x"}})"),
                                     std::string(R"({"object":"chunk","choices":[{"delta":{"content":1}}],"n":7})"),
                                     std::string(R"({"object":"chunk","choices":[{"delta":{"content":"one"}}]})"),
                                     // too long to be kept as a shape
                                     R"({"error":{"message":")" + std::string(20000, 'm') + R"("},"n":true})"}) {
    for (const std::string* line : {&a, &b, &c}) {
      ASSERT_EQ(picked(e, *line), reference(*line)) << *line;
      ASSERT_EQ(picked(e, between), reference(between)) << between;
      ASSERT_EQ(picked(e, *line), reference(*line)) << *line << " after " << between;
    }
  }
  // A number kept from the line's shape is still readable after the text
  // it was read from is gone.
  EXPECT_TRUE(e.read(a));
  std::string copy = b;
  EXPECT_TRUE(e.read(copy));
  copy.assign(copy.size(), 'x');
  std::int64_t n = 0;
  EXPECT_TRUE(event_json_int64(e.at(4).number, n));
  EXPECT_EQ(n, 7);
}

}  // namespace
}  // namespace twk::ai
