// The offsets, lines and roles of accessibility text, without a bus.
#include "platform/x11/atspi_text.h"

#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include "platform/automation.h"

namespace twk::platform::x11 {
namespace {

// "a😀b\ncd": the emoji is one character and two UTF-16 units.
const std::u16string kText = u"a\U0001F600b\ncd";

TEST(AtspiText, CharacterAndUtf16OffsetsConvertBothWays) {
  struct Case {
    std::size_t chars;
    std::size_t units;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 3}, Case{3, 4}, Case{4, 5}, Case{6, 7}}) {
    SCOPED_TRACE(c.chars);
    EXPECT_EQ(utf16_offset_of_char(kText, c.chars), c.units);
    EXPECT_EQ(char_offset_of_utf16(kText, c.units), c.chars);
  }
  // Past the end is clamped; inside the pair counts as the pair's character.
  EXPECT_EQ(utf16_offset_of_char(kText, 99), kText.size());
  EXPECT_EQ(char_offset_of_utf16(kText, 99), 6u);
  EXPECT_EQ(char_offset_of_utf16(kText, 2), 2u);
}

TEST(AtspiText, TheLineAroundTheCaret) {
  const std::u16string text = u"first\nsecond line\r\n\nlast";
  struct Case {
    std::size_t caret;
    std::u16string line;
  };
  for (const Case& c : {Case{0, u"first"}, Case{5, u"first"}, Case{6, u"second line"}, Case{17, u"second line"},
                        Case{19, u""}, Case{20, u"last"}, Case{99, u"last"}}) {
    SCOPED_TRACE(c.caret);
    EXPECT_EQ(paragraph_around(text, c.caret), c.line);
  }
  EXPECT_EQ(paragraph_around(u"", 0), u"");
}

// An application answers a range with text of its choosing: an answer with
// more characters than asked is dropped, whatever its bytes; and a text that
// stands for objects embedded in it (a browser's editable block with
// paragraphs) is not the text a person sees.
TEST(AtspiText, OnlyAnAnswerWithinTheRangeAskedAndWithoutEmbeddedObjectsIsRead) {
  struct Case {
    std::string_view bytes;
    std::size_t asked;
    std::optional<std::u16string> read;
  };
  for (const Case& c :
       {Case{"", 0, u""}, Case{"abc", 3, u"abc"}, Case{"abc", 2, std::nullopt},
        Case{"gr\xC3\xBC\xC3\x9F", 4, u"gr\u00FC\u00DF"},  // ü and ß: two bytes each
        Case{"\xF0\x9F\x98\x80", 1, u"\U0001F600"},        // one four-byte character
        Case{"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 1, std::nullopt},
        Case{"\x80\x80\x80\x80\x80", 1, std::nullopt},  // five stray bytes: more than 4 per character
        Case{"a\x80\x80\x80", 1, u"a\uFFFD\uFFFD\uFFFD"},
        // "first line" and two paragraphs as Chromium answers them
        Case{"first line\xEF\xBF\xBC\xEF\xBF\xBC", 12, std::nullopt}, Case{"\xEF\xBF\xBC", 1, std::nullopt}}) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(readable_text(c.bytes, c.asked), c.read);
  }
  // 60 MB for ten characters is not even scanned.
  const std::string sixty_mb(std::size_t{60} * 1000 * 1000, 'x');
  EXPECT_EQ(readable_text(sixty_mb, 10), std::nullopt);
}

TEST(AtspiText, RolesReadAsControlTypesAndOnlyPlainFieldsAreEditControls) {
  EXPECT_EQ(control_type_of_role(ATSPI_ROLE_ENTRY), uia::kEdit);
  EXPECT_EQ(control_type_of_role(ATSPI_ROLE_TEXT), uia::kEdit);
  EXPECT_EQ(control_type_of_role(ATSPI_ROLE_DOCUMENT_WEB), uia::kDocument);
  EXPECT_EQ(control_type_of_role(ATSPI_ROLE_PANEL), uia::kPane);
  EXPECT_EQ(control_type_of_role(ATSPI_ROLE_PUSH_BUTTON), uia::kButton);
  EXPECT_EQ(control_type_of_role(ATSPI_ROLE_SLIDER), uia::kCustom);
  EXPECT_TRUE(is_plain_text_role(ATSPI_ROLE_ENTRY));
  EXPECT_TRUE(is_plain_text_role(ATSPI_ROLE_TEXT));
  EXPECT_FALSE(is_plain_text_role(ATSPI_ROLE_PASSWORD_TEXT));
  EXPECT_FALSE(is_plain_text_role(ATSPI_ROLE_SECTION));
}

}  // namespace
}  // namespace twk::platform::x11
