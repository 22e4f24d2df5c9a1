// The quick-actions capture and the launcher context capture on the
// simulated desktop with a virtual clock: the control road, the clipboard
// road with the user's clipboard put back, the misbehaving clipboards and
// render widgets, and the capture opened from the launcher.
#include "capture/quick_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "capture/app_context.h"
#include "core/state/process_values.h"
#include "platform/keys.h"
#include "support/data_dir.h"
#include "unit/capture/capture_env.h"

namespace twk::capture {
namespace {

using namespace std::chrono_literals;
namespace apps = platform::sim::apps;
namespace vk = platform::vk;
namespace wm = platform::wm;
using platform::ClipboardImage;
using platform::sim::Fault;
using platform::sim::JournalKind;
using platform::sim::SimOp;

const std::vector<std::string> kOneCtrlC{"keys +Ctrl +C -C -Ctrl"};

std::size_t count_of(const std::vector<std::string>& lines, std::string_view prefix) {
  std::size_t n = 0;
  for (const auto& l : lines) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

TEST(QuickCapture, AnEditControlAnswersBySnapshotWithoutClipboardOrKeys) {
  CaptureEnv env;
  testing::DataDirScope scope(&env.clock);
  core::reset_process_values_for_tests();
  auto app = apps::notepad(env.desk, "say hello now");
  env.desk.select(app.field, 4, 9);
  env.desk.set_clipboard_text("keep me");

  EXPECT_EQ(capture_selection_for_actions(env.services), "hello");
  EXPECT_TRUE(env.lines({JournalKind::kKeys, JournalKind::kClipboard}).empty());
  EXPECT_EQ(env.desk.clipboard_text(), "keep me");
  EXPECT_EQ(env.desk.text(app.field), "say hello now");  // never removed
  const auto snapshot = env.state.with([](core::AppState& s) { return s.focused_control; });
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->hwnd, app.control);
  EXPECT_EQ(snapshot->selected_text, "hello");
  EXPECT_EQ(scope.messages(), (std::vector<std::string>{"[capture] em-getsel 4..9 5ch"}));
  EXPECT_FALSE(actions_capture_active());  // the early return clears it too
}

// The clipboard road, one row per desktop: what the user had selected and on
// the clipboard, how the target misbehaves, and what the capture answers,
// sends and leaves behind.
TEST(QuickCapture, TheClipboardRoadCopiesOnceAndPutsTheUsersClipboardBack) {
  const ClipboardImage picture{1, 1, {1, 2, 3, 255}};
  struct Case {
    const char* name;
    bool browser = true;  // else a code editor (no render widget, no snapshot)
    std::string selected = "there";
    std::function<void(CaptureEnv&, const apps::Browser&)> arrange = [](CaptureEnv& env, const apps::Browser&) {
      env.desk.set_clipboard_text("keep me");
    };
    std::string result = "there";
    std::vector<std::string> keys{};
    std::optional<std::string> clipboard_after = "keep me";
    std::int64_t max_ms = 400;
    bool image_after = false;
  };
  const Case cases[] = {
      {.name = "the render widget answers WM_COPY: no key at all"},
      {.name = "the render widget ignores WM_COPY: exactly one Ctrl+C",
       .arrange =
           [](CaptureEnv& env, const apps::Browser& web) {
             env.desk.set_clipboard_text("keep me");
             env.desk.ignore_message(web.render_widget, wm::kCopy);
           },
       .keys = kOneCtrlC,
       .max_ms = 500},
      {.name = "the render widget never answers: each message costs its time-out, then Ctrl+C",
       .arrange =
           [](CaptureEnv& env, const apps::Browser& web) {
             env.desk.set_clipboard_text("keep me");
             env.desk.set_hung(web.render_widget, true);
           },
       .keys = kOneCtrlC,
       .max_ms = 1200},  // 300 (EM_GETSEL) + 500 (WM_COPY) + pauses + the late copy
      {.name = "no render widget: Ctrl+C at once", .browser = false, .keys = kOneCtrlC, .max_ms = 400},
      {.name = "nothing selected: empty after the poll, clipboard back",
       .selected = "",
       .result = "",
       .keys = kOneCtrlC,
       .max_ms = 1000},
      {.name = "an empty clipboard keeps the copied text",
       .arrange = [](CaptureEnv& env, const apps::Browser&) { env.desk.empty_clipboard(); },
       .clipboard_after = "there"},
      {.name = "a clipboard holding only a picture gets the picture back",
       .arrange = [picture](CaptureEnv& env, const apps::Browser&) { env.desk.set_clipboard_image(picture); },
       .clipboard_after = std::nullopt,
       .image_after = true},
      {.name = "a clipboard locked by another program: empty answer, no hang",
       .arrange =
           [](CaptureEnv& env, const apps::Browser&) {
             env.desk.set_clipboard_text("keep me");
             for (SimOp op : {SimOp::kClipboardRead, SimOp::kClipboardWrite, SimOp::kClipboardReadImage,
                              SimOp::kClipboardWriteImage}) {
               env.desk.inject(op, Fault::fail_always());
             }
           },
       .result = "",
       .keys = kOneCtrlC,
       .clipboard_after = "there",  // the browser's own copy still landed
       .max_ms = 1000},
      {.name = "the emptying fails and nothing is copied: empty, never the text the clipboard held",
       .selected = "",
       .arrange =
           [](CaptureEnv& env, const apps::Browser&) {
             // An earlier capture's text, left for the user.
             env.desk.set_clipboard_text("teh cat");
             env.desk.inject(SimOp::kClipboardWrite, Fault::fail_always());
           },
       .result = "",
       .keys = kOneCtrlC,
       .clipboard_after = "teh cat",
       .max_ms = 1000},
      {.name = "a clipboard held 250 ms at every read: slow but bounded",
       .arrange =
           [](CaptureEnv& env, const apps::Browser&) {
             env.desk.set_clipboard_text("keep me");
             env.desk.inject(SimOp::kClipboardRead, Fault::slow(250ms));
           },
       .max_ms = 1500},
      {.name = "Ctrl held by the user: released after the 2 s wait, then the copy",
       .arrange =
           [](CaptureEnv& env, const apps::Browser&) {
             env.desk.set_clipboard_text("keep me");
             env.desk.user_press(vk::kControl);
           },
       .keys = {"keys -Ctrl"},
       .max_ms = 2400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureEnv env;
    core::reset_process_values_for_tests();
    apps::Browser web;
    platform::sim::FieldId field;
    if (c.browser) {
      web = apps::browser(env.desk, "Thread - Google Chrome", "page", "hello " + c.selected);
      field = web.input;
    } else {
      field = apps::code_editor(env.desk, "hello " + c.selected).field;
    }
    env.desk.select(field, 6, 6 + c.selected.size());
    c.arrange(env, web);
    const std::string before = env.desk.text(field);

    EXPECT_EQ(capture_selection_for_actions(env.services), c.result);
    EXPECT_EQ(env.lines({JournalKind::kKeys}), c.keys);
    EXPECT_EQ(env.desk.clipboard_text(), c.clipboard_after);
    EXPECT_EQ(env.desk.clipboard_image().has_value(), c.image_after);
    EXPECT_EQ(env.desk.text(field), before);  // copied, never cut
    EXPECT_LE(env.now_ms(), c.max_ms) << env.desk.journal().dump();
    const auto messages = env.lines({JournalKind::kMessage});
    EXPECT_EQ(count_of(messages, "msg WM_COPY"), c.browser ? 1u : 0u);
    EXPECT_FALSE(env.state.with([](core::AppState& s) { return s.clipboard_monitor_paused; }));
    EXPECT_FALSE(actions_capture_active());
  }
}

TEST(QuickCapture, BringsTheTargetBackWhenThePopUpTookTheForeground) {
  CaptureEnv env;
  testing::DataDirScope scope(&env.clock);
  apps::Browser web = apps::browser(env.desk, "Thread - Google Chrome", "page", "hello there");
  env.desk.select(web.input, 6, 11);
  env.own = apps::own_windows(env.desk);
  env.state.with([&](core::AppState& s) { s.delivery_target_window = web.window; });
  env.desk.bring_to_front(env.own.labels.at("actions"));

  EXPECT_EQ(capture_selection_for_actions(env.services), "there");
  EXPECT_EQ(env.desk.windows().foreground_window(), web.window);
  EXPECT_EQ(env.lines({JournalKind::kKeys}), std::vector<std::string>{});
  // 30 + 50 settle, 200 refocus, 120 for WM_COPY, one 40 ms poll.
  EXPECT_EQ(env.now_ms(), 440);
  EXPECT_EQ(scope.messages(), (std::vector<std::string>{"[capture] actions-clipboard 5ch"}));
}

// Opened from the launcher's row, with the launcher still in front as it
// closes: the opening remembers the application the launcher was opened over
// (the foreground tracker's last window), and the capture reads that one,
// by its control's messages or through the clipboard, never the launcher.
TEST(QuickCapture, OpenedFromTheLauncherItReadsTheApplicationTheLauncherCovered) {
  struct Case {
    const char* name;
    bool edit_control;  // else a browser: the clipboard road
    std::string want;
  } const cases[] = {
      {"an edit control answers by messages", true, "teh cat"},
      {"a browser: brought back to the front, then its copy", false, "teh cat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureEnv env;
    testing::DataDirScope scope(&env.clock);
    core::reset_process_values_for_tests();
    WindowHandle app = platform::kNoWindow;
    if (c.edit_control) {
      const auto editor = apps::notepad(env.desk, "Intro. teh cat");
      env.desk.select(editor.field, 7, 14);
      app = editor.window;
    } else {
      const apps::Browser web = apps::browser(env.desk, "Intro - Google Chrome", "page", "Intro. teh cat");
      env.desk.select(web.input, 7, 14);
      app = web.window;
    }
    // The foreground tracker saw it before the launcher came in front.
    env.state.with([app](core::AppState& s) { s.last_foreground_window = app; });
    env.own = apps::own_windows(env.desk);
    env.desk.bring_to_front(env.own.labels.at("palette"));

    remember_foreground_app(env.services);
    EXPECT_EQ(env.state.with([](core::AppState& s) { return s.delivery_target_window; }), app);
    EXPECT_EQ(capture_selection_for_actions(env.services), c.want);
  }
}

TEST(QuickCapture, TheRunningCountStaysUpUntilTheLastOverlappingCaptureEnds) {
  CaptureEnv env;
  core::reset_process_values_for_tests();
  apps::Browser web = apps::browser(env.desk, "Thread - Google Chrome", "page", "hello there");
  env.desk.select(web.input, 6, 11);

  // Another flow holds the input lock: the capture waits on the clipboard road.
  InputLock::Guard other = env.input_lock.acquire();
  std::atomic<bool> done{false};
  env.threads.spawn("actions-capture", [&] {
    (void)capture_selection_for_actions(env.services);
    done = true;
  });
  env.clock.advance(100ms);
  EXPECT_TRUE(actions_capture_active());
  {
    const ActionsCaptureScope second;
    EXPECT_EQ(core::process_flags().actions_capture_active.load(), 2u);
  }
  EXPECT_TRUE(actions_capture_active());  // the second one ending does not clear the first
  EXPECT_TRUE(env.lines({JournalKind::kClipboard}).empty());
  other.release();
  ASSERT_TRUE(env.threads.wait_all_ended());
  EXPECT_TRUE(done.load());
  EXPECT_FALSE(actions_capture_active());
}

TEST(ContextCapture, StoresTheTextWithASnapshotOnlyForASelection) {
  CaptureEnv env;
  testing::DataDirScope scope(&env.clock);
  auto app = apps::notepad(env.desk, "say hello now");
  env.desk.select(app.field, 4, 9);

  capture_context_selection(env.services, "hello", true, "\"hello\"");
  auto st = env.state.with([](core::AppState& s) { return s; });
  EXPECT_EQ(st.context_text, "hello");
  EXPECT_TRUE(st.context_is_selection);
  EXPECT_EQ(st.context_label, "\"hello\"");
  ASSERT_TRUE(st.focused_control.has_value());
  EXPECT_EQ(st.focused_control->selected_text, "hello");
  EXPECT_EQ(scope.messages(), (std::vector<std::string>{"[capture] palette-win32sel 4..9 5ch"}));

  // Without the flag any earlier snapshot goes, and nothing is read.
  env.desk.journal().clear();
  capture_context_selection(env.services, "whole page", false, "Page");
  st = env.state.with([](core::AppState& s) { return s; });
  EXPECT_EQ(st.context_text, "whole page");
  EXPECT_FALSE(st.context_is_selection);
  EXPECT_FALSE(st.focused_control.has_value());
  EXPECT_TRUE(env.lines({JournalKind::kMessage}).empty());

  // A selection the control cannot give (a render widget) also leaves none.
  env.state.with([&](core::AppState& s) { s.focused_control = core::FocusedControl{"x", u"x", app.control, 0, 1}; });
  apps::Browser web = apps::browser(env.desk, "Thread - Google Chrome", "page", "hello there");
  env.desk.select(web.input, 6, 11);
  capture_context_selection(env.services, "there", true, "\"there\"");
  EXPECT_FALSE(env.state.with([](core::AppState& s) { return s.focused_control.has_value(); }));
  EXPECT_EQ(scope.messages().size(), 1u);
}

}  // namespace
}  // namespace twk::capture
