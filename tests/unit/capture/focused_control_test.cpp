// Snapshots and in-place replaces of edit controls through window messages,
// on the fixture applications of the simulated desktop.
#include "capture/focused_control.h"

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "platform/keys.h"
#include "unit/capture/capture_env.h"

namespace twk::capture {
namespace {

using namespace std::chrono_literals;
namespace apps = platform::sim::apps;
namespace wm = platform::wm;
using platform::sim::Fault;
using platform::sim::JournalKind;
using platform::sim::SimApp;
using platform::sim::SimOp;

std::vector<std::string> message_names(CaptureEnv& env) {
  std::vector<std::string> out;
  for (const std::string& line : env.lines({JournalKind::kMessage})) {
    out.push_back(line.substr(4, line.find_first_of(" (", 4) - 4));
  }
  return out;
}

TEST(FocusedControlSnapshot, ReadsSelectionAndTextOfEachControlKind) {
  enum class App { kNotepad, kWord, kCode, kBrowser, kTerminal };
  struct Case {
    const char* name;
    App app;
    std::string text;
    std::size_t anchor, caret;
    std::optional<std::string> selected;  // none: no snapshot
  } const cases[] = {
      {"edit control selection", App::kNotepad, "hello world", 6, 11, "world"},
      {"backwards selection", App::kNotepad, "hello world", 5, 0, "hello"},
      {"rich edit: offsets on the CR form", App::kWord, "a\r\nb", 2, 3, "b"},
      {"rich edit: CR of the selection becomes LF", App::kWord, "a\r\nb", 0, 2, "a\n"},
      {"edit control keeps CR LF in the selection", App::kNotepad, "a\r\nb", 0, 3, "a\r\n"},
      {"white space only", App::kNotepad, "a  \r\n b", 1, 5, std::nullopt},
      {"a caret without selection", App::kNotepad, "abc", 1, 1, std::nullopt},
      {"Scintilla refuses its text", App::kCode, "let x = 1;", 0, 3, std::nullopt},
      {"render widget has no edit messages", App::kBrowser, "web text", 0, 3, std::nullopt},
      {"console answers no edit messages", App::kTerminal, "PS> dir", 0, 3, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureEnv env;
    SimApp app;
    switch (c.app) {
      case App::kNotepad:
        app = apps::notepad(env.desk, c.text);
        break;
      case App::kWord:
        app = apps::word_processor(env.desk, c.text);
        break;
      case App::kCode:
        app = apps::code_editor(env.desk, c.text);
        break;
      case App::kBrowser:
        app = apps::browser(env.desk, "Docs - Google Chrome", "page", c.text);
        break;
      case App::kTerminal:
        app = apps::terminal(env.desk, c.text);
        break;
    }
    env.desk.select(app.field, c.anchor, c.caret);
    const auto snap = focused_control_of_foreground(env.services, platform::kNoWindow);
    ASSERT_EQ(snap.has_value(), c.selected.has_value());
    if (!snap) continue;
    EXPECT_EQ(snap->selected_text, *c.selected);
    EXPECT_EQ(snap->hwnd, app.control);
    EXPECT_EQ(snap->sel_start, std::min(c.anchor, c.caret));
    EXPECT_EQ(snap->sel_end, std::max(c.anchor, c.caret));
    EXPECT_EQ(snap->full_text, env.desk.units(app.field));  // collapsed to CR for rich edit
  }
}

TEST(FocusedControlSnapshot, MessagesLimitsAndFailures) {
  {
    SCOPED_TRACE("message order and time-outs");
    CaptureEnv env;
    SimApp app = apps::notepad(env.desk, "one two");
    env.desk.select(app.field, 0, 3);
    ASSERT_TRUE(focused_control_of_foreground(env.services, platform::kNoWindow));
    EXPECT_EQ(message_names(env), (std::vector<std::string>{"EM_GETSEL", "WM_GETTEXTLENGTH", "WM_GETTEXT"}));
    EXPECT_NE(env.lines({JournalKind::kMessage})[2].find("WM_GETTEXT(8)"), std::string::npos);  // length + 1
  }
  {
    SCOPED_TRACE("more than 65,535 units");
    CaptureEnv env;
    SimApp app = apps::notepad(env.desk, std::string(65536, 'x'));
    env.desk.select(app.field, 0, 5);
    EXPECT_FALSE(focused_control_of_foreground(env.services, platform::kNoWindow));
    env.desk.set_text(app.field, std::string(65535, 'x'));
    env.desk.select(app.field, 0, 5);
    EXPECT_TRUE(focused_control_of_foreground(env.services, platform::kNoWindow));
  }
  {
    SCOPED_TRACE("a hung application costs the first time-out");
    CaptureEnv env;
    SimApp app = apps::hung_app(env.desk, "frozen text");
    env.desk.select(app.field, 0, 6);
    EXPECT_FALSE(focused_control_of_foreground(env.services, platform::kNoWindow));
    EXPECT_EQ(env.now_ms(), 300);
  }
  {
    SCOPED_TRACE("a slow control answers within its time-outs");
    CaptureEnv env;
    SimApp app = apps::notepad(env.desk, "slow text");
    env.desk.set_message_latency(app.control, 250ms);
    env.desk.select(app.field, 0, 4);
    const auto snap = focused_control_of_foreground(env.services, platform::kNoWindow);
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->selected_text, "slow");
    EXPECT_EQ(env.now_ms(), 750);
  }
  {
    SCOPED_TRACE("a failing text read, no thread info, nothing in front");
    CaptureEnv env;
    SimApp app = apps::notepad(env.desk, "abc");
    env.desk.select(app.field, 0, 2);
    env.desk.fail_message(app.control, wm::kGetText);
    EXPECT_FALSE(focused_control_of_foreground(env.services, platform::kNoWindow));
    SimApp other = apps::notepad(env.desk, "xyz");
    env.desk.select(other.field, 0, 2);
    env.desk.inject(SimOp::kGuiThreadInfo, Fault::fail_once());
    EXPECT_FALSE(focused_control_of_foreground(env.services, platform::kNoWindow));
    EXPECT_TRUE(focused_control_of_foreground(env.services, platform::kNoWindow));
    env.desk.close_window(other.window);
    EXPECT_FALSE(focused_control_of_foreground(env.services, platform::kNoWindow));
    // A window named explicitly is read even when not in front.
    SimApp behind = apps::notepad(env.desk, "behind", false);
    env.desk.select(behind.field, 0, 3);
    const auto snap = focused_control_of_foreground(env.services, behind.window);
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->selected_text, "beh");
  }
  {
    SCOPED_TRACE("an unpaired surrogate is replaced");
    CaptureEnv env;
    SimApp app = apps::notepad(env.desk, "");
    env.desk.keyboard().send_input(testing::key_script("U+0061 U+D83D U+0062"));
    env.desk.select(app.field, 0, 3);
    const auto snap = focused_control_of_foreground(env.services, app.window);
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->selected_text,
              "a\xEF\xBF\xBD"
              "b");
  }
}

struct Captured {
  CaptureEnv env;
  SimApp app;
  core::FocusedControl snap;
  Captured(SimApp (*make)(platform::sim::SimDesktop&, std::string_view, bool), std::string_view text, std::size_t start,
           std::size_t end) {
    app = make(env.desk, text, true);
    env.desk.select(app.field, start, end);
    snap = *focused_control_of_foreground(env.services, platform::kNoWindow);
    env.desk.journal().clear();
  }
};

TEST(ReplaceSelectionInPlace, WritesCrLfAndLeavesTheCaretAfterTheText) {
  struct Case {
    const char* name;
    SimApp (*make)(platform::sim::SimDesktop&, std::string_view, bool);
    std::string replacement;
    std::u16string want;
    std::size_t caret;
  } const cases[] = {
      {"plain replacement", &apps::notepad, "fixed", u"say fixed now", 9},
      {"LF written as CR LF", &apps::notepad, "x\ny", u"say x\r\ny now", 8},
      {"CR written as CR LF", &apps::notepad, "x\ry", u"say x\r\ny now", 8},
      {"CR LF kept", &apps::notepad, "x\r\ny", u"say x\r\ny now", 8},
      {"rich edit stores CR and counts the caret on it", &apps::word_processor, "x\ny", u"say x\ry now", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Captured cap(c.make, "say what now", 4, 8);
    EXPECT_TRUE(replace_selection_in_place(cap.env.services, cap.snap, c.replacement));
    EXPECT_EQ(cap.env.desk.units(cap.app.field), c.want);
    EXPECT_EQ(cap.env.desk.selection(cap.app.field), std::make_pair(c.caret, c.caret));
    EXPECT_EQ(message_names(cap.env),
              (std::vector<std::string>{"WM_GETTEXTLENGTH", "WM_GETTEXT", "WM_SETTEXT", "EM_SETSEL"}));
  }
}

TEST(ReplaceSelectionInPlace, DeclinesWhenTheSelectionIsNoLongerThere) {
  {
    SCOPED_TRACE("the user typed over the selected range");
    Captured cap(&apps::notepad, "say what now", 4, 8);
    cap.env.desk.select(cap.app.field, 4, 8);
    cap.env.desk.user_type("this");
    EXPECT_FALSE(replace_selection_in_place(cap.env.services, cap.snap, "fixed"));
    EXPECT_EQ(cap.env.desk.text(cap.app.field), "say this now");
    EXPECT_EQ(message_names(cap.env), (std::vector<std::string>{"WM_GETTEXTLENGTH", "WM_GETTEXT"}));
  }
  {
    SCOPED_TRACE("the selection was deleted (the control is shorter)");
    Captured cap(&apps::notepad, "say what", 4, 8);
    cap.env.desk.keyboard().send_input(testing::key_script("+Delete -Delete"));
    EXPECT_FALSE(replace_selection_in_place(cap.env.services, cap.snap, "fixed"));
    EXPECT_EQ(cap.env.desk.text(cap.app.field), "say ");
  }
  {
    SCOPED_TRACE("the line breaks differ only in form");
    Captured cap(&apps::word_processor, "a\r\nb c", 0, 3);
    EXPECT_EQ(cap.snap.selected_text, "a\nb");
    EXPECT_TRUE(replace_selection_in_place(cap.env.services, cap.snap, "ok"));
    EXPECT_EQ(cap.env.desk.text(cap.app.field), "ok c");
  }
  {
    SCOPED_TRACE("an empty or null snapshot sends nothing");
    CaptureEnv env;
    core::FocusedControl none;
    EXPECT_FALSE(replace_selection_in_place(env.services, none, "x"));
    none.hwnd = 0x10010;
    none.sel_start = 3;
    none.sel_end = 3;
    EXPECT_FALSE(replace_selection_in_place(env.services, none, "x"));
    EXPECT_TRUE(env.lines({JournalKind::kMessage}).empty());
  }
}

// Read at capture, unreadable at delivery, typed into meanwhile: the typed
// text survives and the replace declines (the caller pastes instead).
TEST(ReplaceSelectionInPlace, NeverRebuildsAnUnreadableControlFromTheSnapshot) {
  struct Case {
    const char* name;
    bool hung;
    std::int64_t elapsed;
  } const cases[] = {
      {"length message fails", false, 0},
      {"control hung", true, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Captured cap(&apps::notepad, "keep this", 5, 9);
    cap.env.desk.select(cap.app.field, 9, 9);
    cap.env.desk.user_type(" and more");
    if (c.hung) {
      cap.env.desk.set_hung(cap.app.control, true);
    } else {
      cap.env.desk.fail_message(cap.app.control, wm::kGetTextLength);
    }
    const auto t0 = cap.env.now_ms();
    EXPECT_FALSE(replace_selection_in_place(cap.env.services, cap.snap, "that"));
    EXPECT_EQ(cap.env.now_ms() - t0, c.elapsed);
    EXPECT_EQ(cap.env.desk.text(cap.app.field), "keep this and more");
    EXPECT_EQ(cap.env.desk.journal().count("msg WM_SETTEXT"), 0u);
  }
}

TEST(ReplaceSelectionInPlace, FailedWriteAndLongTexts) {
  {
    SCOPED_TRACE("WM_SETTEXT without answer");
    Captured cap(&apps::notepad, "say what now", 4, 8);
    cap.env.desk.fail_message(cap.app.control, wm::kSetText);
    EXPECT_FALSE(replace_selection_in_place(cap.env.services, cap.snap, "x"));
    EXPECT_EQ(cap.env.desk.journal().count("msg EM_SETSEL"), 0u);
  }
  {
    SCOPED_TRACE("a replace accepts texts beyond the snapshot limit");
    CaptureEnv env;
    SimApp app = apps::notepad(env.desk, "head " + std::string(70000, 'z'));
    core::FocusedControl snap;
    snap.hwnd = app.control;
    snap.sel_start = 0;
    snap.sel_end = 4;
    snap.selected_text = "head";
    EXPECT_TRUE(replace_selection_in_place(env.services, snap, "HEAD"));
    EXPECT_EQ(env.desk.text(app.field).substr(0, 6), "HEAD z");
  }
  {
    SCOPED_TRACE("an EM_SETSEL that fails is ignored");
    Captured cap(&apps::notepad, "say what now", 4, 8);
    cap.env.desk.fail_message(cap.app.control, wm::kSetSel);
    EXPECT_TRUE(replace_selection_in_place(cap.env.services, cap.snap, "so"));
    EXPECT_EQ(cap.env.desk.text(cap.app.field), "say so now");
  }
}

TEST(ReadFocusedControlText, WholeTextOfEditLikeControlsOnly) {
  struct Case {
    const char* name;
    SimApp (*make)(platform::sim::SimDesktop&, std::string_view, bool);
    std::string text;
    std::optional<std::string> want;
  } const cases[] = {
      {"edit control, untrimmed", &apps::notepad, "  body \r\n", "  body \r\n"},
      {"rich edit answers CR LF", &apps::word_processor, "a\nb", "a\r\nb"},
      {"blank", &apps::notepad, " \r\n ", std::nullopt},
      {"Scintilla is never read", &apps::code_editor, "code", std::nullopt},
      {"a console is not edit-like", &apps::terminal, "PS>", std::nullopt},
      {"a hung control", &apps::hung_app, "frozen", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureEnv env;
    c.make(env.desk, c.text, true);
    EXPECT_EQ(read_focused_control_text(env.services, platform::kNoWindow), c.want);
  }
}

TEST(ControlClasses, TestsByWordsOfTheLowerCasedClassName) {
  CaptureEnv env;
  auto app_with_class = [&](std::string cls) {
    platform::sim::AppSpec spec;
    spec.exe_path = "C:\\x.exe";
    spec.window_class = "Frame";
    spec.control_class = std::move(cls);
    return env.desk.launch(spec);
  };
  struct Case {
    std::string cls;
    bool rich, scintilla, edit_like;
  } const cases[] = {
      {"Edit", false, false, true},
      {"RichEdit20W", true, false, true},
      {"RICHEDIT50W", true, false, true},
      {"RichEdit20WPT", true, false, true},
      {"Scintilla", false, true, true},
      {"Chrome_RenderWidgetHostHWND", false, false, false},
      {"TMemo", false, false, false},
      // Full case mapping: the dotted capital I lower-cases to i and a
      // combining dot, which no longer spells "richedit".
      {"R\xC4\xB0"
       "CHEDIT",
       false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cls);
    const SimApp app = app_with_class(c.cls);
    EXPECT_EQ(is_richedit_class(env.services, app.control), c.rich);
    EXPECT_EQ(is_scintilla_class(env.services, app.control), c.scintilla);
    EXPECT_EQ(focused_edit_control(env.services, app.window).has_value(), c.edit_like);
  }
  // A class name that cannot be read makes every test false.
  const SimApp rich = app_with_class("RichEdit20W");
  env.desk.inject(SimOp::kClassName, Fault::fail_always());
  EXPECT_FALSE(is_richedit_class(env.services, rich.control));
  EXPECT_FALSE(focused_edit_control(env.services, rich.window));
}

TEST(ControlClasses, FocusedEditControlAndTheDeliveryTarget) {
  CaptureEnv env;
  SimApp code = apps::code_editor(env.desk, "fn x() {}", false);
  SimApp pad = apps::notepad(env.desk, "text");
  apps::browser(env.desk, "Tab - Google Chrome", "page", "", false);
  EXPECT_EQ(focused_edit_control(env.services, platform::kNoWindow), pad.control);
  EXPECT_EQ(focused_edit_control(env.services, code.window), code.control);
  EXPECT_FALSE(target_focus_is_scintilla(env.services, platform::kNoWindow));  // no target: the foreground (an Edit)
  EXPECT_TRUE(target_focus_is_scintilla(env.services, code.window));
  env.desk.bring_to_front(code.window);
  EXPECT_TRUE(target_focus_is_scintilla(env.services, platform::kNoWindow));
  const platform::WindowHandle web = env.desk.windows().find_window(std::nullopt, u"Tab - Google Chrome");
  env.desk.bring_to_front(web);
  EXPECT_FALSE(focused_edit_control(env.services, platform::kNoWindow));
}

TEST(LineBreaks, CollapseAndNormalisedComparison) {
  struct Collapse {
    std::u16string in, out;
  } const collapse[] = {
      {u"", u""},           {u"a\r\nb", u"a\rb"}, {u"\r\n\r\n", u"\r\r"},
      {u"\r\r\n", u"\r\r"}, {u"\n\r", u"\n\r"},   {u"a\rb\nc", u"a\rb\nc"},
  };
  for (const Collapse& c : collapse) EXPECT_EQ(collapse_crlf_utf16(c.in), c.out);

  struct Equal {
    const char* a;
    const char* b;
    bool equal;
  } const equal[] = {
      {"a ", "a", false},     {"a\r\nb", "a\nb", true}, {"a\rb", "a\nb", true},
      {"a\r\n", "a\r", true}, {"a\n\r", "a\n", false},  {"", "", true},
  };
  for (const Equal& e : equal) EXPECT_EQ(normalized_text_equals(e.a, e.b), e.equal) << e.a << "|" << e.b;
}

}  // namespace
}  // namespace twk::capture
