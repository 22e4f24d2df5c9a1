// The undo stack on the simulated desktop with a virtual clock: the bound
// every writer keeps, the quiet period shared with the capture-and-run flow,
// the paste of the replaced text, the input lock and the two commands.
#include "capture/undo_stack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "base/utf8.h"
#include "capture/caret_text.h"
#include "capture/input_lock.h"
#include "platform/hooks.h"
#include "platform/keys.h"
#include "unit/capture/capture_env.h"

namespace twk::capture {
namespace {

using namespace std::chrono_literals;
namespace apps = platform::sim::apps;
namespace vk = platform::vk;
using platform::sim::Fault;
using platform::sim::JournalKind;
using platform::sim::SimApp;
using platform::sim::SimOp;

// The journal line of Shift+Left pressed `count` times: an answer of that
// many characters selected back from the caret.
std::string select_back(int count) {
  std::string keys = "keys +Shift";
  for (int i = 0; i < count; ++i) keys += " +Left -Left";
  return keys + " -Shift";
}

// A field that cannot be read in front holding "draft" (undo pastes at its
// caret); the state's action instant at the start of the clock, as start-up
// leaves it.
struct UndoEnv : CaptureEnv {
  SimApp app = apps::unreadable_field(desk, "draft");
  std::vector<std::pair<std::string, std::string>> usage;

  UndoEnv() {
    state.with([this](core::AppState& s) { s.action_started_at = clock.now(); });
  }
  std::vector<std::pair<std::string, std::string>> notices;

  UndoHooks hooks() {
    UndoHooks h;
    h.usage = [this](std::string_view surface, std::string_view mode) { usage.emplace_back(surface, mode); };
    h.notify = [this](const std::string& title, const std::string& message) { notices.emplace_back(title, message); };
    return h;
  }
  // `shortcut_keys`: the presses of the undo shortcut itself.
  UndoOutcome undo(std::size_t shortcut_keys = 0) { return undo_last_insertion(services, hooks(), shortcut_keys); }
  // An answer pasted into the window in front just now.
  void push(std::string replaced, std::string inserted) {
    const core::PasteMark mark = paste_mark(services, services.desktop.windows.foreground_window());
    push_undo_entry(state, core::UndoEntry{std::move(replaced), std::move(inserted), mark});
  }
  std::vector<std::string> stack_replaced() {
    return state.with([](core::AppState& s) {
      std::vector<std::string> out;
      for (const auto& e : s.undo_stack) out.push_back(e.replaced_text);
      return out;
    });
  }
};

TEST(UndoStack, TwentyOnePushesKeepTheNewestTwentyAndUndoRestoresThemNewestFirst) {
  UndoEnv env;
  for (int i = 1; i <= 21; ++i) {
    env.push("replaced " + std::to_string(i), "inserted " + std::to_string(i));
  }
  EXPECT_EQ(undo_depth(env.state), 20u);
  EXPECT_EQ(env.stack_replaced().front(), "replaced 2");  // the first one is gone

  for (int i = 21; i >= 2; --i) {
    SCOPED_TRACE(i);
    env.clock.advance(600ms);
    env.desk.journal().clear();
    ASSERT_EQ(env.undo(), UndoOutcome::kUndone);
    const std::string replaced = "replaced " + std::to_string(i);
    EXPECT_EQ(env.lines({JournalKind::kClipboard}),
              (std::vector<std::string>{"clipboard write_text \"" + replaced + "\""}));
    const auto keys = env.lines({JournalKind::kKeys});
    ASSERT_GE(keys.size(), 2u);
    EXPECT_EQ(keys[keys.size() - 2], "keys +V -V");
    EXPECT_EQ(env.desk.clipboard_text(), replaced);
    EXPECT_EQ(undo_depth(env.state), static_cast<std::size_t>(i - 2));
  }
  EXPECT_EQ(env.usage.size(), 20u);
  EXPECT_EQ(env.usage.front(), (std::pair<std::string, std::string>{"undo", "undo"}));

  // The first replacement cannot be undone: the stack is empty.
  env.clock.advance(600ms);
  env.desk.journal().clear();
  EXPECT_EQ(env.undo(), UndoOutcome::kEmpty);
  EXPECT_TRUE(env.lines({JournalKind::kClipboard, JournalKind::kKeys}).empty());
  EXPECT_EQ(env.usage.size(), 20u);
}

// After a paste the inserted text sits unselected before the caret: undo
// selects it back and pastes over it, so the field reads as before. Where the
// caret has moved on, nothing the user typed since is overwritten and no key
// is pressed: the replaced text waits on the clipboard.
TEST(UndoStack, UndoPutsTheReplacedTextBackOverTheInsertedText) {
  struct Case {
    const char* name;
    std::string field;
    std::size_t caret;  // UTF-16 units
    std::string inserted;
    std::string replaced;
    std::string expected;
  };
  const std::u16string cat_units = utf8::to_utf16("Hi the cat \xF0\x9F\x90\xB1");
  const std::vector<Case> cases = {
      {"inside a sentence", "Intro the cat sat. Second sentence", 18, "the cat sat.", "teh cat sat.",
       "Intro teh cat sat. Second sentence"},
      {"at the end", "the cat", 7, "the cat", "teh cat", "teh cat"},
      {"a surrogate pair", "Hi the cat \xF0\x9F\x90\xB1", cat_units.size(), "the cat \xF0\x9F\x90\xB1", "teh cat",
       "Hi teh cat"},
      {"two lines", "x one\r\ntwo y", 10, "one\r\ntwo", "1 2", "x 1 2 y"},
      {"the caret moved on", "the cat and more", 16, "the cat", "teh cat", "the cat and more"},
      {"the text is gone", "something else", 14, "the cat", "teh cat", "something else"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UndoEnv env;
    const SimApp editor = apps::notepad(env.desk);
    env.desk.set_text(editor.field, c.field);
    env.desk.select(editor.field, c.caret, c.caret);
    env.push(c.replaced, c.inserted);
    env.clock.advance(600ms);
    ASSERT_EQ(env.undo(), UndoOutcome::kUndone);
    EXPECT_EQ(env.desk.text(editor.field), c.expected);
    EXPECT_EQ(env.desk.clipboard_text(), c.replaced);
  }
}

// "Intro. teh cat" fixed to "Intro. the cat", then undone with the field as
// the user left it, in a field that answers edit messages and in one that
// answers only through automation: the answer selected or just before the
// caret is replaced by the old text; any other selection or caret gets no
// key at all and the old text waits on the clipboard; a field nothing can
// read gets the paste at its caret.
TEST(UndoStack, UndoReadsTheFieldFirstAndReplacesOnlyTheAnswer) {
  struct Field {
    const char* name;
    SimApp (*open)(platform::sim::SimDesktop&, std::string_view, bool);
  };
  const Field fields[] = {
      {"edit messages", &apps::notepad},
      {"automation only", &apps::note_app},
      {"a code editor's one-character reads", &apps::code_editor},
  };
  const std::vector<std::string> paste_only = {"keys +Ctrl", "keys +V -V", "keys -Ctrl"};
  std::vector<std::string> select_then_paste = {select_back(7)};
  select_then_paste.insert(select_then_paste.end(), paste_only.begin(), paste_only.end());
  struct Row {
    const char* name;
    std::size_t anchor;
    std::size_t caret;
    const char* expected;
    std::vector<std::string> keys;
  };
  const Row rows[] = {
      {"caret right after the answer", 14, 14, "Intro. teh cat", select_then_paste},
      {"the answer selected", 7, 14, "Intro. teh cat", paste_only},
      {"the answer selected from its end", 14, 7, "Intro. teh cat", paste_only},
      {"part of the answer selected", 11, 14, "Intro. the cat", {}},
      {"another range selected", 0, 5, "Intro. the cat", {}},
      {"caret at the start", 0, 0, "Intro. the cat", {}},
  };
  for (const Field& field : fields) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(field.name) + ": " + row.name);
      UndoEnv env;
      const SimApp editor = field.open(env.desk, "Intro. the cat", true);
      env.desk.select(editor.field, row.anchor, row.caret);
      env.push("teh cat", "the cat");
      env.clock.advance(600ms);
      env.desk.journal().clear();
      ASSERT_EQ(env.undo(), UndoOutcome::kUndone);
      env.clock.advance(200ms);  // a web field pastes a moment after Ctrl+V
      EXPECT_EQ(env.desk.text(editor.field), row.expected);
      EXPECT_EQ(env.desk.clipboard_text(), "teh cat");
      EXPECT_EQ(env.lines({JournalKind::kKeys}), row.keys);
      EXPECT_EQ(undo_depth(env.state), 0u);
    }
  }
  // Nothing can read the field, and nothing was pressed since the paste:
  // the answer is selected back by its caret stops and pasted over.
  UndoEnv env;
  env.desk.set_text(env.app.field, "Intro. the cat");
  env.push("teh cat", "the cat");
  env.clock.advance(600ms);
  env.desk.journal().clear();
  ASSERT_EQ(env.undo(), UndoOutcome::kUndone);
  EXPECT_EQ(env.desk.text(env.app.field), "Intro. teh cat");
  std::vector<std::string> blind = select_then_paste;
  blind.insert(blind.begin() + 1, "keys +Delete -Delete");  // a paste may keep a selection (Tk)
  EXPECT_EQ(env.lines({JournalKind::kKeys}), blind);
}

// A busy application takes the Shift+Left presses a while after they are
// sent: undo waits for the answer to show selected (within its bound) before
// pasting over it; past the bound the caret goes back and nothing is pasted.
TEST(UndoStack, AFieldThatTakesItsCaretKeysLateIsSelectedBackWithinTheBound) {
  const std::string select = select_back(7);
  struct Row {
    const char* name;
    std::chrono::milliseconds delay;
    const char* expected;
    std::vector<std::string> keys;
  };
  const Row rows[] = {
      {"the keys land 150 ms late", 150ms, "Intro. teh cat", {select, "keys +Ctrl", "keys +V -V", "keys -Ctrl"}},
      {"the keys land after the bound",
       kUndoSelectConfirmLimit + 500ms,
       "Intro. the cat",
       {select, "keys +Right -Right"}},
  };
  for (const auto open : {&apps::notepad, &apps::note_app}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      UndoEnv env;
      const SimApp editor = open(env.desk, "Intro. the cat", true);
      env.desk.select(editor.field, 14, 14);
      env.desk.set_caret_key_delay(editor.field, row.delay);
      env.push("teh cat", "the cat");
      env.clock.advance(600ms);
      env.desk.journal().clear();
      ASSERT_EQ(env.undo(), UndoOutcome::kUndone);
      env.clock.advance(row.delay + 200ms);
      EXPECT_EQ(env.desk.text(editor.field), row.expected);
      EXPECT_EQ(env.lines({JournalKind::kKeys}), row.keys);
    }
  }
}

// The undo shortcut fires while the person still holds Ctrl+Shift+Z. Keys
// sent then join theirs (Shift+Left under Ctrl selects whole words, so the
// answer was never selected back and the field stayed as the fix left it):
// undo presses nothing until the shortcut is let go, and only a shortcut
// held past the bound is given up on.
TEST(UndoStack, UndoWaitsForTheShortcutsKeysToBeLetGo) {
  const std::string select = select_back(7);
  const std::vector<std::string> paste = {"keys +Ctrl", "keys +V -V", "keys -Ctrl"};
  std::vector<std::string> select_then_paste = {select};
  select_then_paste.insert(select_then_paste.end(), paste.begin(), paste.end());
  struct Row {
    const char* name;
    std::size_t anchor;
    std::chrono::milliseconds release_after;
    const char* expected;
    std::vector<std::string> keys;
    std::chrono::milliseconds earliest_key;
  };
  const Row rows[] = {
      {"caret after the answer, keys let go after 150 ms", 14, 150ms, "Intro. teh cat", select_then_paste, 150ms},
      {"the answer selected, keys let go after 300 ms", 7, 300ms, "Intro. teh cat", paste, 300ms},
      {"keys already up", 14, 0ms, "Intro. teh cat", select_then_paste, 0ms},
  };
  for (const auto open : {&apps::notepad, &apps::note_app}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      UndoEnv env;
      const SimApp editor = open(env.desk, "Intro. the cat", true);
      env.desk.select(editor.field, row.anchor, 14);
      env.push("teh cat", "the cat");
      env.clock.advance(600ms);
      if (row.release_after > 0ms) {
        for (const std::uint32_t key : {vk::kControl, vk::kShift, vk::kA + 25}) {
          env.desk.user_press(key);
          env.desk.user_release_after(key, row.release_after);
        }
      }
      env.desk.journal().clear();
      const auto started = env.clock.now();
      ASSERT_EQ(env.undo(), UndoOutcome::kUndone);
      env.clock.advance(200ms);
      EXPECT_EQ(env.desk.text(editor.field), row.expected);
      EXPECT_EQ(env.lines({JournalKind::kKeys}), row.keys);
      if (row.release_after > 0ms) {
        EXPECT_GE(env.clock.now() - started, row.release_after + kUndoAfterRelease);
      }
    }
  }
  // Ctrl held past the bound: undo goes on after it, pasting over the
  // selected answer.
  UndoEnv env;
  const SimApp editor = apps::notepad(env.desk, "Intro. the cat", true);
  env.desk.select(editor.field, 7, 14);
  env.push("teh cat", "the cat");
  env.clock.advance(600ms);
  env.desk.user_press(vk::kControl);
  env.desk.journal().clear();
  const auto started = env.clock.now();
  ASSERT_EQ(env.undo(), UndoOutcome::kUndone);
  EXPECT_GE(env.clock.now() - started, kUndoReleaseLimit);
  EXPECT_LE(env.clock.now() - started, kUndoReleaseLimit + 200ms);
  EXPECT_EQ(env.lines({JournalKind::kKeys}), paste);
  EXPECT_EQ(env.desk.text(editor.field), "Intro. teh cat");
}

// Automation that never answers (a hung application) costs the read's bound:
// the field counts as unreadable, and with nothing pressed since the paste
// its answer is selected back by its caret stops.
TEST(UndoStack, AFieldWhoseAutomationNeverAnswersGetsThePasteAfterTheReadsBound) {
  UndoEnv env;
  env.desk.set_text(env.app.field, "draftthe cat");
  platform::sim::UiaSpec hung;
  hung.never_answers = true;
  env.desk.set_uia(env.app.field, hung);
  env.push("teh cat", "the cat");
  env.clock.advance(600ms);
  const auto started = env.clock.now();
  ASSERT_EQ(env.undo(), UndoOutcome::kUndone);
  EXPECT_LE(env.clock.now() - started, kCaretReadLimit + 100ms);
  EXPECT_EQ(env.desk.text(env.app.field), "draftteh cat");
  env.desk.release_hangs();
}

TEST(UndoStack, PushUnderTheWritersLockDropsOnlyTheOldest) {
  core::AppState s;
  for (int i = 0; i < 25; ++i) push_undo_entry(s, core::UndoEntry{std::to_string(i), "x", {}});
  ASSERT_EQ(s.undo_stack.size(), kUndoLimit);
  EXPECT_EQ(s.undo_stack.front().replaced_text, "5");
  EXPECT_EQ(s.undo_stack.back().replaced_text, "24");
  // A stack that somehow grew past the bound is cut back on the next push.
  s.undo_stack.resize(30, core::UndoEntry{"old", "x", {}});
  push_undo_entry(s, core::UndoEntry{"new", "y", {}});
  EXPECT_EQ(s.undo_stack.size(), kUndoLimit);
  EXPECT_EQ(s.undo_stack.back().replaced_text, "new");
  clear_undo_stack(s);
  EXPECT_TRUE(s.undo_stack.empty());
}

// Steps on one clock: each waits until its instant (ms since start-up; an
// accepted undo itself takes 40 ms of key pauses), optionally pushes one
// entry, undoes, and checks the outcome and the depth after it.
TEST(UndoStack, RequestsWithinFiveHundredMillisecondsOfTheActionInstantAreIgnored) {
  struct Step {
    std::int64_t at_ms;
    bool push;
    UndoOutcome outcome;
    std::size_t depth;
  };
  struct Case {
    const char* name;
    int initial_entries;
    std::vector<Step> steps;
  } const cases[] = {
      {"within the first 500 ms after start-up", 1, {{499, false, UndoOutcome::kIgnored, 1}}},
      {"exactly 500 ms after start-up", 1, {{500, false, UndoOutcome::kUndone, 0}}},
      {"a second undo within 500 ms keeps the stack; a third after it pops",
       2,
       {{600, false, UndoOutcome::kUndone, 1},
        {1099, false, UndoOutcome::kIgnored, 1},
        {1100, false, UndoOutcome::kUndone, 0}}},
      {"an undo on an empty stack starts a new quiet period even for an entry pushed since",
       0,
       {{600, false, UndoOutcome::kEmpty, 0},
        {700, true, UndoOutcome::kIgnored, 1},
        {1100, false, UndoOutcome::kUndone, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UndoEnv env;
    for (int i = 0; i < c.initial_entries; ++i) env.push("r" + std::to_string(i), "i");
    for (const Step& step : c.steps) {
      ASSERT_LE(env.now_ms(), step.at_ms);
      env.clock.advance(std::chrono::milliseconds(step.at_ms - env.now_ms()));
      if (step.push) env.push("pushed", "i");
      const auto before = env.state.with([](core::AppState& s) { return s.action_started_at; });
      EXPECT_EQ(env.undo(), step.outcome);
      EXPECT_EQ(undo_depth(env.state), step.depth);
      const auto after = env.state.with([](core::AppState& s) { return s.action_started_at; });
      if (step.outcome == UndoOutcome::kIgnored) {
        EXPECT_EQ(after, before);
      } else {
        EXPECT_GT(after, before);
      }
    }
  }
}

TEST(UndoStack, AnUndoRightAfterAnActionStartedIsIgnored) {
  UndoEnv env;
  env.push("before", "after");
  env.clock.advance(5s);
  env.state.with([&](core::AppState& s) { s.action_started_at = env.clock.now(); });  // an action starts
  env.clock.advance(300ms);
  EXPECT_EQ(env.undo(), UndoOutcome::kIgnored);
  EXPECT_TRUE(env.lines({JournalKind::kClipboard, JournalKind::kKeys}).empty());
  EXPECT_TRUE(env.usage.empty());
}

TEST(UndoStack, FailuresOfClipboardOrKeyboardStillConsumeTheEntry) {
  struct Case {
    const char* name;
    SimOp op;
    std::vector<std::string> keys;
    std::optional<std::string> clipboard;
  } const cases[] = {
      {"the clipboard write fails: the keys are still sent",
       SimOp::kClipboardWrite,
       {select_back(5), "keys +Delete -Delete", "keys +Ctrl", "keys +V -V", "keys -Ctrl"},
       "user's text"},
      {"no input simulator: no keys, the text waits on the clipboard", SimOp::kSimulatorCreate, {}, "before"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UndoEnv env;
    env.desk.set_clipboard_text("user's text");
    env.push("before", "after");
    env.desk.inject(c.op, Fault::fail_always());
    env.clock.advance(1s);
    EXPECT_EQ(env.undo(), UndoOutcome::kUndone);
    EXPECT_EQ(env.lines({JournalKind::kKeys}), c.keys);
    EXPECT_EQ(env.desk.clipboard_text(), c.clipboard);
    EXPECT_EQ(undo_depth(env.state), 0u);
  }
}

TEST(UndoStack, AnUndoDuringADeliveryWaitsForItsInputPhase) {
  UndoEnv env;
  env.push("original", "answer");
  env.clock.advance(1s);
  InputLock::Guard delivery = env.input_lock.acquire();
  env.desk.set_clipboard_text("delivered answer");

  std::atomic<bool> done{false};
  env.threads.spawn("undo-last", [&] {
    (void)env.undo();
    done = true;
  });
  // The entry is taken at once, but nothing touches the clipboard or the
  // keyboard while the delivery holds the lock.
  env.clock.advance(300ms);
  EXPECT_FALSE(done.load());
  EXPECT_EQ(undo_depth(env.state), 0u);
  EXPECT_EQ(env.desk.clipboard_text(), "delivered answer");
  EXPECT_TRUE(env.lines({JournalKind::kKeys}).empty());

  delivery.release();
  ASSERT_TRUE(env.threads.wait_all_ended());
  EXPECT_TRUE(done.load());
  EXPECT_EQ(env.desk.clipboard_text(), "original");
  EXPECT_EQ(env.lines({JournalKind::kKeys}), (std::vector<std::string>{select_back(6), "keys +Delete -Delete",
                                                                       "keys +Ctrl", "keys +V -V", "keys -Ctrl"}));
}

// An answer fixed in one application, then another application in front:
// undo presses no key there (its field cannot tell the answer apart), the
// field the answer went into keeps it, the original waits on the clipboard
// and the person is told. An answer that was never pasted (the result
// window's) is taken back nowhere.
TEST(UndoStack, UndoActsOnlyInTheWindowItsAnswerWentInto) {
  struct Row {
    const char* name;
    bool pasted;  // the entry's answer went into the editor
    bool editor_in_front;
  };
  const Row rows[] = {
      {"another application in front", true, false},
      {"never pasted, the editor in front", false, true},
      {"never pasted, another application in front", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    UndoEnv env;
    const SimApp editor = apps::notepad(env.desk, "My friend is weird.", true);
    env.desk.select(editor.field, 19, 19);
    const core::PasteMark mark = row.pasted ? paste_mark(env.services, editor.window) : core::PasteMark{};
    push_undo_entry(env.state, core::UndoEntry{"My freind is wierd.", "My friend is weird.", mark});
    if (!row.editor_in_front) env.desk.bring_to_front(env.app.window);
    env.clock.advance(600ms);
    env.desk.journal().clear();
    ASSERT_EQ(env.undo(), UndoOutcome::kUndone);
    env.clock.advance(200ms);
    EXPECT_TRUE(env.lines({JournalKind::kKeys}).empty());
    EXPECT_EQ(env.desk.text(editor.field), "My friend is weird.");
    EXPECT_EQ(env.desk.text(env.app.field), "draft");
    EXPECT_EQ(env.desk.clipboard_text(), "My freind is wierd.");
    EXPECT_EQ(env.notices, (std::vector<std::pair<std::string, std::string>>{
                               {std::string(kUndoLeftTitle), std::string(kUndoLeftMessage)}}));
    EXPECT_EQ(undo_depth(env.state), 0u);
  }
}

// A field nothing can read ("Intro. the cat" after its fix): the answer is
// selected back by its caret stops only while nothing can have moved the
// caret since the paste: no press of the person's but the undo shortcut's
// own, and no other window in front meanwhile. Otherwise no key, the
// original on the clipboard and a notice.
TEST(UndoStack, AnUnreadableFieldHasItsAnswerSelectedBackOnlyWhileNothingMovedItsCaret) {
  const std::string select = select_back(7);
  const std::vector<std::string> select_then_paste = {select, "keys +Delete -Delete", "keys +Ctrl", "keys +V -V",
                                                      "keys -Ctrl"};
  struct Row {
    const char* name;
    std::function<void(UndoEnv&)> since;  // what happened between the paste and the undo
    std::size_t shortcut_keys;
    std::string inserted;
    bool acts;
  };
  const Row rows[] = {
      {"nothing since", [](UndoEnv&) {}, 0, "the cat", true},
      {"the undo shortcut's three keys",
       [](UndoEnv& e) {
         for (const std::uint32_t key : {vk::kControl, vk::kShift, vk::kMenu}) e.desk.user_tap(key);
       },
       3, "the cat", true},
      {"a key typed since", [](UndoEnv& e) { e.desk.user_tap(vk::kA); }, 0, "the cat", false},
      {"more presses than the shortcut has",
       [](UndoEnv& e) {
         for (int i = 0; i < 4; ++i) e.desk.user_tap(vk::kShift);
       },
       3, "the cat", false},
      {"a click since", [](UndoEnv& e) { e.desk.user_mouse(platform::hook_msg::kLeftDown); }, 0, "the cat", false},
      {"another window was in front meanwhile",
       [](UndoEnv& e) { e.state.with([](core::AppState& s) { ++s.foreground_switches; }); }, 0, "the cat", false},
      {"an answer with a combining mark", [](UndoEnv&) {}, 0, "the cafe\xCC\x81", false},
      {"an answer beyond the first plane", [](UndoEnv&) {}, 0, "the cat \xF0\x9F\x90\xB1", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    UndoEnv env;
    env.desk.set_text(env.app.field, "Intro. " + row.inserted);
    env.push("teh cat", row.inserted);
    row.since(env);
    const std::string before = env.desk.text(env.app.field);
    env.clock.advance(600ms);
    env.desk.journal().clear();
    ASSERT_EQ(env.undo(row.shortcut_keys), UndoOutcome::kUndone);
    env.clock.advance(200ms);
    EXPECT_EQ(env.desk.clipboard_text(), "teh cat");
    if (row.acts) {
      EXPECT_EQ(env.lines({JournalKind::kKeys}), select_then_paste);
      EXPECT_EQ(env.desk.text(env.app.field), "Intro. teh cat");
      EXPECT_TRUE(env.notices.empty());
    } else {
      EXPECT_TRUE(env.lines({JournalKind::kKeys}).empty());
      EXPECT_EQ(env.desk.text(env.app.field), before);
      EXPECT_EQ(env.notices.size(), 1u);
    }
  }
}

TEST(UndoCommands, DepthAsANumberAndUndoLastAnswersNullBeforeItsWorkerPastes) {
  CommandRig rig;
  std::atomic<int> usage_calls{0};
  UndoHooks hooks;
  hooks.usage = [&](std::string_view, std::string_view) { ++usage_calls; };
  register_undo_commands(rig.table, rig.env.services, hooks);
  auto answer = [&rig](const char* name) {
    auto reply = rig.call(name);
    return reply.ok() ? reply->dump() : "err:" + reply.error();
  };
  auto notepad = apps::unreadable_field(rig.env.desk, "drafti");
  rig.env.state.with([&](core::AppState& s) { s.action_started_at = rig.env.clock.now(); });
  for (std::string_view name : {"get_undo_depth", "undo_last"}) {
    const auto* cmd = rig.table.find(name);
    ASSERT_NE(cmd, nullptr) << name;
    EXPECT_EQ(cmd->kind, core::commands::CommandKind::kSync);
    EXPECT_TRUE(cmd->keys.empty());
  }
  EXPECT_EQ(answer("get_undo_depth"), "0");
  EXPECT_EQ(answer("undo_last"), "null");  // even on an empty stack
  ASSERT_TRUE(rig.env.threads.wait_all_ended());

  for (int i = 0; i < 3; ++i) {
    push_undo_entry(rig.env.state,
                    core::UndoEntry{"r" + std::to_string(i), "i", paste_mark(rig.env.services, notepad.window)});
  }
  EXPECT_EQ(answer("get_undo_depth"), "3");
  rig.env.clock.advance(1s);
  EXPECT_EQ(answer("undo_last"), "null");
  ASSERT_TRUE(rig.env.threads.wait_all_ended());
  EXPECT_EQ(answer("get_undo_depth"), "2");
  EXPECT_EQ(rig.env.desk.clipboard_text(), "r2");
  EXPECT_EQ(rig.env.desk.text(notepad.field), "draftr2");
  EXPECT_EQ(usage_calls.load(), 1);
  std::size_t undo_workers = 0;
  for (const std::string& name : rig.env.threads.started()) undo_workers += name == "undo-last" ? 1 : 0;
  EXPECT_EQ(undo_workers, 2u);
}

}  // namespace
}  // namespace twk::capture
