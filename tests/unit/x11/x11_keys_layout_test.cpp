// The key records of the X11 keys for real layouts (keymaps compiled by
// xkbcommon from their names), read back through the engine's US table.
#include "platform/x11/x11_keys_layout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/utf8.h"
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

// Keys by their US position (evdev codes), pressed on a keyboard of some
// layout. A tap is a press and a release (Caps Lock and NumLock lock);
// `down` and `up` hold a modifier for the taps between them.
struct Stroke {
  enum Act { kTap, kDown, kUp };
  std::uint32_t evdev;
  Act act = kTap;
};
constexpr std::uint32_t kShift = 42;
constexpr std::uint32_t kAltGr = 100;
constexpr std::uint32_t kCapsLock = 58;
constexpr std::uint32_t kNumLock = 69;
constexpr Stroke down(std::uint32_t evdev) { return {evdev, Stroke::kDown}; }
constexpr Stroke up(std::uint32_t evdev) { return {evdev, Stroke::kUp}; }

// What the typer makes of the presses, as UTF-8; it reads the state as it
// was just before each press, as the hook does.
std::string type_keys(xkb_keymap* map, KeyTyper& typer, const std::vector<Stroke>& strokes,
                      xkb_layout_index_t locked_group = 0) {
  StatePtr state(xkb_state_new(map));
  if (locked_group != 0) xkb_state_update_mask(state.get(), 0, 0, 0, 0, 0, locked_group);
  std::string out;
  for (const Stroke& s : strokes) {
    if (s.act != Stroke::kUp) {
      const char32_t c = typer.press(state.get(), kc(s.evdev));
      if (c != 0) utf8::append(out, c);
      xkb_state_update_key(state.get(), kc(s.evdev), XKB_KEY_DOWN);
    }
    if (s.act != Stroke::kDown) xkb_state_update_key(state.get(), kc(s.evdev), XKB_KEY_UP);
  }
  return out;
}

TEST_F(Layouts, KeysTypeTheCharactersOfTheLayoutTheGroupAndTheModifiers) {
  struct Case {
    const char* layout;
    std::vector<Stroke> strokes;
    std::string typed;
    xkb_layout_index_t group = 0;
  };
  const Case cases[] = {
      {"us", {{53}, {33}, {45}, {57}, down(kShift), {8}, {11}, {13}}, "/fx &)+"},
      // German: "/" and "=" over 7 and 0, Z and Y swapped, AltGr's level,
      // the keys of the umlauts, and the key left of Z.
      {"de", {down(kShift), {8}, {11}, up(kShift), {21}, {44}}, "/=zy"},
      {"de", {down(kAltGr), {16}, {8}, {9}, {12}}, "@{[\\"},
      {"de", {{26}, {39}, {12}, {86}, down(kShift), {26}, {86}}, "üöß<Ü>"},
      // French AZERTY: the digit row types symbols, Shift gives the digits.
      {"fr", {{2}, {3}, {16}, {50}, {52}, down(kShift), {2}, {52}, {13}}, "&éa,:1/+"},
      // Caps Lock capitalises letters and only letters.
      {"de", {{kCapsLock}, {30}, {21}, {2}, {kCapsLock}, {30}}, "AZ1a"},
      // The keypad types digits with NumLock on, moves the caret without.
      {"us", {{79}, {kNumLock}, {79}, {98}}, "1/"},
      // A group locked by no key (a layout switch): the Russian letters.
      {"us,ru", {{30}, {48}, {46}}, "фис", 1},
      // Keys of actions and modifiers type nothing.
      {"de", {{14}, {28}, {1}, {15}, {59}, {kShift}, {29}, {kCapsLock}, {kCapsLock}}, ""},
  };
  auto compose = xkb_compose_table_new_from_locale(ctx_.get(), "en_US.UTF-8", XKB_COMPOSE_COMPILE_NO_FLAGS);
  ASSERT_NE(compose, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " -> " + c.typed);
    auto map = keymap(c.layout);
    ASSERT_TRUE(map);
    KeyTyper typer(ComposeTablePtr(xkb_compose_table_ref(compose)));
    EXPECT_EQ(type_keys(map.get(), typer, c.strokes, c.group), c.typed);
  }
  xkb_compose_table_unref(compose);
}

TEST_F(Layouts, DeadKeysComposeWithTheNextLetterAndTypeNothingAlone) {
  constexpr std::uint32_t kDeadCircumflexDe = 41;  // left of 1 on a German keyboard
  constexpr std::uint32_t kDeadAcuteDe = 13;
  constexpr std::uint32_t kDeadCircumflexFr = 26;
  struct Case {
    const char* layout;
    std::vector<Stroke> strokes;
    std::string with_table;
    std::string without_table;
  };
  const Case cases[] = {
      {"de", {{kDeadCircumflexDe}, {18}, {kDeadAcuteDe}, {30}}, "êá", "ea"},
      // Shift inside a sequence capitalises, and is no part of it.
      {"de", {{kDeadCircumflexDe}, down(kShift), {18}}, "Ê", "E"},
      {"fr", {{kDeadCircumflexFr}, {18}, {kDeadCircumflexFr}, {22}}, "êû", "eu"},
      // A sequence the table does not know types nothing; the next key
      // starts afresh.
      {"de", {{kDeadCircumflexDe}, {45}, {45}}, "x", "xx"},
      // A dead key twice types its own character.
      {"de", {{kDeadCircumflexDe}, {kDeadCircumflexDe}}, "^", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " -> " + c.with_table);
    auto map = keymap(c.layout);
    ASSERT_TRUE(map);
    KeyTyper composing(
        ComposeTablePtr(xkb_compose_table_new_from_locale(ctx_.get(), "en_US.UTF-8", XKB_COMPOSE_COMPILE_NO_FLAGS)));
    EXPECT_EQ(type_keys(map.get(), composing, c.strokes), c.with_table);
    KeyTyper plain;
    EXPECT_EQ(type_keys(map.get(), plain, c.strokes), c.without_table);
  }
  // A dead key, then a click elsewhere: the letter after it stands alone.
  auto map = keymap("de");
  KeyTyper typer(
      ComposeTablePtr(xkb_compose_table_new_from_locale(ctx_.get(), "en_US.UTF-8", XKB_COMPOSE_COMPILE_NO_FLAGS)));
  EXPECT_EQ(type_keys(map.get(), typer, {{kDeadCircumflexDe}}), "");
  typer.reset();
  EXPECT_EQ(type_keys(map.get(), typer, {{18}}), "e");
}

TEST_F(Layouts, ALocaleWithoutAComposeTableTakesTheUtf8One) {
  const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const char* n : names) {
    const char* v = std::getenv(n);
    saved.emplace_back(n, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
    unsetenv(n);
  }
  setenv("LANG", "xx_YY.UTF-8", 1);  // no such locale, no table of its own
  auto table = load_compose_table(ctx_.get());
  for (const auto& [n, v] : saved) {
    if (v) {
      setenv(n.c_str(), v->c_str(), 1);
    } else {
      unsetenv(n.c_str());
    }
  }
  ASSERT_TRUE(table);
  auto map = keymap("de");
  KeyTyper typer(std::move(table));
  // Dead keys still compose, as the applications' own tables do.
  EXPECT_EQ(type_keys(map.get(), typer, {{41}, {17}}), "ŵ");
}

}  // namespace
}  // namespace twk::platform::x11
