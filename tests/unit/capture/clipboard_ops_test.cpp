// The one-step clipboard and keystroke operations and the voice hand-off on
// the simulated desktop.
#include "capture/clipboard_ops.h"

#include <gtest/gtest.h>

#include "capture/voice_handoff.h"
#include "unit/capture/delivery_env.h"

namespace twk::capture {
namespace {

using namespace std::chrono_literals;
namespace apps = platform::sim::apps;
using platform::sim::Fault;
using platform::sim::JournalKind;
using platform::sim::SimOp;

TEST(TypeText, OneUnicodePairPerUtf16UnitAndAPausePerCharacter) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  } const cases[] = {
      {"accented letter", "\u00e9", {"keys +U+00E9 -U+00E9", "sleep 5ms"}},
      {"emoji outside the BMP: its two surrogates",
       "\U0001F600",
       {"keys +U+D83D -U+D83D", "keys +U+DE00 -U+DE00", "sleep 5ms"}},
      {"NUL is not typed",
       std::string("a\0b", 3),
       {"keys +U+0061 -U+0061", "sleep 5ms", "keys +U+0062 -U+0062", "sleep 5ms"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeliveryRig rig;
    apps::notepad(rig.desk, "");
    rig.desk.journal().clear();
    type_text(rig.services, c.text);
    EXPECT_EQ(rig.lines({JournalKind::kKeys, JournalKind::kSleep}), c.lines);
  }
}

TEST(WmPaste, GoesToTheRenderWidgetOfABrowserElseTheWindow) {
  {
    DeliveryRig rig;
    auto web = apps::browser(rig.desk);
    rig.desk.journal().clear();
    wm_paste_to_target(rig.services);
    EXPECT_TRUE(rig.desk.journal().contains("msg WM_PASTE " + platform::sim::handle_text(web.render_widget)));
  }
  {
    DeliveryRig rig;
    auto pad = apps::notepad(rig.desk, "");
    rig.desk.journal().clear();
    wm_paste_to_target(rig.services);
    EXPECT_TRUE(rig.desk.journal().contains("msg WM_PASTE " + platform::sim::handle_text(pad.window)));
  }
}

TEST(CopySelection, CopiesAndGivesTheUserTheirClipboardBack) {
  struct Case {
    const char* name;
    std::optional<std::pair<std::size_t, std::size_t>> selection;
    bool allow_select_all;
    bool image_on_clipboard;
    CopiedSelection copied;
    bool writes_refused = false;  // another program holds the clipboard: the emptying fails
  } const cases[] = {
      {"selection copied", std::make_pair(std::size_t{6}, std::size_t{9}), false, false, {"sel", false}},
      {"nothing selected, no select-all", std::nullopt, false, false, {"", false}},
      {"nothing selected, select-all allowed", std::nullopt, true, false, {"whole sel text", true}},
      {"the user's picture survives too", std::make_pair(std::size_t{6}, std::size_t{9}), false, true, {"sel", false}},
      {"nothing copied over a clipboard that refused the emptying: never the user's old text",
       std::nullopt,
       false,
       false,
       {"", false},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeliveryRig rig;
    auto app = apps::notepad(rig.desk, "whole sel text");
    if (c.selection) rig.desk.select(app.field, c.selection->first, c.selection->second);
    const platform::ClipboardImage picture{1, 1, {9, 9, 9, 255}};
    if (c.image_on_clipboard) {
      rig.desk.set_clipboard_image(picture);
    } else {
      rig.desk.set_clipboard_text("keep me");
    }
    if (c.writes_refused) rig.desk.inject(SimOp::kClipboardWrite, Fault::fail_always());
    rig.state.with([&](core::AppState& st) { st.last_foreground_window = app.window; });
    EXPECT_EQ(copy_selection_from_foreground(rig.services, c.allow_select_all), c.copied);
    if (c.image_on_clipboard) {
      EXPECT_EQ(rig.desk.clipboard_image(), picture);
    } else {
      EXPECT_EQ(rig.desk.clipboard_text(), "keep me");
    }
    EXPECT_FALSE(rig.state.with([](core::AppState& st) { return st.clipboard_monitor_paused; }));
  }
}

// The application the person left is brought back only from behind one of
// our own windows. Another application in front is where the person is now,
// though the foreground tracker may still name the one before (it sees a
// switch a moment after it happened): its selection is the one copied.
TEST(CopySelection, BringsTheLastApplicationBackOnlyFromBehindOurOwnWindows) {
  struct Case {
    const char* name;
    bool ours_in_front;
    std::string copied;
  } const cases[] = {
      {"another application in front, the tracker not there yet", false, "here"},
      {"one of our own windows in front", true, "left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeliveryRig rig;
    rig.own = apps::own_windows(rig.desk, {"main"});
    auto left = apps::notepad(rig.desk, "left behind");
    rig.desk.select(left.field, 0, 4);
    rig.state.with([&](core::AppState& st) { st.last_foreground_window = left.window; });
    auto now = apps::notepad(rig.desk, "here I am");
    rig.desk.select(now.field, 0, 4);
    if (c.ours_in_front) rig.desk.bring_to_front(rig.own.main());
    EXPECT_EQ(copy_selection_from_foreground(rig.services, false).text, c.copied);
    EXPECT_EQ(rig.desk.windows().foreground_window(), c.ours_in_front ? left.window : now.window);
  }
}

TEST(CopySelection, WithoutAnInputSimulatorAnswersTheClearedClipboard) {
  DeliveryRig rig;
  auto app = apps::notepad(rig.desk, "abc");
  rig.desk.select(app.field, 0, 3);
  rig.desk.set_clipboard_text("keep me");
  rig.desk.inject(SimOp::kSimulatorCreate, Fault::fail_always());
  EXPECT_EQ(copy_selection_from_foreground(rig.services, true), (CopiedSelection{"", true}));
  EXPECT_FALSE(rig.desk.journal().contains("keys "));
  EXPECT_EQ(rig.desk.clipboard_text(), "keep me");
}

TEST(VoiceHandoff, OnlyTheExactModePasteIsDictation) {
  struct Case {
    std::string mode;
    bool dictation;
  } const cases[] = {{"paste", true}, {"Paste", false}, {"paste ", false}, {"", false}, {"fix", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.mode + "]");
    DeliveryRig rig;
    std::mutex m;
    std::vector<std::string> calls;
    rig.env.hooks.voice_dictation_paste = [&](const std::string& t) {
      std::lock_guard g(m);
      calls.push_back("dictate " + t);
    };
    rig.env.hooks.voice_input_process = [&](const std::string& t, const std::string& mode) {
      std::lock_guard g(m);
      calls.push_back("process " + t + " [" + mode + "]");
    };
    dispatch_voice_transcript(rig.env, "hello", c.mode);
    ASSERT_TRUE(rig.threads.wait_all_ended());
    EXPECT_EQ(calls, std::vector<std::string>{c.dictation ? "dictate hello" : "process hello [" + c.mode + "]"});
  }
}

}  // namespace
}  // namespace twk::capture
