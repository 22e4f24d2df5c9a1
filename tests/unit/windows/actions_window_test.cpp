// The quick-actions pop-up: its placement (a pure table, then the monitors of
// the simulated desktop with mixed scales and negative origins), the size
// caps, the one-shot centre request, the opening flag under two openings at
// once, the capture state each opening leaves, and the failures of a build.
#include "windows/actions_window.h"

#include <algorithm>
#include <filesystem>

#include "core/commands/dispatcher.h"
#include "platform/future.h"
#include "platform/sim/fixture_apps.h"
#include "platform/worker_pool.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "unit/windows/windows_fixture.h"
#include "windows/window_geometry.h"

namespace twk::windows {
namespace {

using platform::MonitorInfo;
using platform::Rect;
using testing::kPrimary;
using testing::kRight150;
namespace sim = platform::sim;

const MonitorInfo kLeftOfPrimary{Rect::from_size(-1920, 0, 1920, 1080), Rect::from_size(-1920, 0, 1920, 1040), 1.0,
                                 false};
// Above the primary at 125 %: logical (0, -1152, 2048, 1152).
const MonitorInfo kAbovePrimary125{Rect::from_size(0, -1440, 2560, 1440), Rect::from_size(0, -1440, 2560, 1400), 1.25,
                                   false};

void expect_placement(const ActionsPlacement& got, const ActionsPlacement& want) {
  EXPECT_NEAR(got.x, want.x, 1e-9);
  EXPECT_NEAR(got.y, want.y, 1e-9);
  EXPECT_NEAR(got.width, want.width, 1e-9);
  EXPECT_NEAR(got.height, want.height, 1e-9);
}

TEST(ActionsPlacement, NextToThePointerInsideTheMonitorWithTheSizeCaps) {
  const LogicalRect full_hd{0, 0, 1920, 1080};
  struct Case {
    const char* what;
    ActionsPlacementInput in;
    ActionsPlacement want;
  } const cases[] = {
      {"right of and below the pointer",
       {full_hd, {}, 1.0, false, host::LogicalPosition{500, 300}},
       {528, 310, 400, 640}},
      {"near the right edge: left of the pointer, pushed up from the bottom",
       {full_hd, {}, 1.0, false, host::LogicalPosition{1700, 900}},
       {1272, 432, 400, 640}},
      {"exactly at the right bound stays right",
       {full_hd, {}, 1.0, false, host::LogicalPosition{1484, 0}},
       {1512, 10, 400, 640}},
      {"one pixel further flips left", {full_hd, {}, 1.0, false, host::LogicalPosition{1485, 0}}, {1057, 10, 400, 640}},
      {"pointer in the top-left corner keeps 8 pixels",
       {full_hd, {}, 1.0, false, host::LogicalPosition{-50, -50}},
       {8, 8, 400, 640}},
      {"centre request", {full_hd, {}, 1.0, true, host::LogicalPosition{500, 300}}, {760, 220, 400, 640}},
      {"no pointer centres", {full_hd, {}, 1.0, false, std::nullopt}, {760, 220, 400, 640}},
      {"text scale 1.25 grows the default size", {full_hd, {}, 1.25, true, std::nullopt}, {710, 140, 500, 800}},
      {"saved 1000 x 1000 on 1280 x 720: height capped at 96 %",
       {{0, 0, 1280, 720}, host::LogicalSize{1000, 1000}, 1.0, true, std::nullopt},
       {140, 14.4, 1000, 691.2}},
      {"saved width capped at 92 %",
       {{0, 0, 1280, 720}, host::LogicalSize{1250, 500}, 1.0, true, std::nullopt},
       {(1280 - 1177.6) / 2, 110, 1177.6, 500}},
      {"a monitor left of the primary (negative origin)",
       {{-1920, 0, 1920, 1080}, {}, 1.0, false, host::LogicalPosition{-300, 500}},
       {-728, 432, 400, 640}},
      {"a 125 % monitor above: the pointer clamped into it",
       {{0, -1152, 2048, 1152}, {}, 1.0, false, host::LogicalPosition{100, -1100}},
       {128, -1090, 400, 640}},
      {"a pointer on another monitor: kept inside the target monitor",
       {full_hd, {}, 1.0, false, host::LogicalPosition{2500, 700}},
       {1512, 432, 400, 640}},
      {"a monitor too narrow for the margins: the bounds swap",
       {{0, 0, 150, 1080}, {}, 1.0, false, host::LogicalPosition{100, 100}},
       {4, 110, 138, 640}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_placement(place_actions_window(c.in), c.want);
  }
}

class ActionsWindowTest : public testing::WindowsFixture {
 protected:
  ActionsWindowTest() {
    ActionsWindowHooks& h = popup_.hooks();
    h.remember_foreground_app = [this] {
      ++remembered_;
      if (hold_remember_) {
        entered_.set(true);
        (void)release_.future().get();
      }
    };
    h.target_app_name = [] { return std::string("Notepad"); };
    h.start_capture = [this] { ++captures_; };
    h.report_paste_failed = [this](const std::string& result, std::uint64_t) {
      std::lock_guard g(m_);
      reported_.push_back(result);
    };
  }

  int builds() {
    const auto journal = driver_.journal();
    return static_cast<int>(std::count(journal.begin(), journal.end(), "build actions"));
  }
  std::optional<host::WindowState> window() { return model_.state(kActionsLabel); }
  // The outer position and inner size in logical pixels of the window's own scale.
  ActionsPlacement placed() {
    auto s = window();
    EXPECT_TRUE(s.has_value());
    if (!s) return {};
    const double f = s->scale_factor;
    return {s->outer_position.x / f, s->outer_position.y / f, s->inner_size.width / f, s->inner_size.height / f};
  }
  std::vector<core::RecordingEventSink::Emitted> emitted(std::string_view name) {
    std::vector<core::RecordingEventSink::Emitted> out;
    for (auto& e : events_.emitted()) {
      if (e.event == name) out.push_back(e);
    }
    return out;
  }
  core::AppState snapshot() {
    return state_.with([](core::AppState& s) { return s; });
  }
  sim::SimApp notepad_at(Rect rect) {
    sim::AppSpec spec;
    spec.exe_path = "C:\\Windows\\notepad.exe";
    spec.window_class = "Notepad";
    spec.title = "notes";
    spec.rect = rect;
    spec.control = sim::ControlKind::kPlain;
    return sim_.desk.launch(spec);
  }

  ActionsWindow popup_{env_};
  std::atomic<int> remembered_{0};
  std::atomic<int> captures_{0};
  bool hold_remember_ = false;
  platform::Promise<bool> entered_{sim_.clock};
  platform::Promise<bool> release_{sim_.clock};
  std::mutex m_;
  std::vector<std::string> reported_;
};

// The pointer's own monitor scale turns it into logical pixels; the window
// lands on the monitor of the delivery target.
TEST_F(ActionsWindowTest, PlacedOnTheTargetsMonitorFromThePointerOnEveryLayout) {
  struct Case {
    const char* what;
    std::vector<MonitorInfo> monitors;
    Rect target;             // the delivery target's rectangle (physical)
    platform::Point cursor;  // physical
    ActionsPlacement want;
  } const cases[] = {
      {"one monitor", {kPrimary}, Rect::from_size(100, 100, 800, 600), {500, 300}, {528, 310, 400, 640}},
      {"150 % monitor on the right: the pointer over its scale",
       {kPrimary, kRight150},
       Rect::from_size(2000, 100, 900, 700),
       {2400, 300},
       {1600 + 28, 210, 400, 640}},
      {"pointer on the 150 % monitor, target on the primary: kept inside the primary",
       {kPrimary, kRight150},
       Rect::from_size(100, 100, 800, 600),
       {2400, 300},
       {1172, 210, 400, 640}},
      {"negative origin on the left",
       {kPrimary, kLeftOfPrimary},
       Rect::from_size(-1800, 100, 800, 600),
       {-1000, 900},
       {-972, 432, 400, 640}},
      {"125 % above with negative origin",
       {kPrimary, kAbovePrimary125},
       Rect::from_size(100, -1300, 800, 600),
       {250, -1375},
       {228, -1090, 400, 640}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim_.desk.set_monitors(c.monitors);
    auto target = notepad_at(c.target);
    state_.with([&](core::AppState& s) { s.delivery_target_window = target.window; });
    sim_.desk.set_cursor(c.cursor);
    ASSERT_TRUE(popup_.show_actions_window("some text", false));
    const ActionsPlacement got = placed();
    EXPECT_NEAR(got.x, c.want.x, 1);
    EXPECT_NEAR(got.y, c.want.y, 1);
    EXPECT_NEAR(got.width, c.want.width, 1);
    EXPECT_NEAR(got.height, c.want.height, 1);
  }
}

TEST_F(ActionsWindowTest, TheCentreRequestIsTakenByOneBuildOnly) {
  sim_.desk.set_monitors({kPrimary});
  sim_.desk.set_cursor({500, 300});
  core::process_flags().actions_center_next.store(true);
  ASSERT_TRUE(popup_.show_actions_popup_for_text("recognised text"));
  expect_placement(placed(), {760, 220, 400, 640});
  EXPECT_FALSE(core::process_flags().actions_center_next.load());
  ASSERT_TRUE(popup_.show_actions_popup_for_text("next"));
  expect_placement(placed(), {528, 310, 400, 640});
  EXPECT_EQ(builds(), 2) << "built anew on every opening";
}

TEST_F(ActionsWindowTest, TheSavedSizeIsUsedAndCapped) {
  sim_.desk.set_monitors({MonitorInfo{Rect::from_size(0, 0, 1280, 720), Rect::from_size(0, 0, 1280, 680), 1.0, true}});
  std::filesystem::create_directories(data_.data_dir());
  twk::testing::write_all(data_.data_dir() / std::string(kActionsSizeFile),
                          R"({"height":1000.0,"layout":4,"text_scale":1.0,"width":1000.0})");
  core::process_flags().actions_center_next.store(true);
  ASSERT_TRUE(popup_.show_actions_window("text", false));
  const ActionsPlacement got = placed();
  EXPECT_NEAR(got.width, 1000, 1);
  EXPECT_NEAR(got.height, 691.2, 1);
  EXPECT_NEAR(got.x, 140, 1);
  EXPECT_NEAR(got.y, 14.4, 1);
}

TEST_F(ActionsWindowTest, OpeningToCaptureLeavesTheFocusWithTheApplication) {
  sim_.desk.set_monitors({kPrimary});
  ASSERT_TRUE(popup_.show_actions_popup_and_capture());
  auto s = window();
  ASSERT_TRUE(s);
  EXPECT_NE(ex_style(s->handle) & platform::ex_style::kNoActivate, 0u);
  // Focused once the capture ended: a window a person types in, whose
  // page may load in the window kept ready meanwhile.
  EXPECT_FALSE(s->focus_on_show);
  EXPECT_TRUE(s->focused_later);
  EXPECT_EQ(remembered_.load(), 1);
  EXPECT_EQ(captures_.load(), 1);
  EXPECT_EQ(emitted("actions-capture-start").size(), 1u);
  EXPECT_TRUE(emitted("actions-context").empty()) << "the capture emits it when it ends";
  const auto st = snapshot();
  EXPECT_EQ(st.actions_text, "");
  EXPECT_TRUE(st.actions_capture_in_progress);
  EXPECT_FALSE(st.actions_capture_done);
  EXPECT_FALSE(core::process_flags().actions_popup_opening.load());
  // The delayed show makes it visible without taking the focus.
  sim_.clock.sleep_for(kActionsShowDelay + platform::Millis(10));
  s = window();
  EXPECT_TRUE(s->visible);
  EXPECT_FALSE(s->focused);
}

// On a busy machine the capture can end before the delayed show: the
// focus it asks for then comes with the show (a hidden window takes none),
// and the next opening starts without it.
TEST_F(ActionsWindowTest, ACaptureEndedBeforeTheShowHasTheFocusGivenAtTheShow) {
  sim_.desk.set_monitors({kPrimary});
  ASSERT_TRUE(popup_.show_actions_popup_and_capture());
  popup_.focus_after_capture();
  auto s = window();
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->visible);
  // The show's own thread ends once it has shown (and maybe focused) it.
  const auto shown = [&] {
    sim_.clock.sleep_for(kActionsShowDelay + platform::Millis(10));
    EXPECT_TRUE(twk::testing::wait_for([&] { return sim_.threads.alive("delayed-show") == 0; }));
    return window();
  };
  s = shown();
  ASSERT_TRUE(s && s->visible);
  EXPECT_TRUE(s->focused) << "shown without the focus its capture asked for";
  EXPECT_EQ(ex_style(s->handle) & platform::ex_style::kNoActivate, 0u);

  ASSERT_TRUE(model_.close(kActionsLabel));
  ASSERT_TRUE(popup_.show_actions_popup_and_capture());
  s = shown();
  ASSERT_TRUE(s && s->visible);
  EXPECT_FALSE(s->focused) << "the last opening's ask carried over";
}

TEST_F(ActionsWindowTest, OpeningForATextFillsTheStateAndTellsThePage) {
  struct Case {
    const char* what;
    std::string text;
    bool in_progress, done, context;
  } const cases[] = {
      {"a text", "Hello there", false, true, true},
      {"white space only: focusable, waiting, no capture and no context", " \n\t ", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events_.clear();
    captures_ = 0;
    state_.with([](core::AppState& s) {
      s.app_context = core::AppContext{"C:\\Apps\\slack.exe", "general", core::AppCategory::kMessaging};
    });
    ASSERT_TRUE(popup_.show_actions_popup_for_text(c.text));
    auto s = window();
    ASSERT_TRUE(s);
    EXPECT_EQ(ex_style(s->handle) & platform::ex_style::kNoActivate, 0u);
    const auto st = snapshot();
    EXPECT_EQ(st.actions_text, c.text);
    EXPECT_EQ(st.actions_capture_in_progress, c.in_progress);
    EXPECT_EQ(st.actions_capture_done, c.done);
    EXPECT_EQ(st.target_category, core::AppCategory::kMessaging);
    EXPECT_EQ(captures_.load(), 0);
    const auto context = emitted("actions-context");
    ASSERT_EQ(context.size(), c.context ? 1u : 0u);
    if (c.context) {
      EXPECT_EQ(context[0].payload.dump(), R"({"app":"Notepad","text":"Hello there","textScale":1.0})");
    }
  }
}

TEST_F(ActionsWindowTest, TheDictationTargetBecomesTheDeliveryTarget) {
  auto target = notepad_at(Rect::from_size(100, 100, 800, 600));
  state_.with([&](core::AppState& s) { s.voice_target_window = target.window; });
  ASSERT_TRUE(popup_.show_actions_popup_for_text("spoken words"));
  EXPECT_EQ(snapshot().delivery_target_window, target.window);
}

// Two openings at once: the second finds the first under way. A capture
// opening is dropped quietly; an opening with a text says it is busy and
// drops its centre request, so the text is never lost without a word.
TEST_F(ActionsWindowTest, ConcurrentOpeningsBuildOneWindowAndCaptureOnce) {
  hold_remember_ = true;
  std::atomic<int> first{0};  // 1: succeeded, 2: failed
  sim_.threads.spawn("first-opening", [&] { first = popup_.show_actions_popup_and_capture() ? 1 : 2; });
  ASSERT_TRUE(entered_.future().get().ok());

  EXPECT_TRUE(popup_.show_actions_popup_and_capture()) << "a second shortcut press is dropped";
  core::process_flags().actions_center_next.store(true);
  const Status for_text = popup_.show_actions_popup_for_text("recognised");
  ASSERT_FALSE(for_text);
  EXPECT_EQ(for_text.error(), "Tarnwick is still finishing the last action. Give it a moment, then try again.");
  EXPECT_FALSE(core::process_flags().actions_center_next.load());

  release_.set(true);
  while (first.load() == 0) sim_.clock.sleep_for(platform::Millis(5));
  EXPECT_EQ(first.load(), 1);
  EXPECT_EQ(builds(), 1);
  EXPECT_EQ(captures_.load(), 1);
  EXPECT_EQ(remembered_.load(), 1);
  EXPECT_EQ(emitted("actions-capture-start").size(), 1u);
  EXPECT_EQ(snapshot().actions_text, "") << "the busy text did not reach the state";
  EXPECT_FALSE(core::process_flags().actions_popup_opening.load());
}

TEST_F(ActionsWindowTest, AFailedBuildAnswersItsErrorAndClearsTheFlag) {
  // The last opening's capture, done: nothing of it may pass for this one's.
  state_.with([](core::AppState& s) {
    s.actions_text = "teh cat";
    s.actions_capture_done = true;
  });
  model_.inject_fault("build", {"no more windows", -1, std::string(kActionsLabel)});
  const Status capture = popup_.show_actions_popup_and_capture();
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error(), "Failed to create actions window: no more windows");
  EXPECT_EQ(captures_.load(), 0);
  EXPECT_FALSE(core::process_flags().actions_popup_opening.load());
  const auto st = snapshot();
  EXPECT_EQ(st.actions_text, "");
  EXPECT_FALSE(st.actions_capture_in_progress);

  const Status text = popup_.show_actions_popup_for_text("words");
  ASSERT_FALSE(text);
  EXPECT_FALSE(core::process_flags().actions_popup_opening.load());

  // The voice hand-off turns it into a toast after its pause.
  const auto start = now_ms();
  popup_.open_quick_actions_task("spoken");
  EXPECT_GE(now_ms() - start, kQuickActionsVoiceDelay.count());
  const auto toast = emitted("show-toast");
  ASSERT_EQ(toast.size(), 1u);
  EXPECT_EQ(
      toast[0].payload.dump(),
      R"({"message":"Failed to create actions window: no more windows","title":"Could not open Quick Actions","type":"error"})");

  // The failed-paste task reports the failed paste all the same.
  popup_.open_actions_window_task("source", "the result");
  std::lock_guard g(m_);
  EXPECT_EQ(reported_, std::vector<std::string>{"the result"});
}

TEST_F(ActionsWindowTest, AnOpeningClosesTheOtherQuickPopupsAndTheOldWindow) {
  build(plain_recipe("palette"));
  build(plain_recipe("clipboard"));
  ASSERT_TRUE(popup_.show_actions_popup_for_text("one"));
  const auto first = window()->handle;
  ASSERT_TRUE(popup_.show_actions_popup_for_text("two"));
  EXPECT_FALSE(model_.exists("palette"));
  EXPECT_FALSE(model_.exists("clipboard"));
  EXPECT_NE(window()->handle, first) << "a new window each time";
}

TEST_F(ActionsWindowTest, ThePageCommandsAnswerTheOpeningsResult) {
  core::commands::CommandTable table;
  register_actions_window_commands(table, popup_);
  platform::WorkerPool tasks(sim_.threads, "tasks", 1);
  platform::WorkerPool blocking(sim_.threads, "blocking", 1);
  core::commands::Dispatcher dispatcher(table, tasks, blocking);
  auto call = [&](const char* name, const Json& args) {
    platform::Promise<OrderedJson> promise(sim_.clock);
    auto future = promise.future();
    EXPECT_TRUE(dispatcher.invoke(name, args, [&](core::commands::Reply r) { promise.set(std::move(r)); }));
    return future.get();
  };
  auto shown = call("show_actions_popup_with_text", Json{{"text", "from the page"}});
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(*shown, OrderedJson(nullptr));
  EXPECT_EQ(snapshot().actions_text, "from the page");
  auto captured = call("show_actions_popup", Json::object());
  ASSERT_TRUE(captured) << captured.error();
  EXPECT_EQ(captures_.load(), 1);
  tasks.stop();
  blocking.stop();
}

}  // namespace
}  // namespace twk::windows
