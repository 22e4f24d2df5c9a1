// The spare-keycode planner on a made-up clock, and the surrogate joiner.
#include "platform/x11/x11_keys_spare.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace twk::platform::x11 {
namespace {

using std::chrono::milliseconds;

constexpr xkb_keysym_t kE = 0xE9;                    // é
constexpr xkb_keysym_t kSz = 0xDF;                   // ß
constexpr xkb_keysym_t kNichi = 0x1000000 + 0x65E5;  // 日
constexpr xkb_keysym_t kCheck = 0x1000000 + 0x2713;  // ✓

Instant at(long ms) { return Instant{} + std::chrono::hours(1) + milliseconds(ms); }
const long kRestore = std::chrono::duration_cast<milliseconds>(kSpareIdleRestore).count();
const long kReuse = std::chrono::duration_cast<milliseconds>(kSpareReuseAfter).count();

TEST(SparePlanner, KeepsTheMappingAcrossCallsAndRestoresAfterTheIdleTime) {
  SparePlanner p({200, 201, 202});
  // "éé" as the typing code sends it: one unit a call, 5 ms apart.
  auto first = p.use(kE, at(0));
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->map);
  p.note_call(at(0));
  EXPECT_TRUE(p.due(at(5)).empty());
  auto again = p.use(kE, at(5));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->keycode, first->keycode);
  EXPECT_FALSE(again->map);  // still mapped: no keymap change between characters
  // Calls without spare keys (plain letters) keep it mapped too.
  p.note_call(at(15));
  EXPECT_TRUE(p.due(at(15 + kRestore - 1)).empty());
  ASSERT_TRUE(p.restore_at());
  EXPECT_EQ(*p.restore_at(), at(15 + kRestore));
  EXPECT_EQ(p.due(at(15 + kRestore)), std::vector<xkb_keycode_t>{first->keycode});
  EXPECT_FALSE(p.restore_at());
  EXPECT_TRUE(p.due(at(80 + kRestore)).empty());
  // After the restore the character is mapped afresh.
  auto later = p.use(kE, at(180 + kRestore));
  ASSERT_TRUE(later);
  EXPECT_TRUE(later->map);
}

TEST(SparePlanner, AKeycodeGoesToAnotherCharacterOnlyTheReuseTimeAfterItsLastPress) {
  SparePlanner p({200, 201});
  ASSERT_EQ(p.use(kE, at(0))->keycode, 200u);
  ASSERT_EQ(p.use(kSz, at(5))->keycode, 201u);
  EXPECT_FALSE(p.use(kNichi, at(10)));  // both pressed under the reuse time ago
  ASSERT_TRUE(p.free_at());
  EXPECT_EQ(*p.free_at(), at(kReuse));
  EXPECT_FALSE(p.use(kNichi, at(kReuse - 1)));
  auto reused = p.use(kNichi, at(kReuse));
  ASSERT_TRUE(reused);
  EXPECT_EQ(reused->keycode, 200u);  // the one pressed longest ago
  EXPECT_TRUE(reused->map);
  // A press of ß refreshes its keycode's time.
  EXPECT_EQ(p.use(kSz, at(kReuse + 4))->keycode, 201u);
  EXPECT_FALSE(p.use(kCheck, at(kReuse + 10)));
  EXPECT_EQ(p.use(kCheck, at(2 * kReuse))->keycode, 200u);
}

TEST(SparePlanner, NoSpareKeycodeMeansNoKeyAndAKeymapChangeForgetsLostOnes) {
  SparePlanner none;
  EXPECT_FALSE(none.use(kE, at(0)));
  EXPECT_FALSE(none.free_at());

  SparePlanner p({200, 201});
  p.use(kE, at(0));
  p.use(kSz, at(1));
  // The new keymap owns 201 now: it is forgotten, never restored by us.
  p.set_spare({200, 210});
  EXPECT_EQ(p.take_all(), std::vector<xkb_keycode_t>{200});
  EXPECT_TRUE(p.take_all().empty());
}

TEST(Utf16Joiner, JoinsSurrogatesFedOneCallApart) {
  struct Case {
    std::u16string units;
    std::u32string out;
  };
  const Case cases[] = {
      {u"a", U"a"},
      {u"\xD83D\xDE00", U"\U0001F600"},  // 😀 in two calls
      {u"\xDE00x", U"\uFFFDx"},          // a low surrogate alone
      {u"\xD83Dx", U"x"},                // a high surrogate not followed by its low
      {u"日\xD83D\xDE00本", U"日\U0001F600本"},
  };
  for (const Case& c : cases) {
    Utf16Joiner j;
    std::u32string out;
    for (char16_t u : c.units) {
      if (auto ch = j.feed(u)) out += *ch;
    }
    EXPECT_EQ(out, c.out);
  }
}

}  // namespace
}  // namespace twk::platform::x11
