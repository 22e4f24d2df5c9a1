// How each kind of control answers window messages, and what hung, slow and
// failing controls cost.
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "platform/sim/fixture_apps.h"
#include "support/sim_env.h"

namespace twk::platform::sim {
namespace {

using namespace std::chrono_literals;
using testing::SimEnv;

struct Messenger {
  WindowSystem& w;
  WindowHandle h;
  std::optional<std::int64_t> send(std::uint32_t id, std::uint64_t wparam = 0, std::int64_t lparam = 0,
                                   std::chrono::milliseconds timeout = 300ms) {
    return w.send_message_timeout(h, WindowMessage{id, wparam, lparam, nullptr, nullptr}, timeout);
  }
  std::optional<std::u16string> get_text(std::uint64_t buffer_units) {
    std::u16string out;
    auto r = w.send_message_timeout(h, WindowMessage{wm::kGetText, buffer_units, 0, &out, nullptr}, 500ms);
    if (!r) return std::nullopt;
    EXPECT_EQ(static_cast<std::size_t>(*r), out.size());
    return out;
  }
  std::optional<std::int64_t> set_text(const std::u16string& text, std::chrono::milliseconds timeout = 1000ms) {
    return w.send_message_timeout(h, WindowMessage{wm::kSetText, 0, 0, nullptr, &text}, timeout);
  }
};

TEST(SimControls, EditControlAnswersEveryEditMessage) {
  SimEnv env;
  SimApp app = apps::notepad(env.desk, "hello\r\nworld");
  Messenger m{env.desk.windows(), app.control};
  env.desk.select(app.field, 9, 2);  // a backwards selection reports min and max
  const auto sel = m.send(wm::kGetSel);
  ASSERT_TRUE(sel);
  EXPECT_EQ(sel_start_of(*sel), 2u);
  EXPECT_EQ(sel_end_of(*sel), 9u);
  EXPECT_EQ(m.send(wm::kGetTextLength), 12);
  EXPECT_EQ(m.get_text(13), u"hello\r\nworld");
  EXPECT_EQ(m.get_text(4), u"hel");  // cut to the buffer less its terminator
  EXPECT_EQ(m.get_text(0), u"");

  EXPECT_EQ(m.set_text(std::u16string(u"new\0ignored", 11)), 1);  // read up to the NUL
  EXPECT_EQ(env.desk.text(app.field), "new");
  EXPECT_EQ(env.desk.selection(app.field), std::make_pair(std::size_t{0}, std::size_t{0}));
  m.send(wm::kSetSel, 0, -1);
  EXPECT_EQ(env.desk.selection(app.field), std::make_pair(std::size_t{0}, std::size_t{3}));
  m.send(wm::kSetSel, static_cast<std::uint64_t>(-1), 0);  // deselect, caret stays
  EXPECT_EQ(env.desk.selection(app.field), std::make_pair(std::size_t{3}, std::size_t{3}));
  m.send(wm::kSetSel, 1, 99);
  EXPECT_EQ(env.desk.selection(app.field), std::make_pair(std::size_t{1}, std::size_t{3}));

  m.send(wm::kCopy);
  EXPECT_EQ(env.desk.clipboard_text(), "ew");  // synchronous in a classic control
  m.send(wm::kCut);
  EXPECT_EQ(env.desk.text(app.field), "n");
  env.desk.set_clipboard_text("ow");
  m.send(wm::kPaste);
  EXPECT_EQ(env.desk.text(app.field), "now");
}

TEST(SimControls, RichEditKeepsCrInsideAndAnswersCrLf) {
  SimEnv env;
  SimApp app = apps::word_processor(env.desk, "a\r\nb");
  Messenger m{env.desk.windows(), app.control};
  EXPECT_EQ(env.desk.units(app.field), u"a\rb");
  env.desk.select(app.field, 2, 3);
  EXPECT_EQ(env.desk.selected_text(app.field), "b");  // offsets count on the CR form
  const auto sel = m.send(wm::kGetSel);
  EXPECT_EQ(sel_start_of(*sel), 2u);
  EXPECT_EQ(sel_end_of(*sel), 3u);
  EXPECT_EQ(m.send(wm::kGetTextLength), 4);
  EXPECT_EQ(m.get_text(5), u"a\r\nb");

  m.set_text(u"x\r\ny\nz\r");
  EXPECT_EQ(env.desk.units(app.field), u"x\ry\rz\r");
  env.desk.select(app.field, 0, 3);
  m.send(wm::kCopy);
  EXPECT_EQ(env.desk.clipboard_text(), "x\r\ny");  // copies go out as CR LF too
}

TEST(SimControls, ScintillaAnswersSelectionButRefusesItsText) {
  SimEnv env;
  SimApp app = apps::code_editor(env.desk, "fn main() {}");
  Messenger m{env.desk.windows(), app.control};
  env.desk.select(app.field, 3, 7);
  const auto sel = m.send(wm::kGetSel);
  EXPECT_EQ(sel_start_of(*sel), 3u);
  EXPECT_EQ(sel_end_of(*sel), 7u);
  EXPECT_EQ(m.send(wm::kGetTextLength), 0);
  EXPECT_EQ(m.get_text(100), u"");
  EXPECT_EQ(*env.desk.windows().class_name(app.control, 128), u"Scintilla");
}

TEST(SimControls, RenderWidgetHasNoEditMessagesAndActsOnItsWebFieldLater) {
  SimEnv env;
  apps::Browser web = apps::browser(env.desk, "Mail - Google Chrome", "page", "draft text");
  Messenger m{env.desk.windows(), web.render_widget};
  env.desk.select(web.input, 0, 5);
  EXPECT_EQ(m.send(wm::kGetSel), 0);                    // default answer: no selection
  EXPECT_EQ(m.get_text(100), u"Chrome Legacy Window");  // its window title
  EXPECT_EQ(m.send(wm::kGetObject, 0, kObjIdClient, 200ms), 0);
  EXPECT_TRUE(env.desk.journal().contains("msg WM_GETOBJECT #"));

  env.desk.set_clipboard_text("before");
  m.send(wm::kCopy, 0, 0, 500ms);
  env.clock.advance(119ms);
  EXPECT_EQ(env.desk.clipboard_text(), "before");
  env.clock.advance(1ms);
  EXPECT_EQ(env.desk.clipboard_text(), "draft");

  env.desk.set_clipboard_text("final");
  m.send(wm::kPaste, 0, 0, 500ms);
  EXPECT_EQ(env.desk.text(web.input), "draft text");
  env.clock.advance(60ms);
  EXPECT_EQ(env.desk.text(web.input), "final text");
}

TEST(SimControls, HungSlowAndFailingControls) {
  struct Case {
    const char* name;
    Nanos latency;
    bool hung;
    bool fail_getsel;
    bool answered;
    std::int64_t elapsed_ms;
    const char* journal;
  } cases[] = {
      {"a hung control costs the whole time-out", Nanos{0}, true, false, false, 300, " -> timeout"},
      {"a slow control answers after its latency", 120ms, false, false, true, 120, " -> "},
      {"a control slower than the time-out gives no answer", 400ms, false, false, false, 300, " -> timeout"},
      {"a failing message kind fails at once", Nanos{0}, false, true, false, 0, " -> failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimEnv env;
    SimApp app = apps::notepad(env.desk, "abc");
    env.desk.set_message_latency(app.control, c.latency);
    env.desk.set_hung(app.control, c.hung);
    if (c.fail_getsel) env.desk.fail_message(app.control, wm::kGetSel);
    Messenger m{env.desk.windows(), app.control};
    const auto t0 = env.now_ms();
    EXPECT_EQ(m.send(wm::kGetSel, 0, 0, 300ms).has_value(), c.answered);
    EXPECT_EQ(env.now_ms() - t0, c.elapsed_ms);
    const auto lines = env.desk.journal().lines({JournalKind::kMessage});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("msg EM_GETSEL #"), std::string::npos);
    EXPECT_NE(lines[0].find(c.journal), std::string::npos);
    if (c.fail_getsel) {
      EXPECT_EQ(m.send(wm::kGetTextLength), 3);  // other kinds still answer
    }
  }
}

TEST(SimControls, AControlTooSlowForTheTimeOutStillActsLater) {
  SimEnv env;
  SimApp app = apps::notepad(env.desk, "old");
  env.desk.set_message_latency(app.control, 1500ms);
  Messenger m{env.desk.windows(), app.control};
  EXPECT_FALSE(m.set_text(u"new", 1000ms));
  EXPECT_EQ(env.now_ms(), 1000);
  EXPECT_EQ(env.desk.text(app.field), "old");
  env.clock.advance(500ms);
  EXPECT_EQ(env.desk.text(app.field), "new");
  EXPECT_TRUE(env.desk.journal().contains("msg WM_SETTEXT #" + std::to_string(app.control) + " \"new\" handled late"));
}

TEST(SimControls, MessagesToAClosedWindowFail) {
  SimEnv env;
  SimApp app = apps::notepad(env.desk, "abc");
  env.desk.close_window(app.window);
  Messenger m{env.desk.windows(), app.control};  // the child closed with its parent
  EXPECT_FALSE(m.send(wm::kGetTextLength));
  EXPECT_TRUE(env.desk.journal().contains("msg WM_GETTEXTLENGTH #" + std::to_string(app.control) + " -> no window"));
  EXPECT_EQ(env.now_ms(), 0);
}

TEST(SimControls, PlainWindowsAnswerWithTheirTitle) {
  SimEnv env;
  SimApp app = apps::elevated_app(env.desk);
  Messenger m{env.desk.windows(), app.window};
  EXPECT_EQ(m.send(wm::kGetTextLength), 19);
  EXPECT_EQ(m.get_text(256), u"Computer Management");
  EXPECT_EQ(m.send(wm::kGetSel), 0);
}

}  // namespace
}  // namespace twk::platform::sim
