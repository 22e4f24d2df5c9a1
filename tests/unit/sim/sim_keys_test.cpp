// What synthesised and user keys do to fields, the key-state table and the
// hook feed of the simulated desktop.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/channel.h"
#include "platform/event_loop.h"
#include "platform/key_hold.h"
#include "platform/sim/fixture_apps.h"
#include "support/sim_env.h"

namespace twk::platform::sim {
namespace {

using namespace std::chrono_literals;
using testing::key_script;
using testing::SimEnv;

// The keys a hold's end gives (the simulated desktop answers at once).
std::optional<std::vector<HeldKey>> end_hold(GlobalHotkeys& hk) {
  std::optional<std::vector<HeldKey>> got;
  bool told = false;
  hk.end_key_hold([&](std::optional<std::vector<HeldKey>> keys) {
    got = std::move(keys);
    told = true;
  });
  EXPECT_TRUE(told);
  return got;
}

struct KeyCase {
  const char* name;
  const char* text;  // initial text of a plain edit field
  std::size_t anchor;
  std::size_t caret;
  const char* keys;  // one batch
  const char* want_text;
  std::size_t want_anchor;
  std::size_t want_caret;
};

TEST(SimKeys, EditingKeysOnAnEditField) {
  const KeyCase cases[] = {
      {"unicode units insert at the caret", "x", 1, 1, "U+0061 U+00E9", "xa\xC3\xA9", 3, 3},
      {"typed keys follow Shift", "", 0, 0, "+A -A +Shift +B -B -Shift +1 -1", "aB1", 3, 3},
      {"a surrogate pair is one character", "ab", 1, 1, "U+D83D U+DE00",
       "a\xF0\x9F\x98\x80"
       "b",
       3, 3},
      {"Backspace removes a whole surrogate pair", "a\xF0\x9F\x98\x80", 3, 3, "+Backspace -Backspace", "a", 1, 1},
      {"typing replaces the selection", "hello world", 0, 5, "U+0079 U+006F", "yo world", 2, 2},
      {"Backspace removes the selection", "hello world", 6, 11, "+Backspace -Backspace", "hello ", 6, 6},
      {"Delete removes the next character", "abc", 1, 1, "+Delete -Delete", "ac", 1, 1},
      {"Delete removes CR LF together", "a\r\nb", 1, 1, "+Delete -Delete", "ab", 1, 1},
      {"Delete at the end does nothing", "ab", 2, 2, "+Delete -Delete", "ab", 2, 2},
      {"Left collapses a selection to its start", "abcd", 1, 3, "+Left -Left", "abcd", 1, 1},
      {"Right collapses a selection to its end", "abcd", 3, 1, "+Right -Right", "abcd", 3, 3},
      {"Shift+Left extends from the caret", "abcd", 3, 3, "+Shift +Left -Left +Left -Left -Shift", "abcd", 3, 1},
      {"Shift+Right steps over CR LF", "a\r\nb", 1, 1, "+Shift +Right -Right -Shift", "a\r\nb", 1, 3},
      {"Home and End work on the caret's line", "one\r\ntwo", 6, 6, "+End -End", "one\r\ntwo", 8, 8},
      {"Home goes to the line start", "one\r\ntwo", 7, 7, "+Home -Home", "one\r\ntwo", 5, 5},
      {"Shift+End selects to the line end", "one\r\ntwo", 0, 0, "+Shift +End -End -Shift", "one\r\ntwo", 0, 3},
      {"Ctrl+Shift+Home selects from the start to the caret", "one\r\ntwo", 7, 7,
       "+Ctrl +Shift +Home -Home -Shift -Ctrl", "one\r\ntwo", 7, 0},
      {"Ctrl+A selects everything", "one\r\ntwo", 2, 2, "+Ctrl +A -A -Ctrl", "one\r\ntwo", 0, 8},
      {"Ctrl+Right jumps a word", "one two", 0, 0, "+Ctrl +Right -Right -Ctrl", "one two", 4, 4},
      {"Up keeps the column", "abcd\r\nxy", 7, 7, "+Up -Up", "abcd\r\nxy", 1, 1},
      {"Down stops at a shorter line's end", "abcd\r\nxy", 4, 4, "+Down -Down", "abcd\r\nxy", 8, 8},
      {"Enter in an edit control writes CR LF", "ab", 1, 1, "+Enter -Enter", "a\r\nb", 3, 3},
      {"Alt chords type nothing", "ab", 2, 2, "+Alt +A -A -Alt", "ab", 2, 2},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    SimEnv env;
    SimApp app = apps::notepad(env.desk, c.text);
    env.desk.select(app.field, c.anchor, c.caret);
    const auto events = key_script(c.keys);
    EXPECT_EQ(env.desk.keyboard().send_input(events), events.size());
    EXPECT_EQ(env.desk.text(app.field), c.want_text);
    EXPECT_EQ(env.desk.selection(app.field), std::make_pair(c.want_anchor, c.want_caret));
  }
}

TEST(SimKeys, LineBreaksFollowTheControlKind) {
  SimEnv env;
  SimApp word = apps::word_processor(env.desk, "a\r\nb\nc", false);
  EXPECT_EQ(env.desk.units(word.field), u"a\rb\rc");  // a rich edit control keeps CR alone
  env.desk.bring_to_front(word.window);
  env.desk.select(word.field, 1, 1);
  env.desk.keyboard().send_input(key_script("+Enter -Enter"));
  EXPECT_EQ(env.desk.units(word.field), u"a\r\rb\rc");

  apps::Browser web = apps::browser(env.desk, "Mail - Google Chrome", "page", "x\r\ny");
  EXPECT_EQ(env.desk.units(web.input), u"x\ny");  // web fields keep LF alone
}

TEST(SimKeys, CopyCutAndPasteThroughKeys) {
  SimEnv env;
  SimApp app = apps::notepad(env.desk, "hello world");
  const auto seq = env.desk.clipboard_sequence();

  env.desk.select(app.field, 0, 5);
  env.desk.keyboard().send_input(key_script("+Ctrl +C -C -Ctrl"));
  EXPECT_EQ(env.desk.clipboard_text(), "hello");
  EXPECT_GT(env.desk.clipboard_sequence(), seq);

  env.desk.select(app.field, 5, 11);
  env.desk.keyboard().send_input(key_script("+Ctrl +X -X -Ctrl"));
  EXPECT_EQ(env.desk.clipboard_text(), " world");
  EXPECT_EQ(env.desk.text(app.field), "hello");

  env.desk.set_clipboard_text("!");
  env.desk.keyboard().send_input(key_script("+Ctrl +V -V -Ctrl"));
  EXPECT_EQ(env.desk.text(app.field), "hello!");

  // Nothing selected: the copy leaves the clipboard alone.
  const auto before = env.desk.clipboard_sequence();
  env.desk.keyboard().send_input(key_script("+Ctrl +C -C -Ctrl"));
  EXPECT_EQ(env.desk.clipboard_sequence(), before);
  EXPECT_TRUE(env.desk.journal().contains("effect copy nothing"));
}

TEST(SimKeys, CopyLandsAfterTheFieldsLatencyAndPasteAfterItsDelay) {
  SimEnv env;
  SimApp app = apps::notepad(env.desk, "hello");
  env.desk.set_copy_latency(app.field, 200ms);
  env.desk.set_paste_mode(app.field, PasteMode::kAccept, 150ms);
  env.desk.set_clipboard_text("old");
  env.desk.select(app.field, 0, 5);
  env.desk.keyboard().send_input(key_script("+Ctrl +C -C -Ctrl"));
  env.clock.advance(199ms);
  EXPECT_EQ(env.desk.clipboard_text(), "old");
  env.clock.advance(1ms);
  EXPECT_EQ(env.desk.clipboard_text(), "hello");

  env.desk.select(app.field, 5, 5);
  env.desk.keyboard().send_input(key_script("+Ctrl +V -V -Ctrl"));
  EXPECT_EQ(env.desk.text(app.field), "hello");
  env.clock.advance(150ms);
  EXPECT_EQ(env.desk.text(app.field), "hellohello");
  // The journal carries the due time of the delayed effects.
  for (const JournalEntry& e : env.desk.journal().entries()) {
    if (e.text.rfind("effect copy", 0) == 0) {
      EXPECT_EQ(e.at, 200ms);
    }
    if (e.text.rfind("effect paste", 0) == 0) {
      EXPECT_EQ(e.at, 350ms);
    }
  }
}

TEST(SimKeys, StubbornFieldsIgnoreOrGarbleTheirInput) {
  struct Case {
    PasteMode paste;
    bool cut_ignored;
    const char* keys;
    const char* want_text;
    const char* want_clipboard;
  } cases[] = {
      {PasteMode::kIgnore, false, "+Ctrl +V -V -Ctrl", "abc", "new words"},
      {PasteMode::kGarble, false, "+Ctrl +V -V -Ctrl", "new words", "new words"},
      {PasteMode::kAccept, true, "+Ctrl +X -X -Ctrl", "abc", "new words"},
  };
  for (const Case& c : cases) {
    SimEnv env;
    SimApp app = apps::stubborn_field(env.desk, "abc", c.paste, c.cut_ignored);
    env.desk.select(app.field, 0, 3);
    env.desk.set_clipboard_text("new words");
    env.desk.keyboard().send_input(key_script(c.keys));
    if (c.paste == PasteMode::kGarble) {
      EXPECT_EQ(env.desk.text(app.field), "### #####");
    } else {
      EXPECT_EQ(env.desk.text(app.field), c.want_text);
    }
    EXPECT_EQ(env.desk.clipboard_text(), c.want_clipboard);
  }
}

TEST(SimKeys, ReadOnlyPageSelectsAndCopiesButTakesNoEdits) {
  SimEnv env;
  apps::Browser web = apps::browser(env.desk, "Article - Google Chrome", "Page body", "");
  env.desk.focus_field(web.page);
  env.desk.keyboard().send_input(key_script("+Ctrl +A -A -Ctrl +Delete -Delete U+0078 +Ctrl +C -C -Ctrl"));
  EXPECT_EQ(env.desk.text(web.page), "Page body");
  env.clock.advance(120ms);
  EXPECT_EQ(env.desk.clipboard_text(), "Page body");
  env.desk.keyboard().send_input(key_script("+End -End"));
  EXPECT_EQ(env.desk.selection(web.page), std::make_pair(std::size_t{9}, std::size_t{9}));
}

TEST(SimKeys, KeysGoOnlyToTheFocusedFieldOfTheForegroundWindow) {
  SimEnv env;
  SimApp back = apps::notepad(env.desk, "back");
  SimApp front = apps::notepad(env.desk, "front");
  env.desk.keyboard().send_input(key_script("U+0021"));
  EXPECT_EQ(env.desk.text(front.field), "front!");
  EXPECT_EQ(env.desk.text(back.field), "back");
  env.desk.close_window(front.window);  // nothing in front now
  env.desk.keyboard().send_input(key_script("U+0021"));
  EXPECT_EQ(env.desk.text(back.field), "back");
}

TEST(SimKeys, KeyStateHoldsUserKeysUntilReleased) {
  SimEnv env;
  Desktop d = env.desk.desktop();
  env.desk.user_press(vk::kLControl);
  EXPECT_TRUE(d.keyboard.is_key_down(vk::kControl));
  EXPECT_TRUE(d.keyboard.is_key_down(vk::kLControl));
  // An injected release of the generic key releases the side the user holds.
  d.keyboard.send_input(key_script("-Ctrl"));
  EXPECT_FALSE(d.keyboard.is_key_down(vk::kControl));

  env.desk.user_press(vk::kA + 3);  // D
  env.desk.user_release_after(vk::kA + 3, 500ms);
  env.clock.advance(499ms);
  EXPECT_TRUE(d.keyboard.is_key_down(vk::kA + 3));
  env.clock.advance(1ms);
  EXPECT_FALSE(d.keyboard.is_key_down(vk::kA + 3));
  EXPECT_EQ(d.keyboard.map_vk_to_scan(vk::kControl), 0x1Du);
  EXPECT_EQ(d.keyboard.map_vk_to_scan(vk::kA + 21), 0x2Fu);  // V
}

// One reading for many keys: the held ones, in the order asked, a generic
// modifier down when either side is; the same answers as key by key.
TEST(SimKeys, KeysDownAnswersTheHeldOnesInTheOrderAsked) {
  SimEnv env;
  Desktop d = env.desk.desktop();
  for (std::uint32_t k : {vk::kRShift, vk::kA + 16, vk::k0 + 3}) env.desk.user_press(k);  // Q, 3
  const std::uint32_t asked[] = {vk::kControl, vk::k0 + 3,  vk::kShift, vk::kA + 16,
                                 vk::kA + 22,  vk::kLShift, vk::kRShift};
  const std::vector<std::uint32_t> down = d.keyboard.keys_down(asked);
  EXPECT_EQ(down, (std::vector<std::uint32_t>{vk::k0 + 3, vk::kShift, vk::kA + 16, vk::kRShift}));
  std::vector<std::uint32_t> one_by_one;
  for (std::uint32_t k : asked) {
    if (d.keyboard.is_key_down(k)) one_by_one.push_back(k);
  }
  EXPECT_EQ(one_by_one, down);
  EXPECT_TRUE(d.keyboard.keys_down({}).empty());
  d.keyboard.send_input(key_script("-Shift -Q -3"));
  EXPECT_TRUE(d.keyboard.keys_down(asked).empty());
}

TEST(SimKeys, AHeldUserModifierCombinesWithInjectedKeys) {
  SimEnv env;
  SimApp app = apps::notepad(env.desk, "abc");
  env.desk.set_clipboard_text("X");
  env.desk.user_press(vk::kControl);
  env.desk.keyboard().send_input(key_script("+V -V"));  // the user's Ctrl makes this Ctrl+V
  EXPECT_EQ(env.desk.text(app.field), "abcX");
}

TEST(SimKeys, UserTypingAndScheduledTyping) {
  SimEnv env;
  SimApp app = apps::notepad(env.desk, "");
  env.desk.user_type("Hi! \xC3\xA9");
  EXPECT_EQ(env.desk.text(app.field), "Hi! \xC3\xA9");
  env.desk.user_type_after(300ms, "x");
  env.clock.advance(299ms);
  EXPECT_EQ(env.desk.text(app.field), "Hi! \xC3\xA9");
  env.clock.advance(1ms);
  EXPECT_EQ(env.desk.text(app.field), "Hi! \xC3\xA9x");
  EXPECT_FALSE(env.desk.key_down(vk::kShift));
}

TEST(SimKeys, BlockedInputInsertsNothing) {
  SimEnv env;
  SimApp app = apps::notepad(env.desk, "a");
  env.desk.inject(SimOp::kSendInput, Fault::fail_once());
  EXPECT_EQ(env.desk.keyboard().send_input(key_script("U+0062")), 0u);
  EXPECT_EQ(env.desk.keyboard().send_input(key_script("U+0063")), 2u);
  EXPECT_EQ(env.desk.text(app.field), "ac");
  EXPECT_TRUE(env.desk.journal().contains("keys +U+0062 -U+0062 blocked"));
}

TEST(SimKeys, InputSimulatorTypesThroughBatchesAndItsCreationCanFail) {
  SimEnv env;
  SimApp app = apps::notepad(env.desk, "abc");
  auto sim = env.desk.keyboard().create_simulator();
  ASSERT_TRUE(sim.ok());
  using M = InputSimulator::Modifier;
  ASSERT_TRUE((*sim)->press(M::kControl).ok());
  ASSERT_TRUE((*sim)->click(U'a').ok());
  ASSERT_TRUE((*sim)->release(M::kControl).ok());
  EXPECT_EQ(env.desk.selection(app.field), std::make_pair(std::size_t{0}, std::size_t{3}));
  ASSERT_TRUE((*sim)->click(U'\u00e9').ok());
  EXPECT_EQ(env.desk.text(app.field), "\xC3\xA9");
  EXPECT_EQ(env.desk.journal().lines({JournalKind::kKeys}),
            (std::vector<std::string>{"keys +Ctrl", "keys +A -A", "keys -Ctrl", "keys +U+00E9 -U+00E9"}));

  env.desk.inject(SimOp::kSimulatorCreate, Fault::fail_once());
  EXPECT_FALSE(env.desk.keyboard().create_simulator().ok());
}

struct HookFeed {
  explicit HookFeed(SimEnv& env) : env(env), records(env.clock) {}
  // Starts a hook thread that installs the keyboard hook and runs its loop.
  void start() {
    std::atomic<bool> installed{false};
    env.threads.spawn("hook-thread", [this, &installed] {
      hook_thread = std::this_thread::get_id();
      EXPECT_EQ(env.desk.hooks().install_keyboard([this](const KeyboardRecord& r) {
        EXPECT_EQ(std::this_thread::get_id(), hook_thread);  // only inside the loop
        records.send(r);
      }),
                0u);
      installed = true;
      env.desk.hooks().run_message_loop();
      env.desk.hooks().uninstall();
      ended = true;
    });
    while (!installed) env.clock.advance(1ms);
  }
  KeyboardRecord next() {
    auto r = records.recv_for(60s);
    if (!r) throw std::runtime_error("no hook record arrived");
    return *r;
  }
  SimEnv& env;
  Channel<KeyboardRecord> records;
  std::thread::id hook_thread;
  std::atomic<bool> ended{false};
};

TEST(SimHooks, EveryKeyReachesTheHookWithItsInjectedFlagAndTag) {
  SimEnv env;
  apps::notepad(env.desk, "");
  HookFeed feed(env);
  feed.start();
  auto events = key_script("+Ctrl +V -V -Ctrl U+00E9");
  events[1].extra_info = 0x7777;
  env.desk.keyboard().send_input(events);
  env.desk.user_tap(vk::kBack);
  env.desk.user_press(vk::kMenu);
  env.desk.user_tap(vk::kF1 + 3);

  struct Want {
    std::uint32_t message, vk, scan;
    bool injected;
    std::uint64_t tag;
  } const want[] = {
      {hook_msg::kKeyDown, vk::kControl, 0x1D, true, 0},  {hook_msg::kKeyDown, vk::kA + 21, 0x2F, true, 0x7777},
      {hook_msg::kKeyUp, vk::kA + 21, 0x2F, true, 0},     {hook_msg::kKeyUp, vk::kControl, 0x1D, true, 0},
      {hook_msg::kKeyDown, vk::kPacket, 0xE9, true, 0},   {hook_msg::kKeyUp, vk::kPacket, 0xE9, true, 0},
      {hook_msg::kKeyDown, vk::kBack, 0x0E, false, 0},    {hook_msg::kKeyUp, vk::kBack, 0x0E, false, 0},
      {hook_msg::kSysKeyDown, vk::kMenu, 0x38, false, 0}, {hook_msg::kSysKeyDown, vk::kF1 + 3, 0x3E, false, 0},
      {hook_msg::kSysKeyUp, vk::kF1 + 3, 0x3E, false, 0},
  };
  for (const Want& w : want) {
    const KeyboardRecord r = feed.next();
    EXPECT_EQ(r.message, w.message);
    EXPECT_EQ(r.vk, w.vk);
    EXPECT_EQ(r.scan, w.scan);
    EXPECT_EQ(r.injected, w.injected);
    EXPECT_EQ(r.extra_info, w.tag);
  }
  env.desk.hooks().quit_message_loop();
  while (!feed.ended) env.clock.advance(1ms);
  EXPECT_EQ(env.desk.hook_pass_through_count(), std::size(want));
  EXPECT_EQ(env.desk.installed_keyboard_hooks(), 0u);
}

TEST(SimHooks, ScheduledUserKeysArriveAtTheirTimeWithoutOtherCalls) {
  SimEnv env;
  HookFeed feed(env);
  feed.start();
  const std::int64_t t0 = env.now_ms();
  env.desk.user_press(vk::kShift);
  env.desk.user_release_after(vk::kShift, 2s);
  EXPECT_EQ(feed.next().message, hook_msg::kKeyDown);
  const KeyboardRecord up = feed.next();  // the hook loop itself waits for the due release
  EXPECT_EQ(up.message, hook_msg::kKeyUp);
  EXPECT_EQ(env.now_ms() - t0, 2000);
  env.desk.hooks().quit_message_loop();
  while (!feed.ended) env.clock.advance(1ms);
}

TEST(SimHooks, InstallationCanFailWithACodeAndQuitBeforeRunEndsTheNextLoop) {
  SimEnv env;
  env.desk.inject(SimOp::kHookKeyboard, Fault::fail_times(2, 1428));
  InputHooks& hooks = env.desk.hooks();
  EXPECT_EQ(hooks.install_keyboard([](const KeyboardRecord&) {}), 1428u);
  EXPECT_EQ(hooks.install_keyboard([](const KeyboardRecord&) {}), 1428u);
  EXPECT_EQ(hooks.install_keyboard([](const KeyboardRecord&) {}), 0u);
  env.desk.inject(SimOp::kHookMouse, Fault::fail_always(5));
  EXPECT_EQ(hooks.install_mouse([](const MouseRecord&) {}), 5u);
  hooks.quit_message_loop();
  hooks.run_message_loop();  // returns at once: the quit was already posted
  hooks.uninstall();
  EXPECT_EQ(env.desk.journal().count("hook keyboard failed 1428"), 2u);
}

}  // namespace
}  // namespace twk::platform::sim

namespace twk::platform::sim {
namespace {

// A shortcut that opens a pop-up taking the keys: the keys typed after its
// press are held for the pop-up, in order, reaching neither the field in
// front (its selection stays) nor the hooks; the pop-up takes them, and the
// keyboard goes back to the field. A hold nobody takes ends after 2 s, its
// keys dropped with a journal line that counts them.
TEST(SimKeyHold, KeysAfterAHoldingShortcutWaitForThePopUpAndNoneReachTheFieldOrTheHooks) {
  SimEnv env;
  EventLoop loop(env.clock);
  env.desk.set_hotkey_loop(loop);
  auto app = apps::notepad(env.desk, "Please recieve teh parcel.");
  env.desk.select(app.field, 0, 26);
  HookFeed feed(env);
  feed.start();
  GlobalHotkeys& hk = env.desk.hotkeys();
  const Hotkey actions{hotkey_mod::kControl | hotkey_mod::kShift, vk::kA};
  ASSERT_TRUE(hk.register_holding_hotkey(actions, [](HotkeyState) {}).ok());
  EXPECT_EQ(hk.take_held_keys(), std::nullopt);

  ASSERT_TRUE(env.desk.press_hotkey(actions, HotkeyState::kPressed));
  env.desk.user_type("sHort");
  EXPECT_EQ(env.desk.text(app.field), "Please recieve teh parcel.");
  const auto first = hk.take_held_keys();
  ASSERT_TRUE(first);
  std::u32string typed;
  for (const HeldKey& k : *first) typed += k.text;
  EXPECT_EQ(typed, U"sHort");
  EXPECT_EQ((*first)[1].modifiers, hotkey_mod::kShift);
  env.desk.user_type("!");
  const auto rest = end_hold(hk);
  ASSERT_TRUE(rest);
  ASSERT_EQ(rest->size(), 1u);
  EXPECT_EQ((*rest)[0].text, U'!');
  EXPECT_EQ(end_hold(hk), std::nullopt);
  // The hooks saw only the Shift of the held H and !, then the key after the
  // hold ended, which reaches the field.
  env.desk.user_type("x");
  EXPECT_EQ(env.desk.text(app.field), "x");
  std::vector<std::uint32_t> downs;
  while (downs.empty() || downs.back() != vk::kA + ('x' - 'a')) {
    const KeyboardRecord r = feed.next();
    if (r.message == hook_msg::kKeyDown) downs.push_back(r.vk);
  }
  EXPECT_EQ(downs, (std::vector<std::uint32_t>{vk::kLShift, vk::kLShift, vk::kA + ('x' - 'a')}));

  // Not taken within the limit: dropped, and the next keys go on.
  env.desk.select(app.field, 0, 1);
  ASSERT_TRUE(env.desk.press_hotkey(actions, HotkeyState::kPressed));
  env.desk.user_type("ab");
  env.clock.advance(kKeyHoldLimit);
  env.desk.user_type("c");
  EXPECT_EQ(env.desk.text(app.field), "c");
  EXPECT_EQ(end_hold(hk), std::nullopt);
  EXPECT_EQ(env.desk.journal().count("[keys] 2 key(s) typed for a pop-up dropped"), 1u);
  env.desk.hooks().quit_message_loop();
  while (!feed.ended) env.clock.advance(1ms);
}

TEST(KeyHold, TakesInOrderOnceAndEndsAtItsLimit) {
  const Instant t0{};
  KeyHold hold;
  EXPECT_FALSE(hold.add({'A', U'a', 0}, t0));  // none begun
  hold.begin(t0);
  EXPECT_TRUE(hold.add({'A', U'a', 0}, t0 + 10ms));
  EXPECT_TRUE(hold.add({'B', U'b', 0}, t0 + 20ms));
  EXPECT_EQ(hold.take(t0 + 30ms, false), (std::vector<HeldKey>{{'A', U'a', 0}, {'B', U'b', 0}}));
  EXPECT_EQ(hold.take(t0 + 31ms, false), std::vector<HeldKey>{});  // given once
  EXPECT_TRUE(hold.add({'C', U'c', 0}, t0 + 40ms));
  EXPECT_EQ(hold.expire(t0 + 50ms), std::nullopt);  // within its limit
  EXPECT_EQ(hold.deadline(), t0 + kKeyHoldLimit);
  EXPECT_FALSE(hold.add({'D', U'd', 0}, t0 + kKeyHoldLimit));
  EXPECT_EQ(hold.take(t0 + kKeyHoldLimit, true), std::nullopt);
  EXPECT_EQ(hold.expire(t0 + kKeyHoldLimit), 1u);  // C, never taken
  EXPECT_EQ(hold.expire(t0 + kKeyHoldLimit), std::nullopt);
  hold.begin(t0 + 3s);
  EXPECT_EQ(hold.take(t0 + 3s, true), std::vector<HeldKey>{});
  EXPECT_FALSE(hold.active(t0 + 3s));
}

}  // namespace
}  // namespace twk::platform::sim
