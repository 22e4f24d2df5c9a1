#include "app/composition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "actions/action_runs_subsystem.h"
#include "actions/errors.h"
#include "ai/http_client.h"
#include "core/ai_outcome.h"
#include "core/commands/catalogue.h"
#include "core/setup_steps.h"
#include "platform/composition.h"
#include "platform/sim/fake_clock.h"
#include "platform/sim/sim_desktop.h"
#include "support/data_dir.h"
#include "support/fixed_process.h"
#include "support/map_environment.h"
#include "support/wait.h"

namespace twk::app {
namespace {

using namespace std::chrono_literals;

// The program's composition on a fake clock.
struct Program {
  platform::FakeClock clock;
  testing::DataDirScope scope{&clock};
  platform::ThreadSpawner threads{clock};
  platform::EventLoop loop{clock};
  platform::WorkerPool tasks{threads, "task", 4};
  platform::WorkerPool blocking{threads, "blocking-sync", 1};
  platform::RecordingOpener opener;
  testing::FixedProcess process{7, std::nullopt};
  core::RecordingEventSink events;
  testing::MapEnvironment env;
  platform::RecordingTray tray;
  core::Runtime runtime{clock, threads, loop, tasks, blocking, opener, process};
  platform::sim::SimDesktop desk{clock};

  // Made last, so it is destroyed after the workers that use it have ended.
  std::unique_ptr<Composition> composition;

  // With a host: the page server on a free port, no browser; its event
  // sink replaces the recording one.
  explicit Program(bool with_pages, bool with_host = false) {
    if (with_pages) runtime.events = &events;
    runtime.tray = &tray;
    composition = std::make_unique<Composition>(runtime, WiringOptions{std::nullopt, &desk});
    if (with_host) {
      HostOptions options;
      options.port = 0;
      options.no_browser = true;
      EXPECT_TRUE(composition->attach_host(options));
    }
  }
  ~Program() {
    loop.quit(0);      // a case that never ran the loop lets workers waiting on it go
    clock.shutdown();  // ends the endless workers (the usage scheduler)
    tasks.stop();
    blocking.stop();
    threads.wait_all_ended();
  }
};

TEST(Composition, StartsWithAFaithfulCommandTableAndTheSetupStepsInTheirOrder) {
  for (bool with_pages : {false, true}) {
    Program p(with_pages);
    Composition& composition = *p.composition;
    auto started = core::start_up(p.env, p.clock, p.threads, composition.startup_hooks());
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_EQ(started->state, composition.state());
    EXPECT_TRUE(core::commands::catalogue_mismatches(composition.commands()).empty());

    // The steps present are a subsequence of the fixed order.
    const auto names = composition.setup_steps().names();
    std::size_t at = 0;
    for (const std::string& n : names) {
      const std::size_t pos = core::setup_step_position(n);
      ASSERT_LT(pos, core::kSetupStepOrder.size()) << n;
      EXPECT_GE(pos, at) << n;
      at = pos + 1;
    }
    std::vector<std::string> want = {"banner", "crash_filter"};
    if (with_pages) want.push_back("usage_scheduler");
    want.push_back("tray");
    want.push_back("global_shortcuts");
    want.push_back("clipboard_monitor");
    want.push_back("app_context_tracker");
    if (with_pages) want.push_back("trigger_engine");
    want.push_back("foreground_tracker");
    if (with_pages) want.push_back("model_ready");
    EXPECT_EQ(names, want);
    EXPECT_EQ(p.events.named("model-ready").size(), with_pages ? 1u : 0u);

    const std::string log = p.scope.log();
    EXPECT_NE(log.find("=== session start === app=" TWK_VERSION_FOR_TESTS), std::string::npos) << log;
    // The network error message names the own service's host.
    EXPECT_EQ(core::service_domain(), ai::host_of(ai::shipped_http_options().endpoints.service_base_url));
    EXPECT_FALSE(core::service_domain().empty());
  }
}

// Every step of the fixed order is registered by the program, except those
// whose service is not built yet (each named with why) and the watchdog,
// which runs only where a person's browser draws the main page.
TEST(Composition, RegistersEveryExistingServicesSetupStepAndRunsThemInTheFixedOrder) {
  const std::vector<std::string> not_built_yet = {
      "blank_window_watchdog",  // no browser draws pages in this test
  };
  Program p(true, /*with_host=*/true);
  auto started = core::start_up(p.env, p.clock, p.threads, p.composition->startup_hooks());
  ASSERT_TRUE(started.ok()) << started.error();
  const auto names = p.composition->setup_steps().names();
  std::vector<std::string> expected;
  for (std::string_view step : core::kSetupStepOrder) {
    const bool registered = std::find(names.begin(), names.end(), step) != names.end();
    const bool excused = std::find(not_built_yet.begin(), not_built_yet.end(), step) != not_built_yet.end();
    EXPECT_TRUE(registered || excused) << step << " is not registered";
    if (registered) expected.emplace_back(step);
  }
  EXPECT_EQ(names, expected);  // in the fixed order
  std::string joined;
  for (const auto& n : names) joined += (joined.empty() ? "" : ", ") + n;
  const auto lines = p.scope.messages();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[app] setup steps run in order: " + joined), lines.end())
      << p.scope.log();
  // The banner opens the run's log, the crash filter's line follows it.
  const auto banner = std::find_if(lines.begin(), lines.end(),
                                   [](const std::string& l) { return l.rfind("=== session start ===", 0) == 0; });
  ASSERT_NE(banner, lines.end());
  ASSERT_NE(banner + 1, lines.end());
  EXPECT_EQ(*(banner + 1), "[crash] handler installed");
}

// Every call a subsystem leaves to the composition, by configuration. A
// road whose call nobody fills would do nothing, silently (a typed
// trigger's answer never shown); start-up refuses instead, naming it.
TEST(Composition, FillsEveryHookItsSubsystemsLeaveToItAndRefusesToStartWithOneUnbound) {
  const std::vector<std::string> always = {
      "triggers.window_in_front",
      "triggers.shortcuts.open_screen_text",
      "triggers.shortcuts.undo_last_insertion",
      "triggers.shortcuts.run_workflow",
      "triggers.shortcuts.reload_workflows",
      "triggers.set_tray_tooltip",
  };
  const std::vector<std::string> with_pages = {"triggers.shortcuts.action_used", "triggers.shortcuts.feature_used"};
  const std::vector<std::string> with_host = {
      "triggers.run_match",
      "triggers.show_typing_hint",
      "triggers.close_typing_window",
      "triggers.launcher",
      "triggers.shortcuts.open_launcher",
      "triggers.shortcuts.open_clipboard_panel",
      "triggers.shortcuts.open_voice_popup",
      "triggers.shortcuts.open_quick_actions",
      "triggers.shortcuts.run_action_with_capture",
      "triggers.shortcuts.report_taken",
      "core.trigger_list",
      "core.tray.show_main_window",
      "core.tray.main_window_exists",
      "core.tray.show_launcher",
      "core.tray.open_feedback",
      "core.tray.set_triggers_enabled",
      "capture.delivery.action_done_text",
      "capture.delivery.voice_dictation_paste",
      "capture.delivery.voice_input_process",
      "capture.delivery.ui",
      "capture.delivery.report_delivery_error",
      "capture.delivery.notify",
      "windows.env.usage",
      "windows.env.fetch_credits",
      "windows.env.arm_typing_timeout",
      "windows.actions.remember_foreground_app",
      "windows.actions.target_app_name",
      "windows.actions.start_capture",
      "windows.actions.report_paste_failed",
      "actions.streams.hide_window",
      "actions.streams.show_ai_result_window",
      "actions.streams.report_failure",
      "actions.streams.action_done_text",
      "actions.windows.hide_window",
      "actions.windows.show_trigger_result",
      "actions.windows.notify_text_replaced",
      "actions.launcher.show_typing_popup",
      "actions.launcher.launcher_exists",
      "actions.launcher.close_launcher",
      "actions.launcher.action_used",
      "actions.launcher.execute_workflow",
      "actions.quick.exists",
      "actions.quick.close",
      "actions.quick.hide",
      "actions.quick.activate_actions",
      "actions.quick.show_processing_popup",
      "actions.quick.reopen_after_failed_paste",
      "actions.quick.text_scale",
      "actions.quick.action_used",
      "clipboard.capture",
      "clipboard.delivery",
      "clipboard.refocus_and_paste",
      "clipboard.usage",
      "clipboard.open_quick_actions_task",
      "clipboard.show_polishing_popup_task",
      "clipboard.report_action_error",
      "clipboard.show_actions_popup_for_text",
      "clipboard.center_next_actions_popup",
      "clipboard.overlay.exists",
      "clipboard.overlay.open",
      "clipboard.overlay.focus",
      "clipboard.overlay.close",
      "workflows.capture",
      "workflows.usage",
      "workflows.windows",
      "workflows.action_errors",
  };
  struct Config {
    const char* what;
    bool pages;
    bool host;
  };
  for (const Config& c : {Config{"no pages", false, false}, Config{"pages", true, false}, Config{"host", true, true}}) {
    SCOPED_TRACE(c.what);
    Program p(c.pages, c.host);
    auto hooks = p.composition->startup_hooks();
    const auto listed = p.composition->required_hooks().names();
    auto expect_listed = [&listed](const std::vector<std::string>& names, bool expected) {
      for (const std::string& name : names) {
        EXPECT_EQ(std::count(listed.begin(), listed.end(), name), expected ? 1 : 0) << name;
      }
    };
    expect_listed(always, true);
    expect_listed(with_pages, c.pages);
    if (c.host) {
      expect_listed(with_host, true);
      EXPECT_EQ(listed.size(), always.size() + with_pages.size() + with_host.size()) << "a hook missing above";
    }
    EXPECT_EQ(p.composition->required_hooks().unbound(), std::vector<std::string>{});
    EXPECT_TRUE(core::start_up(p.env, p.clock, p.threads, std::move(hooks)).ok());
  }

  // One left empty: start-up ends (exit 101), naming it.
  Program p(true, /*with_host=*/true);
  auto hooks = p.composition->startup_hooks();
  for (const auto& s : p.composition->subsystems()) {
    if (auto* actions = dynamic_cast<actions::ActionRunsSubsystem*>(s.get())) {
      actions->launcher().run.show_typing_popup = nullptr;
    }
  }
  auto started = core::start_up(p.env, p.clock, p.threads, std::move(hooks));
  ASSERT_FALSE(started.ok());
  EXPECT_NE(started.error().find("unbound hook: actions.launcher.show_typing_popup"), std::string::npos)
      << started.error();
  EXPECT_TRUE(p.events.named("model-ready").empty());
}

TEST(Composition, ASetupWorkerThatCannotStartEndsStartUpNamingIt) {
  for (const std::string thread :
       {"main-window-repair", "clipboard-prewarm", "usage-scheduler", "clipboard-monitor", "app-context-tracker",
        "trigger-indicator", "trigger-consumer", "taskbar-style", "foreground-tracker"}) {
    SCOPED_TRACE(thread);
    Program p(true, /*with_host=*/true);
    p.threads.set_refuse_policy([thread](std::string_view name) -> std::optional<std::string> {
      if (name == thread) return std::string("no more threads");
      return std::nullopt;
    });
    auto started = core::start_up(p.env, p.clock, p.threads, p.composition->startup_hooks());
    ASSERT_FALSE(started.ok());
    EXPECT_NE(started.error().find("could not start the " + thread + " thread"), std::string::npos) << started.error();
  }
}

TEST(Composition, AFailingSetupStepEndsStartUpWithItsLineAndRunsNoLaterStep) {
  Program p(true, /*with_host=*/true);
  p.tray.fail_create_with("no notification area");
  auto started = core::start_up(p.env, p.clock, p.threads, p.composition->startup_hooks());
  ASSERT_FALSE(started.ok());
  EXPECT_NE(started.error().find("setup step tray failed: tray icon: no notification area"), std::string::npos)
      << started.error();
  const auto lines = p.scope.messages();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[app] start-up failed: " + started.error()), lines.end())
      << p.scope.log();
  EXPECT_TRUE(p.events.named("model-ready").empty());
  EXPECT_EQ(core::kExitStartupFailure, 101);
}

// The host provides the link service among its services; the "links" step
// takes it in its place in the order. Without it start-up ends (exit 101)
// before any later step.
TEST(Composition, TheLinksStepTakesTheHostsLinkServiceAndEndsStartUpWithoutIt) {
  {
    Program p(true, /*with_host=*/true);
    auto started = core::start_up(p.env, p.clock, p.threads, p.composition->startup_hooks());
    ASSERT_TRUE(started.ok()) << started.error();
    const auto names = p.composition->setup_steps().names();
    const auto links = std::find(names.begin(), names.end(), "links");
    ASSERT_NE(links, names.end());
    EXPECT_EQ(*(links - 1), "usage_scheduler");
    EXPECT_EQ(*(links + 1), "tray");
    ASSERT_NE(p.composition->link_service(), nullptr);
    EXPECT_TRUE(p.composition->link_service()->registered());
    const std::string log = p.scope.log();
    EXPECT_NE(log.find("global-shortcuts (absent), deep-links, notifications"), std::string::npos) << log;
  }
  Program p(true, /*with_host=*/true);
  auto hooks = p.composition->startup_hooks();
  hooks.host_services.provide(core::HostService::kDeepLinks, nullptr);
  auto started = core::start_up(p.env, p.clock, p.threads, std::move(hooks));
  ASSERT_FALSE(started.ok());
  EXPECT_NE(started.error().find("setup step links failed: the host's link service is missing"), std::string::npos)
      << started.error();
  EXPECT_EQ(p.tray.icon_count(), 0u) << "no later step ran";
  EXPECT_TRUE(p.events.named("model-ready").empty());
}

TEST(Composition, TheTraysQuitEntryEndsTheLoopWithZeroAndItsCommandsRelabelIt) {
  Program p(true, /*with_host=*/true);
  Composition& composition = *p.composition;
  auto started = core::start_up(p.env, p.clock, p.threads, composition.startup_hooks());
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_EQ(p.tray.icon_count(), 1u);
  EXPECT_EQ(p.tray.label("version-info"), "Version " TWK_VERSION_FOR_TESTS);
  p.clock.attach();
  std::atomic<int> code{-1};
  p.threads.spawn("event-loop", [&] { code = p.loop.run(); });
  std::vector<std::string> replies;
  p.loop.call([&] {
    composition.dispatcher().invoke("set_ui_locale", Json{{"locale", "fr"}}, [&](core::commands::Reply r) {
      replies.push_back(r.ok() ? r->dump() : r.error());
    });
  });
  EXPECT_EQ(replies, std::vector<std::string>{"null"});
  EXPECT_EQ(p.tray.label("quit"), "Quitter");
  ASSERT_TRUE(p.tray.choose("main-tray", "quit"));
  // The quit runs on the event loop's thread: simulated time moves until it
  // has ended, bounded by real time.
  EXPECT_TRUE(testing::run_until(
      p.clock, [&] { return code.load() >= 0; }, testing::kStateLimit, 1ms));
  EXPECT_EQ(code.load(), 0);
}

TEST(Composition, WithAHostTheWindowsSubsystemIsWiredToTheDesktop) {
  Program p(true, /*with_host=*/true);
  Composition& composition = *p.composition;
  auto started = core::start_up(p.env, p.clock, p.threads, composition.startup_hooks());
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(composition.setup_steps().names(),
            (std::vector<std::string>{"banner", "crash_filter", "main_window", "clipboard_prewarm", "usage_scheduler",
                                      "links", "tray", "global_shortcuts", "clipboard_monitor", "app_context_tracker",
                                      "trigger_engine", "taskbar_style", "foreground_tracker", "model_ready"}));
  EXPECT_TRUE(core::commands::catalogue_mismatches(composition.commands()).empty());
  for (const char* name :
       {"hide_main_window_to_tray", "open_settings_window", "ping_main_window_interaction", "set_main_window_behavior",
        "report_viewport", "show_notification_popup", "show_typing_popup", "close_typing_popup", "show_clipboard_panel",
        "clipboard_painted", "show_voice_popup", "show_update_window", "show_onboarding", "show_action_editor"}) {
    EXPECT_NE(composition.commands().find(name), nullptr) << name;
  }

  // The main window is a hidden window of this process on the desktop,
  // with rounded corners from the setup step.
  host::WindowModel& windows = composition.host()->host->windows();
  platform::sim::SimDesktop& desk = p.desk;
  p.clock.attach();
  p.threads.spawn("event-loop", [&] { p.loop.run(); });
  const platform::WindowHandle main = windows.state("main")->handle;
  EXPECT_EQ(desk.windows().window_thread_process_id(main).process_id, platform::sim::SimDesktop::kOwnPid);
  EXPECT_EQ(desk.windows().window_text(main, 256), u"Tarnwick AI");
  EXPECT_FALSE(desk.windows().is_window_visible(main));
  EXPECT_EQ(desk.window_attribute(main, platform::window_attribute::kCornerPreference), 2u);

  // The taskbar style after 500 ms, on the main window's own handle.
  p.clock.advance(600ms);
  EXPECT_EQ(desk.windows().ex_style(main).value_or(0) & platform::ex_style::kAppWindow, platform::ex_style::kAppWindow);

  // A page's command shows it; the close button hides it to the tray.
  std::vector<std::string> replies;
  auto invoke = [&](const char* name, Json args) {
    p.loop.call([&] {
      composition.dispatcher().invoke(
          name, args, [&](core::commands::Reply r) { replies.push_back(r.ok() ? r->dump() : r.error()); });
    });
  };
  invoke("open_settings_window", Json::object());
  EXPECT_TRUE(desk.windows().is_window_visible(main));
  EXPECT_EQ(desk.windows().foreground_window(), main);
  ASSERT_TRUE(windows.close("main"));
  EXPECT_TRUE(windows.exists("main"));
  EXPECT_FALSE(desk.windows().is_window_visible(main));
  EXPECT_EQ(replies, std::vector<std::string>{"null"});
  EXPECT_NE(p.scope.log().find("[window] hide main notify=true"), std::string::npos);
  EXPECT_NE(p.scope.log().find("[notify] no desktop notifications in this mode"), std::string::npos)
      << "without a notifier of its own the notice becomes a log line";

  // The tray's feedback entry opens the feedback window from a task.
  ASSERT_TRUE(p.tray.choose("main-tray", "send-feedback"));
  EXPECT_TRUE(testing::run_until(
      p.clock, [&] { return windows.exists("feedback"); }, testing::kStateLimit, 1ms));
  p.loop.quit(0);
  p.clock.detach();
}

TEST(Composition, QuitAppThroughTheDispatcherEndsTheLoopWithCodeZeroAfterItsReply) {
  Program p(true);
  Composition& composition = *p.composition;
  ASSERT_TRUE(core::start_up(p.env, p.clock, p.threads, composition.startup_hooks()).ok());
  std::vector<std::string> replies;
  ASSERT_TRUE(p.loop.post([&] {
    ASSERT_TRUE(composition.dispatcher().invoke("quit_app", Json::object(), [&](core::commands::Reply r) {
      replies.push_back(r.ok() ? r->dump() : r.error());
    }));
    EXPECT_FALSE(p.loop.ended());  // the quit is posted, not done inline
  }));
  EXPECT_EQ(p.loop.run(), 0);
  EXPECT_EQ(replies, std::vector<std::string>{"null"});
}

TEST(CompositionDeathTest, AnExitRequestTheEndedLoopCannotTakeEndsTheProcessAtOnceWithItsCode) {
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  platform::FakeClock clock;
  platform::EventLoop loop(clock);
  loop.quit(0);
  ASSERT_EQ(loop.run(), 0);
  EXPECT_EXIT(core::request_exit(loop, 0), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(core::request_exit(loop, 3), ::testing::ExitedWithCode(3), "");
}

TEST(Composition, TheGapListNamesEveryUnregisteredCommandOnceWithItsKindAndOwner) {
  Program p(true, /*with_host=*/true);
  Composition& composition = *p.composition;
  ASSERT_TRUE(core::start_up(p.env, p.clock, p.threads, composition.startup_hooks()).ok());
  const auto& table = composition.commands();
  const auto listed = unregistered_command_lines(p.runtime);
  ASSERT_TRUE(listed.ok()) << listed.error();
  const std::vector<std::string>& lines = *listed;
  std::vector<std::string> want;
  for (const auto& c : core::commands::command_catalogue()) {
    if (table.find(c.name) == nullptr) {
      want.push_back(std::string(c.name) + " " + std::string(core::commands::kind_name(c.kind)) + " " +
                     std::string(c.owner));
    }
  }
  EXPECT_EQ(lines, want);
  EXPECT_EQ(lines.size(), core::commands::kCatalogueSize - table.size());
  // The wired subsystems' commands are in, with their kinds.
  for (const char* name : {"get_triggers", "detect_text", "save_byok_config", "test_byok_key", "quit_app"}) {
    EXPECT_NE(table.find(name), nullptr) << name;
  }
}

}  // namespace
}  // namespace twk::app

namespace twk::app {
namespace {

// The subsystems the program is built from, in their order. A new
// subsystem joins this list and so gets the ownership test below.
const std::vector<std::string> kSubsystems = {"triggers", "core",    "capture",   "ai",
                                              "windows",  "actions", "clipboard", "workflows"};

TEST(Composition, BuildsEverySubsystemOnceInDependencyOrder) {
  Program p(true, /*with_host=*/true);
  p.composition->startup_hooks();
  p.composition->startup_hooks();  // builds the list once
  std::vector<std::string> names;
  for (const auto& s : p.composition->subsystems()) names.emplace_back(s->name());
  EXPECT_EQ(names, kSubsystems);

  // Without a host, the subsystems that need one are not in the list.
  Program headless(true);
  headless.composition->startup_hooks();
  names.clear();
  for (const auto& s : headless.composition->subsystems()) names.emplace_back(s->name());
  EXPECT_EQ(names, (std::vector<std::string>{"triggers", "core", "capture", "ai", "clipboard", "workflows"}));
}

class EachSubsystem : public ::testing::TestWithParam<std::string> {};

TEST_P(EachSubsystem, OwnsEveryCommandItRegistersAndEveryStepItAdds) {
  Program p(true, /*with_host=*/true);
  p.composition->startup_hooks();
  const core::Subsystem* found = nullptr;
  for (const auto& s : p.composition->subsystems()) {
    if (s->name() == GetParam()) found = s.get();
  }
  ASSERT_NE(found, nullptr);
  auto& subsystem = const_cast<core::Subsystem&>(*found);

  core::commands::CommandTable table;
  subsystem.register_commands(table);
  for (const std::string& name : table.names()) {
    const auto* spec = core::commands::find_in_catalogue(name);
    ASSERT_NE(spec, nullptr) << name << " is not a front-end command";
    EXPECT_EQ(spec->owner, GetParam()) << name;
  }
  EXPECT_TRUE(core::commands::catalogue_mismatches(table).empty());

  // Added in whatever order the subsystem likes, each step is one of the
  // fixed order and owned by it.
  core::SetupSteps steps;
  ASSERT_NO_THROW(subsystem.add_setup_steps(steps));
  for (const std::string& name : steps.names()) {
    EXPECT_LT(core::setup_step_position(name), core::kSetupStepOrder.size()) << name;
    EXPECT_EQ(core::setup_step_owner(name), GetParam()) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Subsystems, EachSubsystem, ::testing::ValuesIn(kSubsystems),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace twk::app
