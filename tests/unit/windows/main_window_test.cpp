#include "windows/main_window.h"

#include <algorithm>
#include <filesystem>
#include <functional>

#include "core/commands/command_table.h"
#include "core/settings_file.h"
#include "host/build_config.h"
#include "host/host.h"
#include "platform/sim/fixture_apps.h"
#include "unit/windows/windows_fixture.h"
#include "windows/window_commands.h"
#include "windows/window_geometry.h"
#include "windows/window_table.h"

namespace twk::windows {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::MonitorInfo;
using platform::Rect;
using Shown = platform::RecordingNotifier::Shown;

const Shown kEveryTime{"Tarnwick is in the tray", "Click the Tarnwick icon in your system tray to open again."};
const Shown kFirstTime{
    "Tarnwick runs in the tray",
    "Tarnwick stays in your system tray. Click the icon anytime to open - you won't see this again."};

class MainWindow : public testing::WindowsFixture {
 protected:
  MainWindow() { install_window_event_hook(env_); }

  // The main window as start-up leaves it: built hidden.
  WindowRef make_main(double w = 640, double h = 600) { return build(plain_recipe("main", w, h)); }
  // Shown and focused, as after the user opened it.
  WindowRef open_main(double w = 640, double h = 600) {
    WindowRef main = make_main(w, h);
    EXPECT_TRUE(model_.show("main"));
    EXPECT_TRUE(model_.is_focused("main").value());
    return main;
  }
  // Another window of ours takes the focus: the main window is blurred.
  void focus_elsewhere() {
    if (!model_.exists("feedback")) {
      host::WindowRecipe r = plain_recipe("feedback", 400, 400);
      r.visible = true;
      r.position = host::LogicalPosition{1400, 600};
      build(r);
    } else {
      ASSERT_TRUE(model_.set_focus("feedback"));
    }
  }
  bool main_visible() { return model_.is_visible("main").value(); }
  fs::path marker() const { return data_.data_dir() / kTrayOnboardingMarker; }
  std::string geometry_file() const { return twk::testing::read_all(data_.data_dir() / "main-window.json"); }
  void write_geometry(const std::string& text) {
    fs::create_directories(data_.data_dir());
    twk::testing::write_all(data_.data_dir() / "main-window.json", text);
  }
};

TEST_F(MainWindow, CloseSavesTheGeometryAndHidesToTheTrayWithoutDestroying) {
  open_main();
  ASSERT_TRUE(model_.set_size("main", host::PhysicalSize{700, 650}));
  ASSERT_TRUE(model_.set_position("main", host::PhysicalPosition{100, 50}));
  state_.lock()->notifications_enabled = false;  // the first notice shows anyway

  ASSERT_TRUE(model_.close("main"));
  EXPECT_TRUE(model_.exists("main"));
  EXPECT_FALSE(main_visible());
  EXPECT_EQ(geometry_file(), R"({"width":700.0,"height":650.0,"x":100.0,"y":50.0})");
  EXPECT_EQ(notifier_.shown(), std::vector<Shown>{kFirstTime});
  EXPECT_EQ(twk::testing::read_all(marker()), "1");
  EXPECT_NE(data_.log().find("[window] hide main notify=true"), std::string::npos);
  EXPECT_FALSE(sim_.desk.windows().is_window_visible(WindowRef::find(env_, "main")->handle()));

  ASSERT_TRUE(model_.show("main"));
  ASSERT_TRUE(model_.close("main"));
  EXPECT_EQ(notifier_.shown().size(), 1u) << "once per data folder";

  // With the every-time notice the switch applies.
  state_.lock()->notify_on_tray = true;
  ASSERT_TRUE(model_.show("main"));
  ASSERT_TRUE(model_.close("main"));
  EXPECT_EQ(notifier_.shown().size(), 1u) << "notifications are off";
  state_.lock()->notifications_enabled = true;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(model_.show("main"));
    ASSERT_TRUE(model_.close("main"));
  }
  EXPECT_EQ(notifier_.shown(), (std::vector<Shown>{kFirstTime, kEveryTime, kEveryTime}));
}

TEST_F(MainWindow, HidingWithoutNoticeLeavesTheMarkerAndAFailedMarkerWriteShowsTheNoticeAgain) {
  open_main();
  hide_main_window_to_tray(env_, false);
  EXPECT_FALSE(main_visible());
  EXPECT_TRUE(notifier_.shown().empty());
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_NE(data_.log().find("[window] hide main notify=false"), std::string::npos);

  core::set_write_fault_for_tests(0);
  hide_main_window_to_tray(env_, true);
  EXPECT_FALSE(fs::exists(marker()));
  hide_main_window_to_tray(env_, true);
  EXPECT_TRUE(fs::exists(marker()));
  hide_main_window_to_tray(env_, true);
  EXPECT_EQ(notifier_.shown(), (std::vector<Shown>{kFirstTime, kFirstTime}));

  ASSERT_TRUE(model_.destroy("main"));
  hide_main_window_to_tray(env_, true);  // no main window: nothing at all
  EXPECT_EQ(notifier_.shown().size(), 2u);
}

TEST_F(MainWindow, BlurHidesAfter320MillisecondsUnlessTheFocusComesBack) {
  open_main();
  focus_elsewhere();
  sim_.clock.advance(319ms);
  EXPECT_TRUE(main_visible());
  sim_.clock.advance(1ms);
  EXPECT_FALSE(main_visible());
  EXPECT_EQ(notifier_.shown(), std::vector<Shown>{kFirstTime});
  EXPECT_EQ(geometry_file(), R"({"width":640.0,"height":600.0,"x":640.0,"y":240.0})") << "saved on the blur";

  // Back within 320 ms: it stays.
  ASSERT_TRUE(model_.show("main"));
  ASSERT_TRUE(model_.set_focus("main"));
  focus_elsewhere();
  sim_.clock.advance(200ms);
  ASSERT_TRUE(model_.set_focus("main"));
  sim_.clock.advance(1000ms);
  EXPECT_TRUE(main_visible());
  EXPECT_EQ(credit_refreshes_.load(), 3) << "each focus gain refreshes the credits";
}

TEST_F(MainWindow, SuppressionDeadlinesKeepTheWindowUp) {
  struct Case {
    const char* what;
    std::function<void()> before;  // at t0, with the main window focused
    std::int64_t blur_after_ms;    // the blur comes this long after t0
    bool hides;
  } cases[] = {
      {"ping, blur 519 ms later", [&] { ping_main_window_interaction(env_); }, 519, false},
      {"ping, blur 520 ms later", [&] { ping_main_window_interaction(env_); }, 520, true},
      {"open settings, blur 100 ms later", [&] { open_settings_window(env_); }, 100, false},
      {"quick pop-up opening, blur 2499 ms later", [&] { suppress_main_hide_for(env_, kPopupOpeningSuppression); },
       2499, false},
      {"quick pop-up opening, blur 2500 ms later", [&] { suppress_main_hide_for(env_, kPopupOpeningSuppression); },
       2500, true},
      {"switched off", [&] { ASSERT_TRUE(set_main_window_behavior(env_, false, false, false)); }, 0, false},
  };
  for (const auto& c : cases) {
    if (!model_.exists("main")) make_main();
    ASSERT_TRUE(model_.show("main"));
    ASSERT_TRUE(model_.set_focus("main"));
    state_.lock()->hide_on_blur = true;
    c.before();
    sim_.clock.advance(std::chrono::milliseconds(c.blur_after_ms));
    ASSERT_TRUE(model_.set_focus("main"));  // the open-settings refocus may have run meanwhile
    focus_elsewhere();
    sim_.clock.advance(400ms);
    EXPECT_EQ(!main_visible(), c.hides) << c.what;
    sim_.clock.advance(3000ms);  // every delay thread has ended
  }
}

TEST_F(MainWindow, APingAfterTheBlurCancelsThePendingHide) {
  open_main();
  focus_elsewhere();
  sim_.clock.advance(100ms);
  ping_main_window_interaction(env_);
  sim_.clock.advance(1000ms);
  EXPECT_TRUE(main_visible());
}

TEST_F(MainWindow, ABlurOfAHiddenWindowHidesNothingButStillSavesTheGeometry) {
  open_main();
  ASSERT_TRUE(model_.hide("main"));  // blurred by the host, already hidden
  sim_.clock.advance(400ms);
  EXPECT_TRUE(notifier_.shown().empty());
  EXPECT_EQ(data_.log().find("[window] hide main"), std::string::npos);
  EXPECT_EQ(geometry_file(), R"({"width":640.0,"height":600.0,"x":640.0,"y":240.0})");
}

TEST_F(MainWindow, AFocusGainClearsTheSuppressionAndMovesTheGeneration) {
  make_main();
  suppress_main_hide_for(env_, 5000ms);
  const auto before = state_.lock()->main_window_focus_generation;
  ASSERT_TRUE(model_.show("main"));
  EXPECT_FALSE(state_.lock()->main_window_hide_suppressed_until.has_value());
  EXPECT_EQ(state_.lock()->main_window_focus_generation, before + 1);
  EXPECT_TRUE(should_hide_main_on_blur(env_));
}

TEST_F(MainWindow, OpenSettingsShowsRestoresAndFocusesAgainAfter80And240Milliseconds) {
  make_main();
  ASSERT_TRUE(model_.minimize("main"));
  open_settings_window(env_);
  EXPECT_TRUE(main_visible());
  EXPECT_FALSE(model_.is_minimized("main").value());
  EXPECT_TRUE(model_.is_focused("main").value());
  EXPECT_NE(data_.log().find("[window] show main"), std::string::npos);
  focus_elsewhere();
  sim_.clock.advance(80ms);
  EXPECT_TRUE(model_.is_focused("main").value()) << "focused again at 80 ms";
  focus_elsewhere();
  sim_.clock.advance(160ms);
  EXPECT_TRUE(model_.is_focused("main").value()) << "and at 240 ms";
  EXPECT_TRUE(main_visible()) << "inside the 900 ms suppression no blur hides it";
}

TEST_F(MainWindow, BehaviourSwitchesAreStoredAndAlwaysOnTopGoesToTheWindow) {
  EXPECT_TRUE(set_main_window_behavior(env_, false, true, true)) << "before the main window exists";
  EXPECT_FALSE(state_.lock()->hide_on_blur);
  EXPECT_TRUE(state_.lock()->always_on_top);
  EXPECT_TRUE(state_.lock()->notify_on_tray);
  make_main();
  ASSERT_TRUE(set_main_window_behavior(env_, true, true, false));
  EXPECT_TRUE(model_.state("main")->always_on_top);
  model_.inject_fault("set_always_on_top", {"the window is busy", 1, std::nullopt});
  auto failed = set_main_window_behavior(env_, true, false, true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "set_always_on_top failed: the window is busy");
  EXPECT_FALSE(state_.lock()->always_on_top) << "the fields keep the new values";
  EXPECT_TRUE(state_.lock()->notify_on_tray);
}

TEST_F(MainWindow, AScaleChangeThatLeavesItTooSmallGivesIt620By720) {
  WindowRef main = make_main();
  host::WindowEvent e;
  e.kind = host::WindowEventKind::kScaleChanged;
  e.label = "main";
  e.handle = main.handle();
  e.scale_factor = 2.0;
  e.size = {1000, 1100};  // 500 x 550 logical: fine
  handle_window_event(env_, e, nullptr);
  EXPECT_EQ(model_.inner_size("main").value(), (host::PhysicalSize{640, 600}));
  e.size = {958, 1100};  // 479 logical pixels wide
  handle_window_event(env_, e, nullptr);
  EXPECT_EQ(model_.inner_size("main").value(), (host::PhysicalSize{620, 720}));
}

// --- position repair ---

TEST_F(MainWindow, RepairAppliesASavedGeometryThatIsOnScreenCappedToTheMonitor) {
  struct Case {
    MonitorInfo monitor;
    const char* saved;
    host::PhysicalSize size;          // afterwards
    host::PhysicalPosition position;  // afterwards
  } cases[] = {
      // 1920 x 1080 device pixels at 150 %: 1280 x 720 logical.
      {{Rect::from_size(0, 0, 1920, 1080), Rect::from_size(0, 0, 1920, 1040), 1.5, true},
       R"({"width":1600,"height":1000,"x":100,"y":20})",
       {1920, 1080},
       {150, 30}},
      // 400 x 300 logical: never below 480 x 520.
      {{Rect::from_size(0, 0, 400, 300), Rect::from_size(0, 0, 400, 300), 1.0, true},
       R"({"width":1600,"height":1000,"x":10,"y":20})",
       {480, 520},
       {10, 20}},
      {{Rect::from_size(0, 0, 1920, 1080), Rect::from_size(0, 0, 1920, 1040), 1.0, true},
       R"({"width":700,"height":650,"x":-60,"y":-10})",
       {700, 650},
       {-60, -10}},
  };
  for (const auto& c : cases) {
    sim_.desk.set_monitors({c.monitor});
    write_geometry(c.saved);
    make_main();
    main_window_repair(env_);
    EXPECT_EQ(model_.inner_size("main").value(), c.size) << c.saved;
    EXPECT_EQ(model_.outer_position("main").value(), c.position) << c.saved;
    ASSERT_TRUE(model_.destroy("main"));
  }
  EXPECT_TRUE(usage().empty());
}

TEST_F(MainWindow, RepairLeavesAFineWindowAloneWhenTheSavedOneIsGoneOrOffScreen) {
  for (const char* saved :
       {"", R"({"width":700,"height":650,"x":5000,"y":20})", R"({"width":400,"height":650,"x":0,"y":0})"}) {
    if (*saved != '\0') write_geometry(saved);
    make_main(640, 600);
    const auto before = model_.state("main").value();
    main_window_repair(env_);
    const auto after = model_.state("main").value();
    EXPECT_EQ(after.inner_size, before.inner_size) << saved;
    EXPECT_EQ(after.outer_position, before.outer_position) << saved;
    ASSERT_TRUE(model_.destroy("main"));
  }
  EXPECT_TRUE(usage().empty());
}

TEST_F(MainWindow, AMisplacedTooSmallMainWindowIsRepairedAndReported) {
  sim_.desk.set_monitors(
      {MonitorInfo{Rect::from_size(0, 0, 1920, 1080), Rect::from_size(0, 0, 1920, 1040), 1.0, true},
       MonitorInfo{Rect::from_size(1920, 0, 2880, 1620), Rect::from_size(1920, 0, 2880, 1560), 1.5, false}});
  write_geometry(R"({"width":800,"height":700,"x":9000,"y":9000})");  // on a monitor that is gone
  make_main(400, 300);
  start_main_window_repair(env_);
  sim_.clock.advance(299ms);
  EXPECT_EQ(model_.inner_size("main").value(), (host::PhysicalSize{400, 300}));
  sim_.clock.advance(1ms);
  ASSERT_EQ(usage().size(), 1u);
  EXPECT_EQ(usage()[0].event, "main_window_repaired");
  EXPECT_EQ(usage()[0].properties.dump(),
            R"({"logical_height":300.0,"logical_width":400.0,"monitors":2,"scale_factor":1.0})");
  EXPECT_EQ(model_.inner_size("main").value(), (host::PhysicalSize{620, 720}));
  sim_.clock.advance(120ms);
  EXPECT_EQ(model_.outer_position("main").value(), (host::PhysicalPosition{650, 180})) << "centred";
}

TEST_F(MainWindow, ALogicalSizeThatDoesNotTakeIsSetInDevicePixelsOfTheMonitor) {
  sim_.desk.set_monitors(
      {MonitorInfo{Rect::from_size(0, 0, 2880, 1620), Rect::from_size(0, 0, 2880, 1560), 1.5, true}});
  make_main(400, 300);
  // The host keeps answering the old size, however often it is asked.
  model_.script_inner_sizes("main", {{600, 450}, {600, 450}});
  main_window_repair(env_);
  EXPECT_EQ(model_.inner_size("main").value(), (host::PhysicalSize{930, 1080}));
  EXPECT_EQ(model_.outer_position("main").value(), (host::PhysicalPosition{975, 270}));
  EXPECT_EQ(usage()[0].properties.dump(),
            R"({"logical_height":300.0,"logical_width":400.0,"monitors":1,"scale_factor":1.5})");

  // Without a current monitor the device size is the logical one.
  ASSERT_TRUE(model_.destroy("main"));
  make_main(400, 300);
  model_.script_inner_sizes("main", {{600, 450}, {600, 450}});
  model_.inject_fault("current_monitor", {"no monitor", -1, std::nullopt});
  main_window_repair(env_);
  EXPECT_EQ(model_.inner_size("main").value(), (host::PhysicalSize{620, 720}));

  // A scale that cannot be read: no repair, no event.
  model_.clear_faults();
  ASSERT_TRUE(model_.destroy("main"));
  make_main(400, 300);
  model_.inject_fault("scale_factor", {"gone", 1, std::nullopt});
  main_window_repair(env_);
  EXPECT_EQ(model_.inner_size("main").value(), (host::PhysicalSize{600, 450}));
  EXPECT_EQ(usage().size(), 2u);
}

// --- taskbar style ---

TEST_F(MainWindow, TheTaskbarStyleGoesToOurOwnMainWindowNeverToAnotherWithItsTitle) {
  const auto impostor = platform::sim::apps::impostor(sim_.desk);
  ASSERT_TRUE(sim_.desk.windows().set_ex_style(impostor.window, platform::ex_style::kToolWindow));
  host::WindowRecipe r = plain_recipe("main");
  r.skip_taskbar = true;
  WindowRef main = build(r);
  ASSERT_EQ(sim_.desk.windows().find_window(std::nullopt, u"Tarnwick AI"), impostor.window)
      << "a title search would find the other program's window first";
  ASSERT_TRUE(sim_.desk.windows().set_ex_style(main.handle(), platform::ex_style::kToolWindow | 0x100));

  start_taskbar_style(env_);
  sim_.clock.advance(499ms);
  EXPECT_TRUE(model_.state("main")->skip_taskbar);
  sim_.clock.advance(1ms);
  EXPECT_EQ(ex_style(main.handle()), platform::ex_style::kAppWindow | 0x100);
  EXPECT_EQ(ex_style(impostor.window), platform::ex_style::kToolWindow);
  EXPECT_FALSE(model_.state("main")->skip_taskbar);
  EXPECT_FALSE(main_visible()) << "a hidden window is not shown";
  const auto started = sim_.threads.started();
  EXPECT_EQ(std::count(started.begin(), started.end(), "taskbar-style"), 1);

  // A visible one is shown again so that the shell picks up the style.
  ASSERT_TRUE(model_.show("main"));
  driver_.clear_journal();
  taskbar_style(env_);
  EXPECT_EQ(driver_.journal().front(), "show main");
}

// --- commands ---

TEST_F(MainWindow, TheMainWindowOfTheBuildConfigurationIsBuiltHidden) {
  auto config = host::load_build_config();
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->main_window.label, kMainLabel);
  WindowRef main = build(host::main_window_recipe(config->main_window));
  EXPECT_FALSE(main_visible());
  EXPECT_FALSE(sim_.desk.windows().is_window_visible(main.handle()));
  // Shown only when asked.
  open_settings_window(env_);
  EXPECT_TRUE(main_visible());
}

TEST_F(MainWindow, OpenSettingsCommandLogsEvenWithoutAMainWindow) {
  core::commands::CommandTable table;
  register_window_commands(table, env_);
  EXPECT_TRUE(table.find("open_settings_window")->invoke(Json::object()).ok());
  EXPECT_NE(data_.log().find("[window] main shown via open_settings_window command"), std::string::npos);
  EXPECT_EQ(data_.log().find("[window] show main"), std::string::npos);
}

TEST_F(MainWindow, TheCommandsAnswerAsThePagesCallThem) {
  core::commands::CommandTable table;
  register_window_commands(table, env_);
  auto call = [&](std::string_view name, const char* json) {
    core::commands::Reply r = table.find(name)->invoke(Json::parse(json));
    return r.ok() ? "ok:" + r->dump() : "err:" + r.error();
  };
  EXPECT_EQ(call("set_main_window_behavior", R"({"hideOnBlur":true,"alwaysOnTop":false,"notifyOnTray":true})"),
            "ok:null");
  make_main();
  model_.inject_fault("set_always_on_top", {"boom", 1, std::nullopt});
  EXPECT_EQ(call("set_main_window_behavior", R"({"hideOnBlur":true,"alwaysOnTop":true,"notifyOnTray":true})"),
            "err:set_always_on_top failed: boom");
  EXPECT_EQ(call("open_settings_window", "{}"), "ok:null");
  EXPECT_TRUE(main_visible());
  // The command's own line comes first, then the body's.
  const std::string log = data_.log();
  const auto command_line = log.find("[window] main shown via open_settings_window command");
  ASSERT_NE(command_line, std::string::npos);
  EXPECT_LT(command_line, log.find("[window] show main"));
  EXPECT_EQ(call("ping_main_window_interaction", "{}"), "ok:null");
  EXPECT_EQ(call("hide_main_window_to_tray", R"({"notify":false})"), "ok:null");
  EXPECT_FALSE(main_visible());
  EXPECT_TRUE(notifier_.shown().empty());
  // Left out or null, `notify` counts as true: the notice (every time, as
  // switched on above) shows.
  for (const char* args : {"{}", R"({"notify":null})", R"({"notify":true})"}) {
    ASSERT_TRUE(model_.show("main"));
    EXPECT_EQ(call("hide_main_window_to_tray", args), "ok:null") << args;
    EXPECT_FALSE(main_visible()) << args;
  }
  EXPECT_EQ(notifier_.shown(), std::vector<Shown>(3, kEveryTime));
  EXPECT_NE(data_.log().find("[window] hide main notify=true"), std::string::npos);
  EXPECT_EQ(call("hide_main_window_to_tray", R"({"notify":"yes"})").rfind("err:invalid args `notify`", 0), 0u);
  EXPECT_EQ(call("report_viewport", R"({"label":"actions","cssW":600,"cssH":400,"dpr":1.5,"scrollW":600,)"
                                    R"("scrollH":402,"expectedW":600,"expectedH":400})"),
            "ok:null");
  ASSERT_EQ(usage().size(), 1u);
  EXPECT_EQ(usage()[0].event, "popup_viewport");
  EXPECT_EQ(usage()[0].properties.dump(),
            R"({"content_overflows":true,"css_h":400.0,"css_w":600.0,"device_pixel_ratio":1.5,)"
            R"("expected_logical_h":400.0,"expected_logical_w":600.0,"label":"actions","scroll_h":402.0,)"
            R"("scroll_w":600.0})");
}

}  // namespace
}  // namespace twk::windows
