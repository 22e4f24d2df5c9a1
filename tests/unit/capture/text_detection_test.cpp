// UI Automation detection on the fixture applications: what each field
// gives, the time limit and late answers, the tree walk and its switch, and
// the detect_text command.
#include "capture/text_detection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "core/commands/dispatcher.h"
#include "platform/future.h"
#include "platform/worker_pool.h"
#include "unit/capture/capture_env.h"

namespace twk::capture {
namespace {

using namespace std::chrono_literals;
namespace apps = platform::sim::apps;
namespace uia = platform::uia;
using platform::sim::ElementId;
using platform::sim::ElementSpec;
using platform::sim::Fault;
using platform::sim::JournalKind;
using platform::sim::SimApp;
using platform::sim::SimOp;
using platform::sim::UiaSpec;

// Sets the tree-walker switch for one scope.
class WalkerSwitch {
 public:
  explicit WalkerSwitch(const char* value) {
    if (value) {
      setenv("TARNWICK_UIA_TREE_WALKER", value, 1);
    } else {
      unsetenv("TARNWICK_UIA_TREE_WALKER");
    }
  }
  ~WalkerSwitch() { unsetenv("TARNWICK_UIA_TREE_WALKER"); }
};

TextContext detect(CaptureEnv& env) { return detect_text_with_timeout(env.services, UiaDetector{}, kDetectionLimit); }

TEST(TextDetection, WhatEachFieldGives) {
  enum class App { kBrowserInput, kNotepad, kWord, kCode, kTerminal, kUnreadable, kValueOnly, kNothingInFront };
  struct Case {
    const char* name;
    App app;
    std::string text;
    std::size_t anchor, caret;
    TextContext want;
  } const cases[] = {
      {"web field, caret: its paragraph", App::kBrowserInput, "first para\nsecond para", 14, 14,
       TextContext::cursor_context("second para")},
      {"web field, a selected word", App::kBrowserInput, "first para\nsecond para", 6, 10,
       TextContext::selection("para")},
      {"web field, blank selection: the caret paragraph", App::kBrowserInput, "one  two", 3, 5,
       TextContext::cursor_context("one  two")},
      {"web field, caret on a blank line: the document", App::kBrowserInput, "top\n\nbottom", 4, 4,
       TextContext::full_field("top\n\nbottom")},
      {"edit control, selection (text pattern)", App::kNotepad, "alpha beta", 0, 5, TextContext::selection("alpha")},
      {"edit control, caret: the whole field", App::kNotepad, " alpha beta ", 3, 3,
       TextContext::full_field(" alpha beta ")},
      {"rich edit, caret: the document", App::kWord, "a\r\nb", 1, 1, TextContext::full_field("a\rb")},
      {"value only, non-empty", App::kValueOnly, "the value", 0, 0, TextContext::full_field("the value")},
      {"value only, empty", App::kValueOnly, "", 0, 0, TextContext::no_field()},
      {"blank field", App::kNotepad, "  \r\n ", 0, 0, TextContext::no_field()},
      {"code editor without automation", App::kCode, "fn x() {}", 0, 2, TextContext::no_field()},
      {"terminal document", App::kTerminal, "PS C:\\> dir", 0, 0, TextContext::full_field("PS C:\\> dir")},
      {"unreadable field", App::kUnreadable, "secret", 0, 6, TextContext::no_field()},
      {"nothing in front", App::kNothingInFront, "", 0, 0, TextContext::no_field()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureEnv env;
    SimApp app;
    switch (c.app) {
      case App::kBrowserInput:
        app = apps::browser(env.desk, "Form - Google Chrome", "page", c.text);
        break;
      case App::kNotepad:
        app = apps::notepad(env.desk, c.text);
        break;
      case App::kWord:
        app = apps::word_processor(env.desk, c.text);
        break;
      case App::kCode:
        app = apps::code_editor(env.desk, c.text);
        break;
      case App::kTerminal:
        app = apps::terminal(env.desk, c.text);
        break;
      case App::kUnreadable:
        app = apps::unreadable_field(env.desk, c.text);
        break;
      case App::kValueOnly: {
        app = apps::notepad(env.desk, c.text);
        UiaSpec spec;
        spec.text_pattern = false;
        env.desk.set_uia(app.field, spec);
        break;
      }
      case App::kNothingInFront:
        app = apps::notepad(env.desk, "behind", false);
        break;
    }
    if (app.field != platform::sim::kNoField) env.desk.select(app.field, c.anchor, c.caret);
    EXPECT_EQ(detect(env), c.want);
    EXPECT_EQ(env.now_ms(), c.app == App::kBrowserInput ? 50 : 0);  // the web engine's wake-up pause
  }
}

TEST(TextDetection, WakesTheWebEngineBeforeAsking) {
  CaptureEnv env;
  apps::Browser web = apps::browser(env.desk, "Form - Google Chrome", "page", "typed");
  detect(env);
  const auto lines = env.lines({JournalKind::kMessage, JournalKind::kSleep, JournalKind::kUia});
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "msg WM_GETOBJECT " + platform::sim::handle_text(web.render_widget) + " -> 0");
  EXPECT_EQ(lines[1], "sleep 50ms");
  EXPECT_EQ(lines[2].rfind("uia focused element ", 0), 0u);
  for (const auto& e : env.desk.journal().entries()) {
    if (e.kind == JournalKind::kUia) {
      EXPECT_EQ(e.thread, "uia-text-detect");
    }
  }
  EXPECT_EQ(env.now_ms(), 50);

  CaptureEnv plain;
  apps::notepad(plain.desk, "text");
  detect(plain);
  EXPECT_EQ(plain.desk.journal().count("msg WM_GETOBJECT"), 0u);
  EXPECT_EQ(plain.desk.journal().count("sleep"), 0u);
}

TEST(TextDetection, TimeLimitAndLateAnswers) {
  struct Case {
    const char* name;
    bool hung;
    std::chrono::milliseconds latency;
    std::chrono::milliseconds limit;
    bool answered;
    std::int64_t elapsed;
  } const cases[] = {
      {"a hung application gives NoField at the limit", true, 0ms, kDetectionLimit, false, 800},
      {"the short limit", true, 0ms, kShortDetectionLimit, false, 400},
      {"a slow answer within the limit", false, 300ms, kDetectionLimit, true, 300},
      {"an answer after the limit is dropped", false, 900ms, kDetectionLimit, false, 800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureEnv env;
    SimApp app = c.hung ? apps::hung_app(env.desk, "frozen") : apps::notepad(env.desk, "slow");
    if (!c.hung) {
      UiaSpec spec;
      spec.latency = c.latency;
      env.desk.set_uia(app.field, spec);
    }
    env.desk.select(app.field, 0, 4);
    const TextContext got = detect_text_with_timeout(env.services, UiaDetector{}, c.limit);
    EXPECT_EQ(got.found(), c.answered);
    EXPECT_EQ(env.now_ms(), c.elapsed);
    if (c.answered) continue;
    // The detection thread outlives the wait; its answer goes nowhere.
    EXPECT_EQ(env.threads.alive(), 1u);
    if (!c.hung) {
      env.clock.advance(200ms);
      EXPECT_TRUE(env.threads.wait_all_ended(std::chrono::milliseconds(5000)));
      UiaSpec quick;
      env.desk.set_uia(app.field, quick);
      EXPECT_EQ(detect(env), TextContext::selection("slow"));  // a fresh detection, not the stale one
    }
  }
}

TEST(TextDetection, AutomationFailuresGiveNoField) {
  for (SimOp op : {SimOp::kUiaInit, SimOp::kUiaCreate, SimOp::kUiaFocused}) {
    CaptureEnv env;
    SimApp app = apps::notepad(env.desk, "text");
    env.desk.select(app.field, 0, 4);
    env.desk.inject(op, Fault::fail_once());
    EXPECT_EQ(detect(env), TextContext::no_field());
    EXPECT_EQ(detect(env), TextContext::selection("text"));
  }
}

TEST(TextDetection, RefusedThreadGivesNoField) {
  CaptureEnv env;
  SimApp app = apps::notepad(env.desk, "text");
  env.desk.select(app.field, 0, 4);
  env.threads.set_refuse_policy([](std::string_view) { return std::optional<std::string>("no threads"); });
  EXPECT_EQ(detect(env), TextContext::no_field());
  EXPECT_EQ(env.now_ms(), 0);
}

// A custom tree under the focused element of an unreadable field.
struct Tree {
  CaptureEnv env;
  ElementId root;
  explicit Tree(std::int32_t root_type) {
    SimApp app = apps::unreadable_field(env.desk, "");
    root = env.desk.add_element({.control_type = root_type});
    env.desk.set_focused_element(app.window, root);
  }
  ElementId add(ElementId parent, std::optional<std::string> value = std::nullopt) {
    return env.desk.add_element(
        {.parent = parent, .control_type = uia::kText, .value_pattern = value.has_value(), .text = value});
  }
};

TEST(TreeWalk, OnlyWithTheSwitchAndNeverBelowContainers) {
  struct Case {
    const char* name;
    const char* env_value;
    std::int32_t root_type;
    bool found;
  } const cases[] = {
      {"switch unset", nullptr, uia::kDocument, false},
      {"\" Yes \"", " Yes ", uia::kDocument, true},
      {"\"1\"", "1", uia::kEdit, true},
      {"\"TRUE\"", "TRUE", uia::kDocument, true},
      {"\"on\" is not a yes", "on", uia::kDocument, false},
      {"a focused pane is not walked", "1", uia::kPane, false},
      {"a focused group is not walked", "1", uia::kGroup, false},
      {"a focused custom element is not walked", "1", uia::kCustom, false},
      {"a focused window is not walked", "1", uia::kWindow, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WalkerSwitch sw(c.env_value);
    Tree t(c.root_type);
    t.add(t.root, "child text");
    EXPECT_EQ(detect(t.env), c.found ? TextContext::full_field("child text") : TextContext::no_field());
  }
}

TEST(TreeWalk, SiblingsBeforeChildrenAndTheLimits) {
  WalkerSwitch sw("yes");
  {
    SCOPED_TRACE("the next sibling is examined before the children");
    Tree t(uia::kDocument);
    const ElementId a = t.add(t.root);
    t.add(a, "child of a");
    t.add(t.root, "sibling of a");
    EXPECT_EQ(detect(t.env), TextContext::full_field("sibling of a"));
  }
  {
    SCOPED_TRACE("the 50th element is examined, the 51st is not");
    for (int n : {50, 51}) {
      Tree t(uia::kDocument);
      for (int i = 1; i < n; ++i) t.add(t.root);
      t.add(t.root, "last");
      EXPECT_EQ(detect(t.env).found(), n == 50) << n;
    }
  }
  {
    SCOPED_TRACE("depth 5 is examined, depth 6 is not");
    for (int depth : {5, 6}) {
      Tree t(uia::kDocument);
      ElementId at = t.root;
      for (int d = 1; d < depth; ++d) at = t.add(at);
      t.add(at, "deep");
      EXPECT_EQ(detect(t.env).found(), depth == 5) << depth;
    }
  }
  {
    SCOPED_TRACE("text patterns of walked elements");
    Tree t(uia::kDocument);
    SimApp web = apps::browser(t.env.desk, "x", "page", "in the web field", false);
    t.env.desk.add_element({.parent = t.root, .control_type = uia::kEdit, .text_pattern2 = true, .field = web.field});
    t.env.desk.select(web.field, 0, 2);
    EXPECT_EQ(detect(t.env), TextContext::selection("in"));
  }
  {
    SCOPED_TRACE("a walker that cannot be made");
    Tree t(uia::kDocument);
    t.add(t.root, "child");
    t.env.desk.inject(SimOp::kUiaTreeWalker, Fault::fail_once());
    EXPECT_EQ(detect(t.env), TextContext::no_field());
    EXPECT_EQ(detect(t.env), TextContext::full_field("child"));
  }
}

TEST(TreeWalk, SwitchIsReadAtEachUse) {
  const struct {
    const char* value;
    bool on;
  } cases[] = {
      {nullptr, false}, {"1", true},  {"true", true}, {"TrUe", true},        {"yes", true},
      {" yes\t", true}, {"0", false}, {"", false},    {"yes please", false}, {"\xFF", false},
  };
  for (const auto& c : cases) {
    WalkerSwitch sw(c.value);
    EXPECT_EQ(uia_tree_walker_enabled(), c.on) << (c.value ? c.value : "(unset)");
  }
}

TEST(TextContextJson, TypeAndDataKeys) {
  EXPECT_EQ(dump_compact(text_context_json(TextContext::no_field())), "{\"type\":\"NoField\"}");
  EXPECT_EQ(dump_compact(text_context_json(TextContext::selection(" a "))),
            "{\"type\":\"Selection\",\"data\":\" a \"}");
  EXPECT_EQ(dump_compact(text_context_json(TextContext::cursor_context("p"))),
            "{\"type\":\"CursorContext\",\"data\":\"p\"}");
  EXPECT_EQ(dump_compact(text_context_json(TextContext::full_field("f"))), "{\"type\":\"FullField\",\"data\":\"f\"}");
  EXPECT_EQ(static_cast<int>(TextContext::Kind::kNoField), 3);
}

TEST(DetectTextCommand, AnswersTheJsonContextOnTheBlockingWorker) {
  CommandRig rig;
  register_capture_commands(rig.table, rig.env.services);
  const auto* cmd = rig.table.find("detect_text");
  ASSERT_NE(cmd, nullptr);
  EXPECT_EQ(cmd->kind, core::commands::CommandKind::kBlocking);
  EXPECT_TRUE(cmd->keys.empty());

  apps::Browser web = apps::browser(rig.env.desk, "Form - Google Chrome", "page", "hello there");
  rig.env.desk.select(web.input, 6, 11);
  auto reply = rig.call("detect_text");
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(dump_compact(*reply), "{\"type\":\"Selection\",\"data\":\"there\"}");

  rig.env.desk.hang_app(web);
  reply = rig.call("detect_text");
  ASSERT_TRUE(reply.ok());  // never fails
  EXPECT_EQ(dump_compact(*reply), "{\"type\":\"NoField\"}");

  rig.env.state.with([](core::AppState& s) { s.uia_detection_enabled = false; });
  rig.env.desk.journal().clear();
  reply = rig.call("detect_text");
  EXPECT_EQ(dump_compact(*reply), "{\"type\":\"NoField\"}");
  EXPECT_TRUE(rig.env.lines({JournalKind::kUia}).empty());
}

// The one test on the real clock: the 800 ms limit really ends the wait.
TEST(TextDetectionRealTime, AHungTargetCostsTheLimitAndNoMore) {
  platform::RealClock& clock = platform::real_clock();
  platform::ThreadSpawner threads(clock);
  platform::sim::SimDesktop desk(clock);
  core::SharedState state;
  InputLock lock(clock);
  CaptureServices services{desk.desktop(), clock, threads, state, nullptr, lock};
  apps::hung_app(desk, "frozen");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(detect_text_with_timeout(services, UiaDetector{}, kDetectionLimit), TextContext::no_field());
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, kDetectionLimit);
  EXPECT_LT(waited, kDetectionLimit + 2s);
  EXPECT_EQ(threads.alive(), 1u);  // the detection lingers
  desk.release_hangs();
  EXPECT_TRUE(threads.wait_all_ended(std::chrono::milliseconds(10000)));
}

}  // namespace
}  // namespace twk::capture
