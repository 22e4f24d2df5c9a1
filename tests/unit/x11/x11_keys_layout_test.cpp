// The key records of the X11 keys for real layouts (keymaps compiled by
// xkbcommon from their names), read back through the engine's US table.
#include "platform/x11/x11_keys_layout.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/keys.h"
#include "platform/us_keyboard.h"
#include "platform/x11/x11_keys_xkb.h"

namespace twk::platform::x11 {
namespace {

KeymapPtr compile(xkb_context* ctx, const char* layout) {
  xkb_rule_names names{};
  names.rules = "evdev";
  names.model = "pc105";
  names.layout = layout;
  return KeymapPtr(xkb_keymap_new_from_names(ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
}

class Layouts : public ::testing::Test {
 protected:
  void SetUp() override { ctx_.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS)); }
  KeymapPtr keymap(const char* layout) {
    auto k = compile(ctx_.get(), layout);
    if (!k) ADD_FAILURE() << "no keymap for " << layout;
    return k;
  }
  ContextPtr ctx_;
};

// X keycodes by their US key: evdev + 8.
constexpr xkb_keycode_t kc(std::uint32_t evdev) { return evdev + kEvdevOffset; }

std::string engine_char(std::uint32_t code, bool shift = false) {
  const auto c = us_char_for(code, shift);
  return c ? std::string(1, static_cast<char>(*c)) : std::string();
}

TEST_F(Layouts, VirtualKeysOfUsGermanAndFrenchKeysAsTheEngineReadsThem) {
  struct Case {
    const char* layout;
    std::uint32_t evdev;  // the key, by its US position
    std::uint32_t vk;
    const char* engine;  // what the engine's US table makes of it
  };
  const Case cases[] = {
      // Letters follow the layout's level-0 letter.
      {"us", 21, vk::kA + ('y' - 'a'), "y"},
      {"us", 44, vk::kA + ('z' - 'a'), "z"},
      {"de", 21, vk::kA + ('z' - 'a'), "z"},  // the German Z sits at the US Y
      {"de", 44, vk::kA + ('y' - 'a'), "y"},
      {"fr", 16, vk::kA + ('a' - 'a'), "a"},  // AZERTY's A at the US Q
      {"fr", 30, vk::kA + ('q' - 'a'), "q"},
      {"fr", 39, vk::kA + ('m' - 'a'), "m"},  // its M at the US semicolon
      // A letter position typing punctuation never reports a letter.
      {"fr", 50, vk::kOemComma, ","},
      // Digits: by their symbol, and AZERTY's shifted digit row keeps them.
      {"us", 2, vk::k0 + 1, "1"},
      {"de", 11, vk::k0, "0"},
      {"fr", 2, vk::k0 + 1, "1"},  // types & unshifted, VK_1 as on Windows
      {"fr", 11, vk::k0, "0"},
      // Punctuation and dead keys by their US position.
      {"us", 39, vk::kOem1, ";"},
      {"de", 12, vk::kOemMinus, "-"},  // ß
      {"de", 13, vk::kOemPlus, "="},   // dead acute
      {"de", 41, vk::kOem3, "`"},      // dead circumflex
      {"de", 39, vk::kOem1, ";"},      // ö
      {"fr", 26, vk::kOem4, "["},      // dead circumflex
      {"fr", 12, vk::kOemMinus, "-"},  // )
      // Keys that type nothing.
      {"de", 42, vk::kLShift, ""},
      {"fr", 97, vk::kRControl, ""},
      {"us", 28, vk::kReturn, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " evdev " + std::to_string(c.evdev));
    auto map = keymap(c.layout);
    ASSERT_TRUE(map);
    const std::uint32_t got = windows_vk(map.get(), kc(c.evdev), 0, true);
    EXPECT_EQ(got, c.vk) << vk_name(got);
    EXPECT_EQ(engine_char(got), c.engine);
    VkTable table;
    table.build(map.get(), 0);
    EXPECT_EQ(table.vk(kc(c.evdev), true), c.vk);
  }
}

TEST_F(Layouts, ANonLatinGroupReportsUsPositionsAndTheTableFollowsTheGroup) {
  auto map = keymap("us,ru");
  ASSERT_TRUE(map);
  EXPECT_TRUE(latin_group(map.get(), 0));
  EXPECT_FALSE(latin_group(map.get(), 1));
  VkTable ru;
  ru.build(map.get(), 1);
  // ф, и, с at the US A, B, C keys: the engine reads "abc", as on Windows.
  std::string typed;
  for (std::uint32_t evdev : {30u, 48u, 46u}) typed += engine_char(ru.vk(kc(evdev), true));
  EXPECT_EQ(typed, "abc");
  EXPECT_EQ(ru.vk(kc(52), true), vk::kOemPeriod);  // ю
  EXPECT_EQ(ru.vk(kc(53), true), vk::kOem2);       // the Russian full stop key
}

TEST_F(Layouts, KeypadNavigationWithoutNumLockAndScanCodesOfUsPositions) {
  auto map = keymap("us");
  VkTable t;
  t.build(map.get(), 0);
  EXPECT_EQ(t.vk(kc(71), true), vk::kNumpad0 + 7);
  EXPECT_EQ(t.vk(kc(71), false), vk::kHome);
  EXPECT_EQ(us_position_scan(kc(30)), 0x1Eu);   // A
  EXPECT_EQ(us_position_scan(kc(29)), 0x1Du);   // left Ctrl
  EXPECT_EQ(us_position_scan(kc(111)), 0x53u);  // Delete (extended)
  EXPECT_EQ(us_position_keycode(vk::kControl), kc(29));
  EXPECT_EQ(us_position_keycode(vk::kOem2), kc(53));
  // The German Z key is where a Z hotkey or Ctrl+Z goes.
  auto de = keymap("de");
  VkTable g;
  g.build(de.get(), 0);
  EXPECT_EQ(g.keycode(vk::kA + ('z' - 'a')), kc(21));
  EXPECT_EQ(g.keycode(vk::kShift), kc(42));
}

TEST_F(Layouts, CharactersTypeOnTheirKeyAtLevelZeroOrOneElseGoToSpareKeycodes) {
  struct Case {
    const char* layout;
    char32_t c;
    std::optional<KeyPress> key;
  };
  const Case cases[] = {
      {"us", U'a', KeyPress{kc(30), false}},
      {"us", U'A', KeyPress{kc(30), true}},
      {"us", U'@', KeyPress{kc(3), true}},
      {"us", U'\n', KeyPress{kc(28), false}},
      {"us", U'é', std::nullopt},
      {"de", U'z', KeyPress{kc(21), false}},
      {"de", U'ß', KeyPress{kc(12), false}},
      {"de", U'@', std::nullopt},  // AltGr+Q: a spare keycode instead
      {"de", U'ü', KeyPress{kc(26), false}},
      {"fr", U'1', KeyPress{kc(2), true}},
      {"fr", U'é', KeyPress{kc(3), false}},
      {"us", U'✓', std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " U+" + std::to_string(static_cast<std::uint32_t>(c.c)));
    auto map = keymap(c.layout);
    const auto got = key_for_keysym(map.get(), 0, keysym_for_char(c.c));
    ASSERT_EQ(got.has_value(), c.key.has_value());
    if (!got) continue;
    EXPECT_EQ(got->keycode, c.key->keycode);
    EXPECT_EQ(got->shift, c.key->shift);
  }
  EXPECT_EQ(keysym_for_char(U'é'), 0xE9u);
  EXPECT_EQ(keysym_for_char(U'日'), 0x1000000u + 0x65E5u);
}

}  // namespace
}  // namespace twk::platform::x11
