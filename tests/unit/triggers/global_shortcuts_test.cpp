// The global shortcuts on the simulated desktop's hotkey service and a fake
// clock: what a registration run puts into effect, logs and reports, what a
// press starts, and the shortcut commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>

#include "core/commands/command_table.h"
#include "core/commands/dispatcher.h"
#include "platform/event_loop.h"
#include "platform/future.h"
#include "platform/worker_pool.h"
#include "support/data_dir.h"
#include "support/sim_env.h"
#include "triggers/accelerator_hotkey.h"
#include "triggers/builtin_shortcuts.h"
#include "triggers/shortcuts.h"

namespace twk::triggers {
namespace {

using core::ShortcutConfig;
using platform::HotkeyState;
using namespace std::chrono_literals;

platform::Hotkey hk(std::string_view accel) {
  auto h = parse_hotkey(accel);
  if (!h) throw std::invalid_argument("bad accelerator in test");
  return *h;
}

struct Rig : testing::SimEnv {
  testing::DataDirScope data{&clock};
  core::SharedState state;
  platform::EventLoop loop{clock};
  // The pool's thread lives for the whole test: on a spawner of its own, so
  // waiting for the threads a press starts does not wait for it.
  platform::ThreadSpawner pool_threads{clock};
  platform::WorkerPool tasks{pool_threads, "tasks", 1};
  core::RecordingEventSink events;
  GlobalShortcuts shortcuts{ShortcutEnv{state, desk.desktop().hotkeys, threads, tasks, &events}};

  mutable std::mutex m;
  std::vector<std::string> started;               // what presses started, in order
  std::vector<std::vector<std::string>> reports;  // each shortcut-taken report
  std::vector<std::string> usage;
  std::vector<std::int64_t> runs_at;  // the clock at each registration run (workflow reload)

  Rig() {
    state.set_clock(&clock);
    desk.set_hotkey_loop(loop);
    state.with([](core::AppState& s) { s.builtin_shortcuts = default_builtin_shortcuts(); });
    ShortcutFlows& f = shortcuts.flows();
    auto flow = [this](std::string name) { return [this, name] { note(started, name); }; };
    f.open_launcher = flow("launcher");
    f.open_clipboard_panel = flow("clipboard");
    f.open_voice_popup = flow("voice");
    f.open_quick_actions = flow("quick-actions");
    f.open_screen_text = flow("screen-text");
    f.undo_last_insertion = flow("undo");
    f.run_action_with_capture = [this](const std::string& mode, const std::optional<std::string>& language) {
      const bool page = state.with([](core::AppState& s) { return s.summarize_page_pending; });
      note(started, "run " + mode + (language ? " " + *language : "") + (page ? " (page)" : ""));
    };
    f.run_workflow = [this](const std::string& id) { note(started, "workflow " + id); };
    f.reload_workflows = [this] {
      std::lock_guard g(m);
      runs_at.push_back(clock.elapsed_ms());
    };
    f.action_used = [this](std::string_view surface, std::string_view mode) {
      note(usage, "action " + std::string(surface) + " " + std::string(mode));
    };
    f.feature_used = [this](std::string_view feature) { note(usage, "feature " + std::string(feature)); };
    f.report_taken = [this](std::vector<std::string> refused) {
      std::lock_guard g(m);
      reports.push_back(std::move(refused));
    };
  }
  ~Rig() {
    clock.shutdown();
    tasks.stop();
    threads.wait_all_ended();
    pool_threads.wait_all_ended();
  }

  void note(std::vector<std::string>& list, std::string what) {
    std::lock_guard g(m);
    list.push_back(std::move(what));
  }
  template <class T>
  T copy(const T& v) const {
    std::lock_guard g(m);
    return v;
  }
  void set_builtin(const std::function<void(core::BuiltinShortcuts&)>& change) {
    state.with([&](core::AppState& s) { change(s.builtin_shortcuts); });
  }
  // Presses (and releases) a registered combination, then lets the event
  // loop run the handler and waits for the task or thread it started.
  void press(std::string_view accel, HotkeyState st = HotkeyState::kPressed) {
    ASSERT_TRUE(desk.press_hotkey(hk(accel), st)) << accel;
    loop.run_pending();
    (void)tasks.run([] { return 0; }).get();
    threads.wait_all_ended();
  }
  std::vector<std::string> registered() const {
    std::vector<std::string> out;
    for (const auto& h : desk.registered_hotkeys()) out.push_back(platform::hotkey_text(h));
    return out;
  }
  std::vector<std::string> hotkey_log() const {
    std::vector<std::string> out;
    for (const auto& line : data.messages()) {
      if (line.rfind("[hotkey]", 0) == 0) out.push_back(line);
    }
    return out;
  }
};

TEST(GlobalShortcutRegistration, RunTable) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> arrange;
    std::vector<ShortcutConfig> user;
    std::vector<std::string> registered;  // in registration order
    std::vector<std::string> log;
    std::vector<std::vector<std::string>> reports;
  };
  const std::vector<std::string> default_log = {"[hotkey] registered Ctrl+Shift+V -> Clipboard Panel",
                                                "[hotkey] registered Ctrl+Shift+M -> Voice Popup",
                                                "[hotkey] registered Ctrl+Shift+A -> Quick Actions",
                                                "[hotkey] registered Ctrl+Shift+O -> Screen Text",
                                                "[hotkey] registered Ctrl+Shift+Z -> Undo",
                                                "[hotkey] registered Ctrl+Shift+G -> Summarize Page",
                                                "[hotkey] registered Ctrl+Shift+Space -> Open Tarnwick"};
  const std::vector<std::string> defaults = {"Ctrl+Shift+V", "Ctrl+Shift+M", "Ctrl+Shift+A",    "Ctrl+Shift+O",
                                             "Ctrl+Shift+Z", "Ctrl+Shift+G", "Ctrl+Shift+Space"};
  auto with = [](std::vector<std::string> v, std::vector<std::string> more) {
    v.insert(v.end(), more.begin(), more.end());
    return v;
  };
  const Case cases[] = {
      {"defaults: seven entries, the launcher unassigned", [](Rig&) {}, {}, defaults, default_log, {}},
      {"the launcher on the show-app combination: the later entry is refused",
       [](Rig& r) { r.set_builtin([](auto& b) { b.palette = "Ctrl+Shift+Space"; }); },
       {},
       {"Ctrl+Shift+Space", "Ctrl+Shift+V", "Ctrl+Shift+M", "Ctrl+Shift+A", "Ctrl+Shift+O", "Ctrl+Shift+Z",
        "Ctrl+Shift+G"},
       {"[hotkey] registered Ctrl+Shift+Space -> Launcher", "[hotkey] registered Ctrl+Shift+V -> Clipboard Panel",
        "[hotkey] registered Ctrl+Shift+M -> Voice Popup", "[hotkey] registered Ctrl+Shift+A -> Quick Actions",
        "[hotkey] registered Ctrl+Shift+O -> Screen Text", "[hotkey] registered Ctrl+Shift+Z -> Undo",
        "[hotkey] registered Ctrl+Shift+G -> Summarize Page",
        std::string("[hotkey] FAILED Ctrl+Shift+Space for Open Tarnwick: ") +
            "Hotkey Ctrl+Shift+Space is already in use by this application."},
       {{"Ctrl+Shift+Space (Open Tarnwick)"}}},
      {"a padded built-in value registers and logs trimmed; unknown and blank values are skipped silently",
       [](Rig& r) {
         r.set_builtin([](auto& b) {
           b.actions = " Ctrl+Shift+A ";
           b.undo = "nonsense";
           b.voice = "   ";
           b.ocr = "";
         });
       },
       {},
       {"Ctrl+Shift+V", "Ctrl+Shift+A", "Ctrl+Shift+G", "Ctrl+Shift+Space"},
       {"[hotkey] registered Ctrl+Shift+V -> Clipboard Panel", "[hotkey] registered Ctrl+Shift+A -> Quick Actions",
        "[hotkey] registered Ctrl+Shift+G -> Summarize Page", "[hotkey] registered Ctrl+Shift+Space -> Open Tarnwick"},
       {}},
      {"taken by another program, and a user shortcut on a built-in combination: one report, built-in first",
       [](Rig& r) { r.desk.hold_hotkey_elsewhere(hk("Ctrl+Shift+V")); },
       {{"u1", "Ctrl+Shift+A", "fix", std::nullopt}, {"u2", "Ctrl+Alt+T", "translate", "German"}},
       {"Ctrl+Shift+M", "Ctrl+Shift+A", "Ctrl+Shift+O", "Ctrl+Shift+Z", "Ctrl+Shift+G", "Ctrl+Shift+Space",
        "Ctrl+Alt+T"},
       {std::string("[hotkey] FAILED Ctrl+Shift+V for Clipboard Panel: ") +
            "Could not register hotkey Ctrl+Shift+V: it is already in use by another application.",
        "[hotkey] registered Ctrl+Shift+M -> Voice Popup", "[hotkey] registered Ctrl+Shift+A -> Quick Actions",
        "[hotkey] registered Ctrl+Shift+O -> Screen Text", "[hotkey] registered Ctrl+Shift+Z -> Undo",
        "[hotkey] registered Ctrl+Shift+G -> Summarize Page", "[hotkey] registered Ctrl+Shift+Space -> Open Tarnwick"},
       {{"Ctrl+Shift+V (Clipboard Panel)", "Ctrl+Shift+A (fix)"}}},
      {"user hotkeys are taken as stored: empty and unknown ones are neither registered nor reported, and a "
       "padded part names nothing (\" Ctrl+Alt+F\" reads as Alt+F)",
       [](Rig&) {},
       {{"a", " Ctrl+Alt+F", "fix", std::nullopt},
        {"b", "", "fix", std::nullopt},
        {"c", "Ctrl+Foo", "fix", std::nullopt},
        {"d", "Ctrl+Alt+Return", "fix", std::nullopt}},
       with(defaults, {"Alt+F"}),
       default_log,
       {}},
      {"a user shortcut given twice: the second is refused",
       [](Rig&) {},
       {{"a", "Ctrl+Alt+F", "fix", std::nullopt}, {"b", "ctrl+alt+f", "shorten", std::nullopt}},
       with(defaults, {"Ctrl+Alt+F"}),
       default_log,
       {{"ctrl+alt+f (shorten)"}}},
      {"workflow hotkeys: after the built-ins, before the user list, refusals silent",
       [](Rig& r) {
         r.state.with([](core::AppState& s) {
           s.workflows = {core::Workflow{"w1", "Clash", "", "", "Ctrl+Shift+A", {}},
                          core::Workflow{"w2", "Mine", "", "", "Ctrl+Alt+W", {}},
                          core::Workflow{"w3", "Blank", "", "", " ", {}}};
         });
       },
       {{"u", "Ctrl+Alt+W", "fix", std::nullopt}},
       with(defaults, {"Ctrl+Alt+W"}),
       default_log,
       {{"Ctrl+Alt+W (fix)"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    c.arrange(r);
    r.shortcuts.register_all(c.user);
    EXPECT_EQ(r.registered(), c.registered);
    EXPECT_EQ(r.hotkey_log(), c.log);
    EXPECT_EQ(r.copy(r.reports), c.reports);
  }
}

TEST(GlobalShortcutRegistration, EveryRunReplacesTheWholeSet) {
  Rig r;
  r.shortcuts.register_all({{"u", "Ctrl+Alt+F", "fix", std::nullopt}});
  r.set_builtin([](auto& b) { b.clipboard = "Ctrl+Alt+C"; });
  r.shortcuts.register_all({});
  const auto now = r.registered();
  EXPECT_EQ(std::count(now.begin(), now.end(), "Ctrl+Alt+F"), 0);
  EXPECT_EQ(std::count(now.begin(), now.end(), "Ctrl+Shift+V"), 0);
  EXPECT_EQ(std::count(now.begin(), now.end(), "Ctrl+Alt+C"), 1);
  // A failing unregister-all is no reason to stop.
  EXPECT_EQ(r.copy(r.reports).size(), 0u);
}

TEST(GlobalShortcutPresses, EachBuiltInPressStartsItsFlow) {
  struct Case {
    const char* field;
    const char* accel;
    const char* label;
    std::vector<std::string> started;
    std::vector<std::string> usage;
    const char* thread;  // the named thread it starts, or empty for a task
  } cases[] = {
      {"palette", "Ctrl+Alt+L", "Launcher", {"launcher"}, {"feature Launcher"}, ""},
      {"clipboard", "Ctrl+Shift+V", "Clipboard Panel", {"clipboard"}, {"feature Clipboard Panel"}, ""},
      {"voice", "Ctrl+Shift+M", "Voice Popup", {"voice"}, {"feature Voice Popup"}, ""},
      {"actions", "Ctrl+Shift+A", "Quick Actions", {"quick-actions"}, {"feature Quick Actions"}, ""},
      {"ocr", "Ctrl+Shift+O", "Screen Text", {"screen-text"}, {"feature Screen Text"}, ""},
      {"undo", "Ctrl+Shift+Z", "Undo", {"undo"}, {"feature Undo"}, "do_undo"},
      {"summarize",
       "Ctrl+Shift+G",
       "Summarize Page",
       {"run summarize (page)"},
       {"feature Summarize Page", "action summarize_page summarize"},
       "page-summarize"},
      {"show_app", "Ctrl+Shift+Space", "Open Tarnwick", {"launcher"}, {"feature Open Tarnwick"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    Rig r;
    r.set_builtin([](auto& b) { b.palette = "Ctrl+Alt+L"; });
    r.shortcuts.register_all({});
    r.press(c.accel, HotkeyState::kReleased);
    EXPECT_TRUE(r.copy(r.started).empty()) << "a release starts nothing";
    r.press(c.accel);
    EXPECT_EQ(r.copy(r.started), c.started);
    EXPECT_EQ(r.copy(r.usage), c.usage);
    EXPECT_EQ(r.hotkey_log().back(), std::string("[hotkey] fired ") + c.accel + " -> " + c.label);
    const auto threads = r.threads.started();
    if (*c.thread != '\0') {
      EXPECT_NE(std::find(threads.begin(), threads.end(), c.thread), threads.end());
    }
    EXPECT_TRUE(r.events.emitted().empty()) << "built-in presses emit nothing";
  }
}

TEST(GlobalShortcutPresses, UserAndWorkflowPresses) {
  Rig r;
  r.state.with([](core::AppState& s) { s.workflows = {core::Workflow{"w1", "W", "", "", "Ctrl+Alt+W", {}}}; });
  r.shortcuts.register_all({{"u1", "ctrl+alt+t", "translate", "German"}});
  r.press("Ctrl+Alt+T");
  ASSERT_EQ(r.events.emitted().size(), 1u);
  EXPECT_EQ(r.events.emitted()[0].event, "shortcut-fired");
  EXPECT_EQ(r.events.emitted()[0].payload.dump(), R"({"hotkey":"ctrl+alt+t"})");
  EXPECT_EQ(r.copy(r.usage), (std::vector<std::string>{"action shortcut translate"}));
  const auto threads = r.threads.started();
  EXPECT_NE(std::find(threads.begin(), threads.end(), "do_process"), threads.end());
  // The summarize flag is not set for an ordinary mode.
  EXPECT_EQ(r.copy(r.started), (std::vector<std::string>{"run translate German"}));

  r.press("Ctrl+Alt+W", HotkeyState::kReleased);
  r.press("Ctrl+Alt+W");
  EXPECT_EQ(r.copy(r.started).back(), "workflow w1");
  EXPECT_EQ(r.events.emitted().size(), 1u) << "a workflow press emits nothing";
  EXPECT_EQ(r.hotkey_log().back(), "[hotkey] registered Ctrl+Shift+Space -> Open Tarnwick")
      << "user and workflow presses write no line";
}

// The handler only logs, queues the usage event and hands the work to a
// task: with every task thread busy, the press is handled all the same and
// its work waits for the pool.
TEST(GlobalShortcutPresses, APressHandsItsWorkToATask) {
  Rig r;
  r.shortcuts.register_all({});
  std::promise<void> release;
  auto busy = r.tasks.run([gate = release.get_future().share()] {
    gate.wait();
    return 0;
  });
  ASSERT_TRUE(r.desk.press_hotkey(hk("Ctrl+Shift+V"), HotkeyState::kPressed));
  r.loop.run_pending();
  EXPECT_TRUE(r.copy(r.started).empty()) << "the work waits for the task pool";
  release.set_value();
  (void)busy.get();
  (void)r.tasks.run([] { return 0; }).get();
  EXPECT_EQ(r.copy(r.started), (std::vector<std::string>{"clipboard"}));
}

// --- the re-registration after a new user list ---

TEST(ShortcutReregistration, WaitsForTheQuickActionsCapture) {
  struct Case {
    const char* name;
    std::int64_t capture_ends_ms;  // the capture runs until then
    std::int64_t earliest, latest;
  } cases[] = {
      {"no capture: at once", 0, 0, 0},
      {"a capture that ends after 200 ms: at the next step", 200, 200, 220},
      {"a capture that never ends: after the limit and one more step", 1'000'000, 3000, 3020},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    const std::int64_t ends = c.capture_ends_ms;
    r.shortcuts.flows().capture_active = [&r, ends] { return r.clock.elapsed_ms() < ends; };
    r.shortcuts.update_shortcuts({{"u", "Ctrl+Alt+F", "fix", std::nullopt}});
    r.threads.wait_all_ended();
    const auto runs = r.copy(r.runs_at);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_GE(runs[0], c.earliest);
    EXPECT_LE(runs[0], c.latest);
    const auto now = r.registered();
    EXPECT_NE(std::find(now.begin(), now.end(), "Ctrl+Alt+F"), now.end());
  }
}

TEST(ShortcutReregistration, RacingRunsLeaveOneCompleteSet) {
  // A slowed service lets the worker of update_shortcuts and a change of the
  // built-in set overlap; whichever runs last, the set is one whole run.
  // The overlap differs from round to round.
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    Rig r;
    r.desk.inject(platform::sim::SimOp::kHotkeyRegister, platform::sim::Fault::slow(5ms));
    r.shortcuts.update_shortcuts({{"u", "Ctrl+Alt+F", "fix", std::nullopt}});
    core::BuiltinShortcuts changed = default_builtin_shortcuts();
    changed.palette = "Ctrl+Alt+L";
    std::thread setter([&] {
      platform::FakeClock::Participant p(r.clock);
      ASSERT_TRUE(r.shortcuts.set_builtin_shortcuts(changed));
    });
    {
      platform::BlockedScope blocked(r.clock);
      setter.join();
    }
    r.threads.wait_all_ended();
    auto now = r.registered();
    std::sort(now.begin(), now.end());
    std::vector<std::string> whole = {"Ctrl+Alt+F",   "Ctrl+Alt+L",       "Ctrl+Shift+A",
                                      "Ctrl+Shift+G", "Ctrl+Shift+M",     "Ctrl+Shift+O",
                                      "Ctrl+Shift+V", "Ctrl+Shift+Space", "Ctrl+Shift+Z"};
    std::sort(whole.begin(), whole.end());
    EXPECT_EQ(now, whole);
    EXPECT_TRUE(r.copy(r.reports).empty());
  }
}

// --- the commands ---

struct CommandRig : Rig {
  platform::WorkerPool blocking{threads, "blocking-sync", 1};
  core::commands::CommandTable table;
  core::commands::Dispatcher dispatcher{table, tasks, blocking};
  CommandRig() { shortcuts.register_commands(table); }
  ~CommandRig() { blocking.stop(); }
  core::commands::Reply call(const char* name, const Json& args = Json::object()) {
    platform::Promise<OrderedJson> promise(clock);
    auto future = promise.future();
    EXPECT_TRUE(dispatcher.invoke(name, args, [&](core::commands::Reply reply) { promise.set(std::move(reply)); }));
    return future.get();
  }
  std::size_t runs() const { return copy(runs_at).size(); }
  std::vector<ShortcutConfig> user_list() {
    return state.with([](core::AppState& s) { return s.custom_shortcuts; });
  }
};

TEST(ShortcutCommands, SetBuiltinValidatesFiveFieldsAndStoresTheRest) {
  struct Case {
    Json shortcuts;
    std::optional<std::string> error;
  } cases[] = {
      {{{"actions", "Ctrl+Foo"}}, "Quick Actions is not a valid shortcut: Ctrl+Foo"},
      {{{"palette", "Ctrl+Return "}}, "Command Palette is not a valid shortcut: Ctrl+Return "},
      {{{"palette", " Ctrl+Alt+L"}}, std::nullopt},  // a padded part names nothing: Alt+L
      {{{"palette", "Ctrl+Alt+L"}, {"clipboard", "x"}, {"voice", "y"}}, "Clipboard is not a valid shortcut: x"},
      {{{"ocr", "Shift"}}, "Screen text is not a valid shortcut: Shift"},
      {{{"palette", "   "}}, std::nullopt},
      {{{"undo", "nonsense"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shortcuts.dump());
    CommandRig r;
    r.set_builtin([](auto& b) { b.summarize = "Ctrl+Alt+S"; });
    r.shortcuts.register_all({});
    const auto before = r.registered();
    auto reply = r.call("set_builtin_shortcuts", {{"shortcuts", c.shortcuts}});
    const auto set = r.state.with([](core::AppState& s) { return s.builtin_shortcuts; });
    if (c.error) {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), *c.error);
      EXPECT_EQ(set.summarize, "Ctrl+Alt+S") << "the state stays as it was";
      EXPECT_FALSE(std::filesystem::exists(builtin_shortcuts_path()));
      EXPECT_EQ(r.registered(), before);
      continue;
    }
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(set.summarize, "Ctrl+Shift+G") << "missing keys take their defaults, not earlier values";
    EXPECT_EQ(load_builtin_shortcuts(), set) << "saved";
    const auto now = r.registered();
    const bool undo_given = c.shortcuts.contains("undo");
    EXPECT_EQ(std::count(now.begin(), now.end(), "Ctrl+Shift+Z"), undo_given ? 0 : 1) << "nonsense stays unregistered";
  }
}

TEST(ShortcutCommands, ResetAndGetAnswerTheSet) {
  CommandRig r;
  ASSERT_TRUE(r.call("set_builtin_shortcuts", {{"shortcuts", {{"actions", "Ctrl+Alt+A"}}}}));
  auto got = r.call("get_builtin_shortcuts");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->at("actions"), "Ctrl+Alt+A");
  const std::size_t runs = r.runs();
  auto reset = r.call("reset_builtin_shortcuts");
  ASSERT_TRUE(reset);
  EXPECT_EQ(dump_compact(*reset), builtin_shortcuts_to_compact_json(default_builtin_shortcuts()));
  EXPECT_EQ(load_builtin_shortcuts(), default_builtin_shortcuts());
  EXPECT_EQ(r.runs(), runs + 1) << "registered again";
}

TEST(ShortcutCommands, UpdateRegistersOnlyAChangedList) {
  CommandRig r;
  const Json list = Json::array({Json::array({"a1", "Ctrl+Alt+F", "fix"})});
  ASSERT_TRUE(r.call("update_shortcuts", {{"shortcuts", list}}));
  r.threads.wait_all_ended();
  EXPECT_EQ(r.runs(), 1u) << "the first list registers, also when it equals the empty start";
  ASSERT_EQ(r.user_list().size(), 1u);
  EXPECT_EQ(r.user_list()[0].id, "a1");
  EXPECT_EQ(r.user_list()[0].language, std::nullopt);

  // The same entry as an object with a null language: unchanged.
  const Json same = Json::array({{{"id", "a1"}, {"hotkey", "Ctrl+Alt+F"}, {"mode", "fix"}, {"language", nullptr}}});
  ASSERT_TRUE(r.call("update_shortcuts", {{"shortcuts", same}}));
  r.threads.wait_all_ended();
  EXPECT_EQ(r.runs(), 1u);

  // Only the id differs: registers again.
  ASSERT_TRUE(r.call("update_shortcuts", {{"shortcuts", Json::array({Json::array({"a2", "Ctrl+Alt+F", "fix"})})}}));
  r.threads.wait_all_ended();
  EXPECT_EQ(r.runs(), 2u);

  // A list that cannot be read fails whole; the state keeps the last list.
  auto bad = r.call("update_shortcuts", {{"shortcuts", Json::array({{{"id", "x"}, {"hotkey", "Ctrl+Alt+G"}}})}});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("invalid args `shortcuts` for command `update_shortcuts`"), std::string::npos);
  EXPECT_EQ(r.user_list()[0].id, "a2");
  EXPECT_FALSE(r.call("update_shortcuts", {{"shortcuts", "Ctrl+Alt+F"}}));

  // An empty list drops the user shortcuts and keeps the built-in entries.
  ASSERT_TRUE(r.call("update_shortcuts", {{"shortcuts", Json::array()}}));
  r.threads.wait_all_ended();
  const auto now = r.registered();
  EXPECT_EQ(std::count(now.begin(), now.end(), "Ctrl+Alt+F"), 0);
  EXPECT_EQ(std::count(now.begin(), now.end(), "Ctrl+Shift+A"), 1);
}

TEST(ShortcutCommands, UnregisterAllLeavesNothingUntilTheNextRegistration) {
  CommandRig r;
  const Json list = Json::array({Json::array({"a1", "Ctrl+Alt+F", "fix"})});
  ASSERT_TRUE(r.call("update_shortcuts", {{"shortcuts", list}}));
  r.threads.wait_all_ended();
  ASSERT_TRUE(r.call("unregister_all_shortcuts"));
  EXPECT_TRUE(r.registered().empty());
  EXPECT_TRUE(r.user_list().empty());
  EXPECT_EQ(r.state.with([](core::AppState& s) { return s.custom_shortcuts_registered; }), false);
  // The same list as before registers again.
  ASSERT_TRUE(r.call("update_shortcuts", {{"shortcuts", list}}));
  r.threads.wait_all_ended();
  EXPECT_EQ(r.registered().size(), 8u);
}

}  // namespace
}  // namespace twk::triggers
