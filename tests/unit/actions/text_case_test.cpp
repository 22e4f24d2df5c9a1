#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/text_case.h"

namespace twk::actions {
namespace {

TEST(TextCase, FullLowerCasing) {
  EXPECT_EQ(unicode_lower("HeLLo ÀÉÎÕÜ ÇŞ ΣΑΣ Ж"), "hello àéîõü çş σασ ж");
  EXPECT_EQ(unicode_lower("İ"), "i\u0307");  // one character becomes two
  EXPECT_EQ(unicode_lower("\u212A"), "k");    // the Kelvin sign becomes ASCII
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

}  // namespace
}  // namespace twk::actions
