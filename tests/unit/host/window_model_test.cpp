#include "host/window_model.h"

#include <gtest/gtest.h>

#include <mutex>

#include "host/build_config.h"
#include "host/headless_driver.h"
#include "host/host.h"
#include "platform/event_loop.h"
#include "platform/sim/fake_clock.h"
#include "platform/threads.h"
#include "support/recording_pages.h"

namespace twk::host {
namespace {

using namespace std::chrono_literals;

const Monitor kPrimary{"primary", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0};
const Monitor kRight150{"right", {1920, 0}, {2880, 1620}, {1920, 0}, {2880, 1560}, 1.5};

class WindowModelTest : public ::testing::Test {
 protected:
  WindowModelTest() : spawner_(clock_), loop_(clock_), driver_(loop_), model_(loop_, pages_, driver_) {
    // The test body takes part in simulated time: time moves only while it
    // waits too, never between two of its steps.
    clock_.attach();
    spawner_.spawn("event-loop", [this] { loop_.run(); });
    model_.set_monitor_source([this] {
      std::lock_guard g(monitors_m_);
      return monitors_;
    });
    model_.on_window_event([this](const WindowEvent& e, CloseRequest* close) {
      std::lock_guard g(events_m_);
      static const char* kNames[] = {"close-requested", "destroyed", "focused",      "blurred",
                                     "resized",         "moved",     "scale-changed"};
      events_.push_back(std::string(kNames[static_cast<int>(e.kind)]) + " " + e.label);
      if (close != nullptr && keep_.count(e.label)) close->prevent();
    });
  }
  ~WindowModelTest() override {
    loop_.quit(0);
    clock_.detach();
    spawner_.wait_all_ended();
  }

  static WindowRecipe recipe(const std::string& label, bool visible = true) {
    WindowRecipe r;
    r.label = label;
    r.page = label + ".html";
    r.inner_size = {400, 300};
    r.decorations = false;
    r.visible = visible;
    return r;
  }
  std::vector<std::string> take_events() {
    std::lock_guard g(events_m_);
    return std::exchange(events_, {});
  }

  platform::FakeClock clock_;
  platform::ThreadSpawner spawner_;
  platform::EventLoop loop_;
  testing::RecordingPages pages_;
  HeadlessDriver driver_;
  WindowModel model_;
  std::mutex monitors_m_;
  std::vector<Monitor> monitors_{kPrimary};
  std::mutex events_m_;
  std::vector<std::string> events_;
  std::set<std::string> keep_;
};

TEST_F(WindowModelTest, LabelsAreUniqueAndHandlesAreNeverReused) {
  auto a = model_.build(recipe("palette"));
  ASSERT_TRUE(a) << a.error();
  auto again = model_.build(recipe("palette"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "a window with label `palette` already exists");
  EXPECT_FALSE(model_.build(recipe("Bad Label")));
  EXPECT_FALSE(model_.build(recipe("")));

  ASSERT_TRUE(model_.close("palette"));
  EXPECT_FALSE(model_.exists("palette")) << "the label is free as soon as close returns";
  auto rebuilt = model_.build(recipe("palette"));
  ASSERT_TRUE(rebuilt);
  EXPECT_NE(*rebuilt, *a);
  EXPECT_NE(*rebuilt, platform::kNoWindow);
  EXPECT_EQ(model_.native_handle("palette").value(), *rebuilt);

  model_.inject_fault("build", {"Creation failed", 1, "voice"});
  auto failed = model_.build(recipe("voice"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Creation failed");
  EXPECT_TRUE(model_.build(recipe("voice")));
}

TEST_F(WindowModelTest, EachBuildGetsAFreshSecretInItsPageUrl) {
  WindowRecipe editor = recipe("action-editor");
  editor.page = "action-editor.html?mode=new";
  ASSERT_TRUE(model_.build(editor));
  EXPECT_EQ(model_.page_url("action-editor").value(),
            "http://127.0.0.1:5555/action-editor.html?mode=new#twk=action-editor-secret-1");
  ASSERT_TRUE(model_.close("action-editor"));
  EXPECT_EQ(pages_.revoked(), std::vector<std::string>{"action-editor"});
  ASSERT_TRUE(model_.build(editor));
  EXPECT_EQ(model_.page_url("action-editor").value(),
            "http://127.0.0.1:5555/action-editor.html?mode=new#twk=action-editor-secret-2");
  EXPECT_EQ(driver_.urls("action-editor").size(), 2u);
}

TEST_F(WindowModelTest, TheMainWindowStartsHiddenFramelessAndNoSmallerThanItsMinimum) {
  const BuildConfig config = load_build_config().value();
  ASSERT_TRUE(model_.build(main_window_recipe(config.main_window)));
  auto s = model_.state("main");
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->visible);
  EXPECT_FALSE(s->focused);
  EXPECT_FALSE(s->decorations);
  EXPECT_EQ(s->inner_size, (PhysicalSize{640, 600}));
  EXPECT_EQ(model_.outer_size("main").value(), s->inner_size);
  EXPECT_EQ(s->outer_position, (PhysicalPosition{640, 240})) << "centred on the screen";
  EXPECT_EQ(s->window_background, (Rgba{0x1b, 0x1c, 0x20, 255}));
  ASSERT_TRUE(model_.set_size("main", LogicalSize{300, 200}));
  EXPECT_EQ(model_.inner_size("main").value(), (PhysicalSize{560, 480}));
  EXPECT_EQ(driver_.journal(), (std::vector<std::string>{"build main", "change main"}));
}

// A window of its own place opens inside the work area of a monitor too
// small for it: made to fit, never below its minimum, and kept off the panel.
TEST_F(WindowModelTest, AWindowTooLargeForTheWorkAreaIsMadeToFitIt) {
  const BuildConfig config = load_build_config().value();
  struct Case {
    const char* what;
    Monitor monitor;
    PhysicalSize size;
    PhysicalPosition at;
  };
  const Case cases[] = {
      // 640x600 at 1.5 is 960x900: as tall as the screen, whose top 30 px
      // are a panel's.
      {"a panel on top", {"p", {0, 0}, {1440, 900}, {0, 30}, {1440, 870}, 1.5}, {960, 870}, {240, 30}},
      // Smaller than the minimum (560x480): the minimum, at the area's corner.
      {"a tiny screen", {"p", {0, 0}, {800, 600}, {0, 0}, {800, 560}, 1.0}, {640, 560}, {80, 0}},
      {"smaller than the minimum", {"p", {0, 0}, {500, 400}, {0, 0}, {500, 400}, 1.0}, {560, 480}, {0, 0}},
      // Room enough: centred on the monitor as ever.
      {"room enough", kPrimary, {640, 600}, {640, 240}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard g(monitors_m_);
      monitors_ = {c.monitor};
    }
    ASSERT_TRUE(model_.build(main_window_recipe(config.main_window)));
    auto s = model_.state("main");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->inner_size, c.size);
    EXPECT_EQ(s->outer_position, c.at);
    ASSERT_TRUE(model_.destroy("main"));
  }
}

TEST_F(WindowModelTest, LogicalGeometryFollowsTheScaleOfTheMonitor) {
  {
    std::lock_guard g(monitors_m_);
    monitors_ = {kPrimary, kRight150};
  }
  // 150 % monitor at device (1920, 0): its logical rectangle is (1280, 0, 1920, 1080).
  WindowRecipe r = recipe("voice");
  r.position = LogicalPosition{1380, 50};
  ASSERT_TRUE(model_.build(r));
  EXPECT_EQ(model_.scale_factor("voice").value(), 1.5);
  EXPECT_EQ(model_.outer_position("voice").value(), (PhysicalPosition{2070, 75}));
  EXPECT_EQ(model_.inner_size("voice").value(), (PhysicalSize{600, 450}));
  EXPECT_EQ(model_.current_monitor("voice").value()->name, "right");

  take_events();
  ASSERT_TRUE(model_.set_position("voice", PhysicalPosition{100, 100}));
  EXPECT_EQ(take_events(), (std::vector<std::string>{"moved voice", "scale-changed voice", "resized voice"}));
  EXPECT_EQ(model_.scale_factor("voice").value(), 1.0);
  EXPECT_EQ(model_.inner_size("voice").value(), (PhysicalSize{400, 300})) << "the logical size is kept";

  ASSERT_TRUE(model_.center("voice"));
  EXPECT_EQ(model_.outer_position("voice").value(), (PhysicalPosition{760, 390}));
  ASSERT_TRUE(model_.set_size("voice", PhysicalSize{500, 500}));
  EXPECT_EQ(model_.inner_size("voice").value(), (PhysicalSize{500, 500}));

  // Decorations add a frame around the inner area, which stays in place.
  const PhysicalPosition inner = model_.inner_position("voice").value();
  ASSERT_TRUE(model_.set_decorations("voice", true));
  EXPECT_EQ(model_.inner_position("voice").value(), inner);
  EXPECT_EQ(model_.outer_size("voice").value(), (PhysicalSize{516, 539}));

  ASSERT_TRUE(model_.set_position("voice", PhysicalPosition{-5000, -5000}));
  EXPECT_EQ(model_.current_monitor("voice").value(), std::nullopt);
  EXPECT_EQ(model_.monitor_from_point(2000, 10).value()->name, "right");
  EXPECT_EQ(model_.primary_monitor().value()->name, "primary");
  EXPECT_EQ(model_.available_monitors().value().size(), 2u);
}

TEST_F(WindowModelTest, FocusMovesBetweenWindowsWithItsEvents) {
  ASSERT_TRUE(model_.build(recipe("main")));
  ASSERT_TRUE(model_.build(recipe("palette")));
  EXPECT_FALSE(model_.is_focused("main").value());
  EXPECT_TRUE(model_.is_focused("palette").value());
  EXPECT_TRUE(model_.launcher_visible().load());
  EXPECT_EQ(take_events(), (std::vector<std::string>{"focused main", "blurred main", "focused palette"}));

  ASSERT_TRUE(model_.hide("palette"));
  EXPECT_FALSE(model_.launcher_visible().load());
  EXPECT_EQ(take_events(), std::vector<std::string>{"blurred palette"});
  ASSERT_TRUE(model_.set_focus("palette"));
  EXPECT_FALSE(model_.is_focused("palette").value()) << "a hidden window takes no focus";

  WindowRecipe quiet = recipe("typing");
  quiet.focused = false;  // shows without taking the focus
  ASSERT_TRUE(model_.build(quiet));
  EXPECT_TRUE(model_.is_visible("typing").value());
  EXPECT_FALSE(model_.is_focused("typing").value());
  ASSERT_TRUE(model_.show("palette"));
  EXPECT_TRUE(model_.launcher_visible().load());
  ASSERT_TRUE(model_.minimize("palette"));
  EXPECT_FALSE(model_.is_focused("palette").value());
  EXPECT_TRUE(model_.is_minimized("palette").value());
  ASSERT_TRUE(model_.close("palette"));
  EXPECT_FALSE(model_.launcher_visible().load());
}

TEST_F(WindowModelTest, CloseRequestedHandlersMayKeepTheWindow) {
  ASSERT_TRUE(model_.build(recipe("main")));
  ASSERT_TRUE(model_.build(recipe("actions")));
  keep_.insert("main");
  take_events();
  ASSERT_TRUE(model_.close("main"));
  EXPECT_TRUE(model_.exists("main"));
  ASSERT_TRUE(model_.close("actions"));
  EXPECT_FALSE(model_.exists("actions"));
  EXPECT_EQ(take_events(), (std::vector<std::string>{"close-requested main", "close-requested actions",
                                                     "blurred actions", "destroyed actions"}));
  ASSERT_TRUE(model_.destroy("main"));
  EXPECT_FALSE(model_.exists("main")) << "destroy asks nobody";
  EXPECT_EQ(take_events(), std::vector<std::string>{"destroyed main"});
  auto gone = model_.show("main");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "window not found: main");
}

// What happened on screen updates the model and fires its events, but is
// never sent back to the driver; what a handler does about it is.
TEST_F(WindowModelTest, ScreenReportsFireTheEventsWithoutGoingBackToTheDriver) {
  ASSERT_TRUE(model_.build(recipe("main")));
  ASSERT_TRUE(model_.build(recipe("palette")));
  ASSERT_TRUE(model_.build(recipe("typing", false)));
  take_events();
  driver_.clear_journal();

  ASSERT_TRUE(model_.screen_focus("main", true));
  EXPECT_EQ(take_events(), (std::vector<std::string>{"blurred palette", "focused main"}));
  ASSERT_TRUE(model_.screen_focus("main", true));
  ASSERT_TRUE(model_.screen_focus("typing", true));  // hidden since: a late report
  EXPECT_EQ(take_events(), std::vector<std::string>{});
  EXPECT_FALSE(model_.is_focused("typing").value());
  ASSERT_TRUE(model_.screen_focus("main", false));
  EXPECT_EQ(take_events(), std::vector<std::string>{"blurred main"});

  ASSERT_TRUE(model_.screen_geometry("main", PhysicalPosition{10, 20}, PhysicalSize{500, 450}, 0));
  EXPECT_EQ(take_events(), (std::vector<std::string>{"moved main", "resized main"}));
  EXPECT_EQ(model_.outer_position("main").value(), (PhysicalPosition{10, 20}));
  EXPECT_EQ(model_.inner_size("main").value(), (PhysicalSize{500, 450}));
  ASSERT_TRUE(model_.screen_geometry("main", PhysicalPosition{10, 20}, PhysicalSize{500, 450}, 0));
  EXPECT_EQ(take_events(), std::vector<std::string>{}) << "the same geometry again is no change";
  ASSERT_TRUE(model_.screen_geometry("main", PhysicalPosition{10, 20}, PhysicalSize{750, 675}, 1.5));
  EXPECT_EQ(take_events(), (std::vector<std::string>{"resized main", "scale-changed main"}));
  EXPECT_EQ(model_.scale_factor("main").value(), 1.5);
  EXPECT_EQ(driver_.journal(), std::vector<std::string>{});

  // A handler's answer to a screen report is an operation like any other.
  const auto id = model_.on_window_event([this](const WindowEvent& e, CloseRequest*) {
    if (e.kind == WindowEventKind::kMoved) (void)model_.set_always_on_top(e.label, true);
  });
  ASSERT_TRUE(model_.screen_geometry("main", PhysicalPosition{30, 40}, PhysicalSize{750, 675}, 0));
  EXPECT_EQ(driver_.journal(), std::vector<std::string>{"change main"});
  model_.remove_window_event_handler(id);
  EXPECT_FALSE(model_.screen_focus("nobody", true));
}

TEST_F(WindowModelTest, AWindowGoneFromTheScreenIsHiddenWhenKeptAndDestroyedOtherwise) {
  ASSERT_TRUE(model_.build(recipe("main")));
  ASSERT_TRUE(model_.build(recipe("actions")));
  ASSERT_TRUE(model_.screen_focus("main", true));
  keep_.insert("main");
  take_events();
  driver_.clear_journal();

  ASSERT_TRUE(model_.screen_closed("main"));
  EXPECT_TRUE(model_.exists("main"));
  EXPECT_FALSE(model_.is_visible("main").value());
  EXPECT_EQ(take_events(), (std::vector<std::string>{"close-requested main", "blurred main"}));
  EXPECT_EQ(driver_.journal(), std::vector<std::string>{}) << "the screen already lost it";

  ASSERT_TRUE(model_.screen_closed("actions"));
  EXPECT_FALSE(model_.exists("actions"));
  EXPECT_EQ(take_events(), (std::vector<std::string>{"close-requested actions", "destroyed actions"}));
  EXPECT_EQ(driver_.journal(), std::vector<std::string>{"destroy actions"});
}

TEST_F(WindowModelTest, PageLoadsComeAfterTheirDelayOnDemandOrNever) {
  std::mutex m;
  std::vector<std::string> hook_calls;
  auto hook = [&](WindowModel& model, const std::string& label, PageLoadEvent e) {
    {
      std::lock_guard g(m);
      hook_calls.push_back(label + (e == PageLoadEvent::kStarted ? " started" : " finished"));
    }
    if (e == PageLoadEvent::kFinished) (void)model.show(label);  // as show_on_page_load does
  };
  driver_.set_page_loads("palette", HeadlessDriver::PageLoads::kAfterDelay, 500ms);
  driver_.set_page_loads("ai-result", HeadlessDriver::PageLoads::kNever);
  WindowRecipe palette = recipe("palette", false);
  palette.on_page_load = hook;
  ASSERT_TRUE(model_.build(palette));
  clock_.advance(499ms);
  EXPECT_FALSE(model_.is_visible("palette").value());
  clock_.advance(1ms);
  clock_.settle();
  EXPECT_TRUE(model_.is_visible("palette").value());
  EXPECT_TRUE(model_.state("palette")->page_finished);

  WindowRecipe blank = recipe("ai-result", false);
  blank.on_page_load = hook;
  ASSERT_TRUE(model_.build(blank));
  clock_.advance(3600s);
  EXPECT_FALSE(model_.is_visible("ai-result").value()) << "a page that never loads never shows";

  WindowRecipe dialog = recipe("nps", false);
  dialog.on_page_load = hook;
  ASSERT_TRUE(model_.build(dialog));
  driver_.finish_page_load("nps");
  EXPECT_TRUE(model_.is_visible("nps").value());
  std::lock_guard g(m);
  EXPECT_EQ(hook_calls,
            (std::vector<std::string>{"palette started", "palette finished", "nps started", "nps finished"}));
}

TEST_F(WindowModelTest, ALoadOfAClosedWindowDoesNotReachItsSuccessor) {
  driver_.set_page_loads("notification", HeadlessDriver::PageLoads::kAfterDelay, 100ms);
  std::atomic<int> loads{0};
  WindowRecipe r = recipe("notification", false);
  r.on_page_load = [&](WindowModel&, const std::string&, PageLoadEvent e) { loads += e == PageLoadEvent::kFinished; };
  ASSERT_TRUE(model_.build(r));
  clock_.advance(50ms);
  ASSERT_TRUE(model_.close("notification"));
  driver_.set_page_loads("notification", HeadlessDriver::PageLoads::kNever);
  ASSERT_TRUE(model_.build(r));
  clock_.advance(200ms);
  clock_.settle();
  EXPECT_EQ(loads.load(), 0);
}

TEST_F(WindowModelTest, QueriesCanFailAndSizesCanBeScripted) {
  ASSERT_TRUE(model_.build(recipe("actions")));
  model_.inject_fault("inner_size", {"Window is gone", 1, "actions"});
  auto failed = model_.inner_size("actions");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Window is gone");
  EXPECT_TRUE(model_.inner_size("actions"));

  model_.script_inner_sizes("actions", {{10, 10}, {20, 20}});
  EXPECT_EQ(model_.inner_size("actions").value(), (PhysicalSize{10, 10}));
  EXPECT_EQ(model_.inner_size("actions").value(), (PhysicalSize{20, 20}));
  EXPECT_EQ(model_.inner_size("actions").value(), (PhysicalSize{400, 300}));

  model_.inject_fault("scale_factor", {"no monitor", -1, std::nullopt});
  EXPECT_FALSE(model_.scale_factor("actions"));
  EXPECT_FALSE(model_.scale_factor("actions"));
  model_.clear_faults();
  EXPECT_TRUE(model_.scale_factor("actions"));
  model_.inject_fault("available_monitors", {"no monitors", 1, std::nullopt});
  EXPECT_FALSE(model_.available_monitors());
  EXPECT_FALSE(model_.is_visible("nobody"));
}

TEST_F(WindowModelTest, ObserversAndHandleAllocatorSeeEveryWindow) {
  HeadlessDriver observer(loop_);
  model_.add_observer(&observer);
  std::atomic<platform::WindowHandle> next{0x500};
  model_.set_handle_allocator([&](const WindowRecipe&) { return next.fetch_add(4); });
  ASSERT_TRUE(model_.build(recipe("clipboard")));
  EXPECT_EQ(model_.native_handle("clipboard").value(), 0x500u);
  ASSERT_TRUE(model_.set_title("clipboard", "Clipboard"));
  ASSERT_TRUE(model_.set_always_on_top("clipboard", true));
  ASSERT_TRUE(model_.set_always_on_top("clipboard", true));  // no change, no notice
  ASSERT_TRUE(model_.destroy("clipboard"));
  const std::vector<std::string> expected = {"build clipboard",  "show clipboard",   "focus clipboard",
                                             "change clipboard", "change clipboard", "destroy clipboard"};
  EXPECT_EQ(observer.journal(), expected);
  EXPECT_EQ(driver_.journal(), expected);
}

TEST_F(WindowModelTest, PageCallsGoToTheWindowsPage) {
  ASSERT_TRUE(model_.build(recipe("notification")));
  ASSERT_TRUE(model_.call_page("notification", "updateNotification", OrderedJson::array({"T", "M"})));
  EXPECT_EQ(pages_.calls(), std::vector<std::string>{R"(notification updateNotification ["T","M"])"});
  EXPECT_FALSE(model_.call_page("typing", "x", OrderedJson::array()));
}

}  // namespace
}  // namespace twk::host
