#include "actions/text_case.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"

namespace twk::actions {
namespace {

TEST(TextCase, FullLowerCasing) {
  EXPECT_EQ(unicode_lower("HeLLo ÀÉÎÕÜ ÇŞ ΣΑΣ Ж"), "hello àéîõü çş σασ ж");
  EXPECT_EQ(unicode_lower("İ"), "i\u0307");  // one character becomes two
  EXPECT_EQ(unicode_lower("\u212A"), "k");   // the Kelvin sign becomes ASCII
  EXPECT_EQ(unicode_lower("ẞ"), "ß");
  EXPECT_EQ(unicode_lower("a\xff"), "a\uFFFD");  // an ill-formed byte
  EXPECT_EQ(unicode_lower(""), "");
}

TEST(TextCase, WordsAreRunsBetweenUnicodeWhiteSpace) {
  EXPECT_EQ(split_words("  a\tbc\u00a0d\u3000\u2003e\n"), (std::vector<std::string_view>{"a", "bc", "d", "e"}));
  EXPECT_EQ(split_words("this, that."), (std::vector<std::string_view>{"this,", "that."}));
  EXPECT_TRUE(split_words(" \u2028 ").empty());
  EXPECT_EQ(split_words("a\u200bb"), (std::vector<std::string_view>{"a\u200bb"}));  // zero-width space is no space
}

TEST(TextCase, LoweredSearchAnswersPositionsOfTheOriginal) {
  struct Case {
    const char* name;
    std::string text;
    std::string pattern;
    std::size_t from;
    std::optional<std::pair<std::size_t, std::size_t>> match;
  };
  const std::vector<Case> cases = {
      {"same layout", "ab<IMG x", "<img", 0, std::pair<std::size_t, std::size_t>{2, 6}},
      {"same layout, from past it", "ab<IMG x", "<img", 3, std::nullopt},
      {"longer lower case before", "İİ<IMG", "<img", 0, std::pair<std::size_t, std::size_t>{4, 8}},
      {"shorter lower case inside", "x<\u212Abd>", "<kbd", 0, std::pair<std::size_t, std::size_t>{1, 7}},
      {"no match ending inside a lower form", "<İ", "<i", 0, std::nullopt},
      {"a match after a rejected one", "<İ <I", "<i", 0, std::pair<std::size_t, std::size_t>{4, 6}},
      {"from after a length change", "İ<a İ<A", "<a", 3, std::pair<std::size_t, std::size_t>{7, 9}},
      {"ill-formed bytes keep their positions", "\xff<B", "<b", 0, std::pair<std::size_t, std::size_t>{1, 3}},
      {"nothing", "abc", "<x", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LoweredText lowered(c.text);
    const auto m = lowered.find(c.pattern, c.from);
    ASSERT_EQ(m.has_value(), c.match.has_value());
    if (m) {
      EXPECT_EQ(m->begin, c.match->first);
      EXPECT_EQ(m->end, c.match->second);
    }
  }
}

// The plain definition: at each character of the original, lower-case the
// characters from there one by one; a match must end where one ends.
std::optional<LoweredText::Match> reference_find(std::string_view text, std::string_view pattern, std::size_t from) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size();) {
    starts.push_back(i);
    std::size_t next = i;
    utf8::decode(text, next);
    i = next;
  }
  starts.push_back(text.size());
  for (std::size_t k = 0; k + 1 < starts.size(); ++k) {
    if (starts[k] < from) continue;
    std::string lowered;
    for (std::size_t j = k; j + 1 < starts.size(); ++j) {
      if (lowered.size() >= pattern.size()) break;
      lowered += unicode_lower(text.substr(starts[j], starts[j + 1] - starts[j]));
      if (lowered == pattern) return LoweredText::Match{starts[k], starts[j + 1]};
    }
  }
  return std::nullopt;
}

TEST(TextCase, LoweredSearchAgreesWithThePlainDefinition) {
  // Pieces that keep, grow and shrink their byte length when lower-cased,
  // and an ill-formed byte.
  const std::vector<std::string> pieces = {"<",      "i", "I", "m", "M", "g", "k",    "K", "İ",
                                           "\u212A", "é", "É", "ı", " ", ">", "\xff", "日"};
  const std::vector<std::string> patterns = {"<img", "<i", "i", "k", "<kg", "i\u0307", "é<", "\u0307m"};
  std::mt19937 rng(20240611);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
    const LoweredText lowered(text);
    std::vector<std::size_t> froms = {0};
    for (std::size_t i = 0; i < text.size();) {
      utf8::decode(text, i);
      froms.push_back(i);
    }
    for (const auto& pattern : patterns) {
      for (std::size_t from : froms) {
        const auto got = lowered.find(pattern, from);
        const auto want = reference_find(text, pattern, from);
        ASSERT_EQ(got.has_value(), want.has_value())
            << "text [" << text << "] pattern [" << pattern << "] from " << from;
        if (got) {
          ASSERT_EQ(got->begin, want->begin) << "text [" << text << "] pattern [" << pattern << "]";
          ASSERT_EQ(got->end, want->end) << "text [" << text << "] pattern [" << pattern << "]";
        }
      }
    }
  }
}

}  // namespace
}  // namespace twk::actions
