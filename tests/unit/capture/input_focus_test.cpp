// Key batches, modifier release, focus helpers, own-window test, shortening
// and the clipboard-monitor pause, on the simulated desktop.
#include "capture/input_focus.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/keys.h"
#include "unit/capture/capture_env.h"

namespace twk::capture {
namespace {

using namespace std::chrono_literals;
namespace vk = platform::vk;
namespace apps = platform::sim::apps;
using platform::sim::JournalKind;
using platform::sim::SimApp;

TEST(ReleaseHeldModifiers, ReleasesCtrlShiftAltInOrderInOneBatch) {
  struct Case {
    std::vector<std::uint32_t> held;
    std::vector<std::string> keys;
  } const cases[] = {
      {{}, {}},
      {{vk::kMenu, vk::kControl}, {"keys -Ctrl -Alt"}},
      {{vk::kShift}, {"keys -Shift"}},
      {{vk::kLWin}, {}},  // the Windows keys stay down
      {{vk::kRMenu, vk::kLShift, vk::kLControl}, {"keys -Ctrl -Shift -Alt"}},
  };
  for (const Case& c : cases) {
    CaptureEnv env;
    for (std::uint32_t k : c.held) env.desk.user_press(k);
    release_held_modifiers(env.services);
    EXPECT_EQ(env.lines({JournalKind::kKeys}), c.keys);
    for (std::uint32_t k : {vk::kControl, vk::kShift, vk::kMenu}) EXPECT_FALSE(env.desk.key_down(k));
    EXPECT_EQ(env.now_ms(), 0);  // no pause
  }
}

TEST(SendCtrlChord, FourEventsWithLayoutScanCodesAndNothingElse) {
  CaptureEnv env;
  SimApp app = apps::notepad(env.desk, "abc");
  env.desk.user_press(vk::kShift);
  env.desk.set_clipboard_text("Z");
  send_ctrl_chord(env.services, static_cast<std::uint16_t>(vk::kA + 21));  // V
  EXPECT_EQ(env.lines({JournalKind::kKeys}), (std::vector<std::string>{"keys +Ctrl +V -V -Ctrl"}));
  EXPECT_TRUE(env.desk.key_down(vk::kShift));  // other modifiers untouched
  EXPECT_EQ(env.desk.text(app.field), "abcZ");
  const platform::KeyInput e = key_event(env.services, vk::kControl, true);
  EXPECT_EQ(e.scan, 0x1D);
  EXPECT_EQ(e.flags, platform::key_flag::kKeyUp);
  EXPECT_EQ(e.extra_info, 0u);
  send_key_press(env.services, vk::kDelete);
  EXPECT_EQ(env.lines({JournalKind::kKeys}).back(), "keys +Delete -Delete");
}

TEST(WaitModifiersReleased, PollsEvery15msForAtMostTwoSecondsThenWaits50ms) {
  struct Case {
    const char* name;
    std::uint32_t key;           // 0: a quiet keyboard
    std::int64_t release_after;  // -1: never
    std::int64_t elapsed;
  } const cases[] = {
      {"quiet keyboard", 0, -1, 50},
      {"a letter held for good", vk::kA + 16, -1, 2060},
      {"Ctrl released after 100 ms", vk::kControl, 100, 155},
      {"right Windows key released after 2000 ms", vk::kRWin, 2000, 2060},
      {"a digit is not waited for", vk::k0 + 5, -1, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureEnv env;
    if (c.key != 0) env.desk.user_press(c.key);
    if (c.release_after >= 0) env.desk.user_release_after(c.key, std::chrono::milliseconds(c.release_after));
    wait_modifiers_released(env.services);
    EXPECT_EQ(env.now_ms(), c.elapsed);
    const auto sleeps = env.lines({JournalKind::kSleep});
    ASSERT_FALSE(sleeps.empty());
    EXPECT_EQ(sleeps.back(), "sleep 50ms");
  }
}

TEST(FocusWindow, BringsALiveWindowToFrontOnly) {
  CaptureEnv env;
  SimApp a = apps::notepad(env.desk, "a");
  SimApp b = apps::notepad(env.desk, "b");
  SimApp gone = apps::notepad(env.desk, "c", false);
  env.desk.close_window(gone.window);
  env.desk.journal().clear();
  focus_window(env.services, platform::kNoWindow);
  focus_window(env.services, gone.window);
  EXPECT_TRUE(env.lines({JournalKind::kForeground}).empty());
  focus_window(env.services, a.window);
  EXPECT_EQ(env.desk.windows().foreground_window(), a.window);
  env.desk.set_refuse_foreground(b.window, true);
  focus_window(env.services, b.window);  // refused: the caller goes on
  EXPECT_EQ(env.desk.windows().foreground_window(), a.window);
  EXPECT_EQ(env.now_ms(), 0);
}

TEST(RefocusSourceWindow, ReturnsToTheLastForeignWindowOnlyFromOwnWindows) {
  enum class Front { kOwnMain, kOwnDialog, kForeign };
  struct Case {
    const char* name;
    Front front;
    bool remembered;
    bool remembered_closed;
    bool refocused;
  } const cases[] = {
      {"own main window in front", Front::kOwnMain, true, false, true},
      {"unlabelled own dialog in front", Front::kOwnDialog, true, false, true},
      {"a foreign window in front", Front::kForeign, true, false, false},
      {"nothing remembered", Front::kOwnMain, false, false, false},
      {"remembered window closed", Front::kOwnMain, true, true, false},
  };
  for (const Case& c : cases) {
    for (auto fn : {&refocus_source_window, &restore_focus_to_source}) {
      SCOPED_TRACE(c.name);
      CaptureEnv env;
      env.own = apps::own_windows(env.desk);
      SimApp source = apps::notepad(env.desk, "src", false);
      SimApp other = apps::notepad(env.desk, "other", false);
      if (c.remembered) env.state.with([&](core::AppState& s) { s.last_foreground_window = source.window; });
      if (c.remembered_closed) env.desk.close_window(source.window);
      const platform::WindowHandle front = c.front == Front::kOwnMain     ? env.own.main()
                                           : c.front == Front::kOwnDialog ? env.own.dialog
                                                                          : other.window;
      env.desk.bring_to_front(front);
      fn(env.services);
      EXPECT_EQ(env.desk.windows().foreground_window(), c.refocused ? source.window : front);
      EXPECT_EQ(env.now_ms(), 0);
    }
  }
}

TEST(RestoreSourceWindow, BringsBackTheVoiceTargetAndWaits200ms) {
  struct Case {
    const char* name;
    bool remembered;
    bool closed;
    std::int64_t elapsed;
    bool refocused;
  } const cases[] = {
      {"no voice target: at once", false, false, 0, false},
      {"voice target alive", true, false, 200, true},
      {"voice target closed: still waits", true, true, 200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureEnv env;
    SimApp target = apps::notepad(env.desk, "t", false);
    SimApp front = apps::notepad(env.desk, "f");
    if (c.remembered) env.state.with([&](core::AppState& s) { s.voice_target_window = target.window; });
    if (c.closed) env.desk.close_window(target.window);
    restore_source_window(env.services);
    EXPECT_EQ(env.now_ms(), c.elapsed);
    EXPECT_EQ(env.desk.windows().foreground_window(), c.refocused ? target.window : front.window);
  }
}

TEST(IsOwnProcessWindow, LabelsFirstThenTheProcessId) {
  CaptureEnv env;
  env.own = apps::own_windows(env.desk, {"main", "palette", "preview"});
  SimApp foreign = apps::notepad(env.desk, "");
  SimApp fake = apps::impostor(env.desk);
  EXPECT_FALSE(is_own_process_window(env.services, platform::kNoWindow));
  EXPECT_TRUE(is_own_process_window(env.services, env.own.main()));
  EXPECT_TRUE(is_own_process_window(env.services, env.own.labels.at("palette")));
  EXPECT_TRUE(is_own_process_window(env.services, env.own.dialog));  // by its process
  EXPECT_FALSE(is_own_process_window(env.services, foreign.window));
  EXPECT_FALSE(is_own_process_window(env.services, fake.window));  // the title does not count
  // A label that names a window counts even when its process differs.
  env.own.labels["typing"] = foreign.window;
  EXPECT_TRUE(is_own_process_window(env.services, foreign.window));
}

TEST(Truncation, CutsByBytesWithoutSplittingCharacters) {
  const std::string a78(78, 'a'), a77(77, 'a');
  struct Case {
    std::string in;
    std::string context;   // truncate_for_context
    std::string detected;  // truncate_detected_text
  } const cases[] = {
      {"  short  ", "short", "short"},
      {std::string(80, 'x'), std::string(80, 'x'), std::string(80, 'x')},
      {"\t" + std::string(80, 'x') + " \n", std::string(80, 'x'), std::string(80, 'x')},
      {std::string(81, 'a'), a78 + "...", a77 + "..."},
      {std::string(100, 'a'), a78 + "...", a77 + "..."},
      // 79 ASCII bytes and one two-byte character: cut after the 78th.
      {std::string(79, 'a') + "\xC3\xA9", a78 + "...", a77 + "..."},
      // A four-byte character starting at byte 77 (the 78th byte) stays whole.
      {a77 + "\xF0\x9F\x98\x80" + "tail", a77 + "\xF0\x9F\x98\x80...", a77 + "..."},
      // A two-byte character starting at byte 76 stays whole for both.
      {std::string(76, 'a') + "\xC3\xA9" + std::string(10, 'b'), std::string(76, 'a') + "\xC3\xA9...",
       std::string(76, 'a') + "\xC3\xA9..."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(truncate_for_context(c.in), c.context) << c.in;
    EXPECT_EQ(truncate_detected_text(TextContext::cursor_context(c.in)), c.detected) << c.in;
  }
  EXPECT_EQ(truncate_detected_text(TextContext::no_field()), std::nullopt);
}

TEST(ClipboardMonitorPause, SetsTheFlagAndTheFirstReleaseClearsIt) {
  CaptureEnv env;
  auto paused = [&] { return env.state.with([](core::AppState& s) { return s.clipboard_monitor_paused; }); };
  {
    ClipboardMonitorPause outer = pause_clipboard_monitor(env.services);
    EXPECT_TRUE(paused());
    {
      ClipboardMonitorPause inner = pause_clipboard_monitor(env.services);
      ClipboardMonitorPause moved = std::move(inner);
    }
    EXPECT_FALSE(paused());  // guards do not nest
    outer.release();
    env.state.with([](core::AppState& s) { s.clipboard_monitor_paused = true; });
  }
  EXPECT_TRUE(paused());  // a released guard does nothing more at its end
  try {
    // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the guard is never read; its end is the point
    ClipboardMonitorPause guard = pause_clipboard_monitor(env.services);
    throw std::runtime_error("capture failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(paused());
}

TEST(InputLock, FlowsTakeTurnsAndTheirKeysNeverInterleave) {
  CaptureEnv env;
  apps::notepad(env.desk, "");
  std::atomic<int> done{0};
  auto flow = [&](const char* letter_a, const char* letter_b) {
    InputLock::Guard phase = env.input_lock.acquire();
    env.desk.note(std::string("start ") + letter_a);
    send_key_press(env.services, vk::kBack);
    env.clock.sleep_for(30ms);
    env.desk.keyboard().send_input(testing::key_script(std::string("+") + letter_a + " -" + letter_a));
    env.clock.sleep_for(100ms);
    send_ctrl_chord(env.services, static_cast<std::uint16_t>(testing::key_by_name(letter_b)));
    phase.release();
    ++done;
  };
  env.threads.spawn("trigger-exec-1", [&] { flow("A", "V"); });
  env.clock.advance(10ms);
  env.threads.spawn("trigger-exec-2", [&] { flow("B", "V"); });
  while (done < 2) env.clock.advance(10ms);
  EXPECT_EQ(
      env.lines({JournalKind::kKeys, JournalKind::kNote}),
      (std::vector<std::string>{"note start A", "keys +Backspace -Backspace", "keys +A -A", "keys +Ctrl +V -V -Ctrl",
                                "note start B", "keys +Backspace -Backspace", "keys +B -B", "keys +Ctrl +V -V -Ctrl"}));
  for (const auto& e : env.desk.journal().entries()) {
    if (e.kind == JournalKind::kKeys && e.text == "keys +B -B") {
      EXPECT_EQ(e.thread, "trigger-exec-2");
      EXPECT_EQ(e.at, 160ms);  // after the first flow's 130 ms phase
    }
  }
  EXPECT_FALSE(env.input_lock.held());
}

}  // namespace
}  // namespace twk::capture
