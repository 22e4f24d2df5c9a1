// The foreground application's record on the simulated desktop, the
// delivery target, the names shown for executables, and the two trackers on
// simulated time (the foreground tracker against the real trigger engine).
#include "capture/app_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "base/utf8.h"
#include "triggers/input_listener.h"
#include "triggers/trigger_engine.h"
#include "unit/capture/capture_env.h"

namespace twk::capture {
namespace {

namespace apps = platform::sim::apps;
using platform::kNoWindow;
using platform::sim::AppSpec;
using platform::sim::ControlKind;
using platform::sim::Fault;
using platform::sim::SimApp;
using platform::sim::SimOp;

// A window of its own process with this image path and these exact title
// units, in front.
SimApp launch(CaptureEnv& env, std::string exe, std::u16string title, bool can_open = true) {
  AppSpec spec;
  spec.exe_path = std::move(exe);
  spec.can_open = can_open;
  spec.window_class = "AppFrame";
  spec.title_units = std::move(title);
  spec.control = ControlKind::kPlain;
  return env.desk.launch(spec);
}

TEST(ForegroundAppContext, WhatTheWindowInFrontGives) {
  const std::u16string long_title = std::u16string(300, u'x');
  // 254 units and a surrogate pair: the cut at 255 splits the pair.
  const std::u16string split_pair = std::u16string(254, u'a') + u"\U0001F600";
  struct Case {
    const char* name;
    std::string exe;
    std::u16string title;
    bool can_open;
    AppContext want;
  } const cases[] = {
      {"an editor",
       "C:\\Windows\\System32\\notepad.exe",
       u"notes.txt - Notepad",
       true,
       {"notepad.exe", "notes.txt - Notepad", AppCategory::kOther}},
      {"the letter case as reported",
       "C:\\Program Files\\Microsoft Office\\root\\Office16\\WINWORD.EXE",
       u"Report - Word",
       true,
       {"WINWORD.EXE", "Report - Word", AppCategory::kDocument}},
      {"a browser on a mail site",
       "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
       u"Inbox - Gmail - Google Chrome",
       true,
       {"chrome.exe", "Inbox - Gmail - Google Chrome", AppCategory::kEmail}},
      {"a path without a backslash", "slack.exe", u"Slack", true, {"slack.exe", "Slack", AppCategory::kMessaging}},
      {"a process that cannot be opened, titled like a mail site",
       "C:\\Program Files\\Google\\chrome.exe",
       u"Inbox - Gmail",
       false,
       {"", "Inbox - Gmail", AppCategory::kOther}},
      {"an empty image path", "", u"Untitled", true, {"", "Untitled", AppCategory::kOther}},
      {"a path ending in a backslash", "C:\\Tools\\", u"Tool", true, {"", "Tool", AppCategory::kOther}},
      {"a lone surrogate in the title",
       "C:\\x\\chrome.exe",
       u"Inbox \xD800 Gmail",
       true,
       {"chrome.exe", "Inbox \uFFFD Gmail", AppCategory::kEmail}},
      {"a title over 255 units is cut",
       "C:\\x\\notepad.exe",
       long_title,
       true,
       {"notepad.exe", std::string(255, 'x'), AppCategory::kOther}},
      {"the cut splits a surrogate pair",
       "C:\\x\\notepad.exe",
       split_pair,
       true,
       {"notepad.exe", std::string(254, 'a') + "\uFFFD", AppCategory::kOther}},
      {"no title", "C:\\x\\code.exe", u"", true, {"code.exe", "", AppCategory::kIde}},
      // A Linux desktop's image paths: the name is cut at the slash too.
      {"a Linux path",
       "/usr/lib/slack/slack",
       u"general - Slack",
       true,
       {"slack", "general - Slack", AppCategory::kMessaging}},
      {"a Linux path ending in a slash", "/opt/tool/", u"Tool", true, {"", "Tool", AppCategory::kOther}},
      {"both separators, the last one wins", "C:\\x/y\\code.exe", u"", true, {"code.exe", "", AppCategory::kIde}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureEnv env;
    launch(env, c.exe, c.title, c.can_open);
    const AppContext got = foreground_app_context(env.services);
    EXPECT_EQ(got.app, c.want.app);
    EXPECT_EQ(got.title, c.want.title);
    EXPECT_EQ(got.category, c.want.category);
  }
}

// A terminal is known by its window class when its program's name tells
// nothing; the class never overrides a kind the name gives.
TEST(ForegroundAppContext, ATerminalByItsWindowClass) {
  struct Case {
    const char* name;
    std::string exe;
    std::string window_class;
    AppCategory want;
  } const cases[] = {
      {"xterm", "/usr/bin/xterm", "XTerm", AppCategory::kTerminal},
      {"a terminal run by an interpreter", "/usr/bin/python3.11", "Terminator", AppCategory::kTerminal},
      {"a short name no substring could hold", "/usr/local/bin/st", "st-256color", AppCategory::kTerminal},
      {"an editor run by the same interpreter", "/usr/bin/python3.11", "AppFrame", AppCategory::kOther},
      {"a name that gives a kind", "/usr/bin/slack", "XTerm", AppCategory::kMessaging},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureEnv env;
    AppSpec spec;
    spec.exe_path = c.exe;
    spec.window_class = c.window_class;
    spec.title_units = u"~";
    spec.control = ControlKind::kPlain;
    env.desk.launch(spec);
    EXPECT_EQ(foreground_app_context(env.services).category, c.want);
  }
}

TEST(ForegroundAppContext, BadProcessesAndNoWindow) {
  CaptureEnv env;
  // Nothing in front: the empty record.
  AppContext got = foreground_app_context(env.services);
  EXPECT_EQ(got.app, "");
  EXPECT_EQ(got.title, "");
  EXPECT_EQ(got.category, AppCategory::kOther);

  // An image path of 300 units does not fit the 260-unit buffer.
  apps::long_names(env.desk);
  got = foreground_app_context(env.services);
  EXPECT_EQ(got.app, "");
  EXPECT_EQ(utf8::to_utf16(got.title).size(), 255u);

  // A path with a lone surrogate keeps its file name, the unit replaced.
  SimApp odd = launch(env, "", u"Odd");
  const std::uint32_t pid = env.desk.add_process_units(
      u"C:\\Apps\\sl\xDC00"
      u"ck.exe");
  platform::sim::WindowSpec spec;
  spec.thread_id = env.desk.add_thread(pid);
  spec.class_name = "Frame";
  spec.title = "Slack";
  const auto window = env.desk.add_window(spec);
  env.desk.bring_to_front(window);
  got = foreground_app_context(env.services);
  EXPECT_EQ(got.app, "sl\uFFFDck.exe");
  EXPECT_EQ(got.category, AppCategory::kOther);

  // The process query failing gives an empty app; the title is still read.
  env.desk.bring_to_front(odd.window);
  apps::slack(env.desk);
  env.desk.inject(SimOp::kProcessOpen, Fault::fail_once());
  got = foreground_app_context(env.services);
  EXPECT_EQ(got.app, "");
  EXPECT_EQ(got.category, AppCategory::kOther);
  EXPECT_FALSE(got.title.empty());
  EXPECT_EQ(foreground_app_context(env.services).app, "slack.exe");
}

TEST(RememberForegroundApp, RecordsOnlyAForeignWindow) {
  CaptureEnv env;
  env.own = apps::own_windows(env.desk);
  const auto untouched = [&env] {
    return env.state.with([](core::AppState& s) {
      return s.delivery_target_window == kNoWindow && !s.app_context && s.target_category == AppCategory::kOther;
    });
  };

  remember_foreground_app(env.services);  // nothing in front
  EXPECT_TRUE(untouched());
  for (const char* label : {"main", "actions", "palette", "preview"}) {
    SCOPED_TRACE(label);
    env.desk.bring_to_front(env.own.labels.at(label));
    remember_foreground_app(env.services);
    EXPECT_TRUE(untouched());
  }
  env.desk.bring_to_front(env.own.dialog);
  remember_foreground_app(env.services);
  EXPECT_TRUE(untouched());

  const SimApp mail = apps::outlook(env.desk, "Hello");
  remember_foreground_app(env.services);
  auto st = env.state.lock();
  EXPECT_EQ(st->delivery_target_window, mail.window);
  EXPECT_EQ(st->target_category, AppCategory::kEmail);
  ASSERT_TRUE(st->app_context);
  EXPECT_EQ(st->app_context->app, "OUTLOOK.EXE");
  EXPECT_EQ(st->app_context->category, AppCategory::kEmail);
  EXPECT_EQ(st->last_foreground_window, kNoWindow);  // the tracker's field, not this one's
}

TEST(TargetNeedsWmPaste, DocumentsAndNotionAnywhere) {
  enum class Front { kWord, kNotionTab, kOtherTab, kNoteApp, kNotepadNotionTitle, kShoutedTitle, kTerminal, kNone };
  struct Case {
    const char* name;
    Front front;
    bool want;
  } const cases[] = {
      {"a word processor is a Document", Front::kWord, true},
      {"a browser tab titled with notion", Front::kNotionTab, true},
      {"a browser tab with another title", Front::kOtherTab, false},
      {"the note app", Front::kNoteApp, true},
      {"notion in the title of any app", Front::kNotepadNotionTitle, true},
      {"in any letter case", Front::kShoutedTitle, true},
      {"a terminal", Front::kTerminal, false},
      {"nothing in front", Front::kNone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureEnv env;
    switch (c.front) {
      case Front::kWord:
        apps::word_processor(env.desk, "text");
        break;
      case Front::kNotionTab:
        apps::browser(env.desk, "Roadmap | Notion - Google Chrome");
        break;
      case Front::kOtherTab:
        apps::browser(env.desk, "Weather - Google Chrome");
        break;
      case Front::kNoteApp:
        apps::note_app(env.desk);
        break;
      case Front::kNotepadNotionTitle:
        launch(env, "C:\\Windows\\notepad.exe", u"notion-export.md - Notepad");
        break;
      case Front::kShoutedTitle:
        launch(env, "C:\\Apps\\viewer.exe", u"NOTION BACKUP");
        break;
      case Front::kTerminal:
        apps::terminal(env.desk);
        break;
      case Front::kNone:
        break;
    }
    EXPECT_EQ(target_needs_wm_paste(env.services), c.want);
  }
  // The desktop now, not the stored context.
  CaptureEnv env;
  env.state.with([](core::AppState& s) { s.app_context = AppContext{"WINWORD.EXE", "", AppCategory::kDocument}; });
  apps::terminal(env.desk);
  EXPECT_FALSE(target_needs_wm_paste(env.services));
}

TEST(AppNames, DisplayName) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\Apps\\WhatsApp.Root.exe", "WhatsApp"},
      {"chrome.exe", "Chrome"},
      {"msedge.exe", "Msedge"},
      {"   ", ""},
      {"", ""},
      {".exe", ""},
      {"CODE.EXE", "CODE.EXE"},  // the removal is case-sensitive
      {"  C:\\Windows\\notepad.exe  ", "Notepad"},
      {"/usr/bin/firefox", "Firefox"},
      {"C:\\Apps\\", ""},
      {"tool.exe.exe", "Tool"},
      {"x.app.exe", "X"},
      {"x.exe.app", "X.exe"},  // ".exe" is removed before ".app"
      {"Zed.Root.app.exe", "Zed"},
      {"Zed.app.Root.exe", "Zed.app"},  // ".app" is tried before ".Root" only
      {"\u00E9diteur.exe", "\u00C9diteur"},
      {"\u00DFcan.exe", "SScan"},  // full upper-casing: one character becomes two
      {"\uFB01les.exe", "FIles"},  // a ligature splits
      {"\u0440\u0435\u0434.exe", "\u0420\u0435\u0434"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(app_display_name(in), want);
  }
}

TEST(AppNames, FriendlyName) {
  const std::pair<const char*, const char*> cases[] = {
      {"OLK.EXE", "Outlook"},
      {"ms-teams.exe", "Teams"},
      {"msedge.exe", "Edge"},
      {"zed.exe", "Zed"},
      {".exe", ""},
      {"", ""},
      {"C:\\Program Files\\Notepad++\\notepad++.exe", "Notepad++"},
      {"/opt/vscode/code", "VS Code"},
      {"Code.EXE", "VS Code"},
      {"WINWORD.EXE", "Word"},
      {"POWERPNT.EXE", "PowerPoint"},
      {"code.exe.EXE", "Code.exe"},  // ".exe" goes before ".EXE", so ".exe" stays here
      {"winword.Exe", "Winword.Exe"},
      {"myApp.exe", "MyApp"},  // the stem's own case, first letter raised
      {"\u00E9diteur.exe", "\u00C9diteur"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(friendly_app_name(in), want);
  }
}

// --- the trackers, on simulated time ---

std::optional<AppContext> stored_context(CaptureEnv& env) {
  return env.state.with([](core::AppState& s) { return s.app_context; });
}
platform::WindowHandle last_foreground(CaptureEnv& env) {
  return env.state.with([](core::AppState& s) { return s.last_foreground_window; });
}

// The tracker reads the window in front 2 s after the start, and then 2 s
// (a period boundary) after each change of that window or of its title, our
// own windows included; at rest it reads nothing, until whatever empties
// the context outside it (a sign-out) tells it to read again.
TEST(AppContextTracker, ReadsAtTheBoundaryAfterEachChangeOurWindowsIncluded) {
  AppContextRefresh refresh;  // outlives the tracker's thread
  CaptureEnv env;
  env.own = apps::own_windows(env.desk);
  apps::notepad(env.desk, "x");
  ASSERT_TRUE(start_app_context_tracker(env.services, refresh));
  env.clock.advance_ms(1999);
  EXPECT_FALSE(stored_context(env));
  env.clock.advance_ms(1);
  ASSERT_TRUE(stored_context(env));
  EXPECT_EQ(stored_context(env)->app, "notepad.exe");

  apps::slack(env.desk);
  env.clock.advance_ms(1999);
  EXPECT_EQ(stored_context(env)->app, "notepad.exe");
  env.clock.advance_ms(1);
  EXPECT_EQ(stored_context(env)->category, AppCategory::kMessaging);

  env.desk.bring_to_front(env.own.main());
  env.clock.advance_ms(2000);
  EXPECT_EQ(stored_context(env)->app, "tarnwick-ai.exe");
  EXPECT_EQ(stored_context(env)->title, "Tarnwick AI");

  // A failing process query costs nothing but the name.
  const SimApp elevated = apps::elevated_app(env.desk);
  env.clock.advance_ms(2000);
  EXPECT_EQ(stored_context(env)->app, "");
  EXPECT_EQ(stored_context(env)->title, "Computer Management");

  // At rest nothing is read: a context emptied behind the tracker's back
  // stays empty, until the tracker is told. Its read falls on the 2 s grid
  // the polling had, here 1.5 s after the word.
  env.state.with([](core::AppState& s) { s.app_context.reset(); });
  env.clock.advance_ms(10500);
  EXPECT_FALSE(stored_context(env));
  ASSERT_TRUE(refresh.run());
  env.clock.advance_ms(1499);
  EXPECT_FALSE(stored_context(env));
  env.clock.advance_ms(1);
  ASSERT_TRUE(stored_context(env));
  EXPECT_EQ(stored_context(env)->title, "Computer Management");

  // The title of the window in front changes.
  env.clock.advance_ms(500);
  env.desk.set_title(elevated.window, "Event Viewer");
  env.clock.advance_ms(1499);
  EXPECT_EQ(stored_context(env)->title, "Computer Management");
  env.clock.advance_ms(1);
  EXPECT_EQ(stored_context(env)->title, "Event Viewer");
}

// The real trigger engine behind the reset the foreground tracker runs.
struct TriggerRig {
  std::shared_ptr<triggers::SharedTriggerState> engine;
  TypedTextReset reset;
  std::size_t resets = 0;
  bool state_free_during_reset = true;

  explicit TriggerRig(CaptureEnv& env)
      : engine(std::make_shared<triggers::SharedTriggerState>(
            triggers::new_trigger_state(triggers::default_triggers(), env.clock.now()))) {
    reset.install([this, &env](platform::Instant until) {
      // The tracker has stored the window and released the state lock: a
      // read of the state here must not find it held.
      state_free_during_reset = state_free_during_reset && env.state.with([](core::AppState&) { return true; });
      std::lock_guard<std::mutex> g(engine->mutex);
      triggers::trigger_forget_typed_until(engine->state, until);
      ++resets;
    });
  }
  void type(CaptureEnv& env, std::string_view text) {
    std::lock_guard<std::mutex> g(engine->mutex);
    for (char c : text) triggers::trigger_push_char(engine->state, static_cast<unsigned char>(c), env.clock.now());
    engine->state.dirty = false;  // the hint went out
  }
  std::string typed() {
    std::lock_guard<std::mutex> g(engine->mutex);
    return std::string(engine->state.typed()) + "|" + std::string(engine->state.typed_lower());
  }
  bool pending() {
    std::lock_guard<std::mutex> g(engine->mutex);
    return engine->state.pending().has_value();
  }
  bool dirty() {
    std::lock_guard<std::mutex> g(engine->mutex);
    return engine->state.dirty;
  }
};

TEST(ForegroundTracker, SwitchingBetweenForeignAppsEmptiesTheTypedText) {
  CaptureEnv env;
  env.own = apps::own_windows(env.desk);
  TriggerRig rig(env);
  const SimApp chat = apps::slack(env.desk);
  const SimApp mail = apps::outlook(env.desk, "", false);
  ASSERT_TRUE(start_foreground_tracker(env.services, rig.reset));

  // The main window is found at the first try (250 ms); ticks follow every
  // 200 ms; the first foreign window counts as a switch.
  env.clock.advance_ms(449);
  EXPECT_EQ(last_foreground(env), kNoWindow);
  env.clock.advance_ms(1);
  EXPECT_EQ(last_foreground(env), chat.window);
  EXPECT_EQ(rig.resets, 1u);

  // A pending match, then a switch to the mail client: one tick later the
  // buffers are empty, the match is gone and the hint must be refreshed.
  rig.type(env, "Hi /search cats");
  ASSERT_TRUE(rig.pending());
  ASSERT_EQ(rig.typed(), "Hi /search cats|hi /search cats");
  env.desk.bring_to_front(mail.window);
  env.clock.advance_ms(200);
  EXPECT_EQ(last_foreground(env), mail.window);
  EXPECT_EQ(rig.typed(), "|");
  EXPECT_FALSE(rig.pending());
  EXPECT_TRUE(rig.dirty());
  EXPECT_TRUE(rig.state_free_during_reset);

  // Our own windows change nothing: not the window, not the buffers.
  rig.type(env, "/sea");
  for (const char* label : {"main", "actions", "palette", "preview"}) {
    SCOPED_TRACE(label);
    env.desk.bring_to_front(env.own.labels.at(label));
    env.clock.advance_ms(400);
    EXPECT_EQ(last_foreground(env), mail.window);
    EXPECT_EQ(rig.typed(), "/sea|/sea");
  }
  env.desk.bring_to_front(env.own.dialog);
  env.clock.advance_ms(400);
  EXPECT_EQ(rig.typed(), "/sea|/sea");

  // Back to the same application: no switch. Another one: a switch, and
  // without a pending match the hint stays as it was.
  env.desk.bring_to_front(mail.window);
  env.clock.advance_ms(400);
  EXPECT_EQ(rig.typed(), "/sea|/sea");
  EXPECT_EQ(rig.resets, 2u);
  env.desk.bring_to_front(chat.window);
  env.clock.advance_ms(200);
  EXPECT_EQ(rig.typed(), "|");
  EXPECT_FALSE(rig.dirty());
  EXPECT_EQ(rig.resets, 3u);
}

// A person who switches and types a trigger at once: the tick that sees the
// switch comes up to 200 ms later, and what was typed into the new
// application meanwhile stays for the trigger; what was typed before goes.
TEST(ForegroundTracker, KeysTypedIntoTheNewApplicationBeforeTheTickStay) {
  CaptureEnv env;
  env.own = apps::own_windows(env.desk);
  TriggerRig rig(env);
  const SimApp chat = apps::slack(env.desk);
  const SimApp mail = apps::outlook(env.desk, "", false);
  ASSERT_TRUE(start_foreground_tracker(env.services, rig.reset));
  env.clock.advance_ms(450);
  ASSERT_EQ(last_foreground(env), chat.window);

  rig.type(env, "Hi /search ca");
  env.clock.advance_ms(20);
  env.desk.bring_to_front(mail.window);
  env.clock.advance_ms(30);
  rig.type(env, "so /search dogs");
  env.clock.advance_ms(150);  // the tick at 650 ms
  ASSERT_EQ(last_foreground(env), mail.window);
  EXPECT_EQ(rig.typed(), "so /search dogs|so /search dogs");
  EXPECT_TRUE(rig.pending());
}

// The foreground tracker's wake-ups: none while the window in front stays;
// a switch, even one the desktop makes later by itself, is taken at the tick
// where 200 ms polling would have taken it.
TEST(ForegroundTracker, RestsWhileTheForegroundStaysAndTicksWherePollingWould) {
  CaptureEnv env;
  env.own = apps::own_windows(env.desk);
  std::atomic<int> resets{0};
  TypedTextReset reset;
  reset.install([&resets](platform::Instant) { ++resets; });
  const SimApp chat = apps::slack(env.desk);
  const SimApp mail = apps::outlook(env.desk, "", false);
  const auto wake_ups = [&env] {
    std::size_t n = 0;
    for (const auto& e : env.desk.journal().entries()) {
      n += e.kind == platform::sim::JournalKind::kSleep && e.thread == "foreground-trac";
    }
    return n;
  };
  ASSERT_TRUE(start_foreground_tracker(env.services, reset));
  env.clock.advance_ms(450);
  ASSERT_EQ(last_foreground(env), chat.window);

  const std::size_t before = wake_ups();
  env.clock.advance_ms(10'000);
  EXPECT_EQ(wake_ups(), before) << "no tick while the same window stays in front";

  // Ticks fall at 450 + k * 200 ms: a switch at 10,450 + 1,050 is taken at
  // 11,650, the first tick after it.
  env.desk.bring_to_front_after(mail.window, std::chrono::milliseconds(1050));
  env.clock.advance_ms(1199);
  EXPECT_EQ(last_foreground(env), chat.window);
  env.clock.advance_ms(1);
  EXPECT_EQ(last_foreground(env), mail.window);
  EXPECT_EQ(resets.load(), 2);

  env.desk.bring_to_front(chat.window);
  env.clock.advance_ms(150);
  EXPECT_EQ(last_foreground(env), mail.window);
  env.clock.advance_ms(50);
  EXPECT_EQ(last_foreground(env), chat.window);
  EXPECT_EQ(resets.load(), 3);
}

// A tick that fails is tried again a period later although the desktop
// announced nothing new.
TEST(ForegroundTracker, AFailedTickIsTriedAgainAPeriodLater) {
  CaptureEnv env;
  env.own = apps::own_windows(env.desk);
  std::atomic<int> failures{0};
  CaptureServices flaky = env.services;
  flaky.window_by_label = [&](std::string_view label) -> std::optional<platform::WindowHandle> {
    if (label == "preview" && failures.load() > 0) {
      --failures;
      throw std::runtime_error("the window layer is busy");
    }
    return env.own.lookup(label);
  };
  TypedTextReset reset;
  const SimApp editor = apps::notepad(env.desk);
  ASSERT_TRUE(start_foreground_tracker(flaky, reset));
  env.clock.advance_ms(450);
  ASSERT_EQ(last_foreground(env), editor.window);

  failures = 1;
  const SimApp chat = apps::slack(env.desk);
  env.clock.advance_ms(200);
  EXPECT_EQ(last_foreground(env), editor.window) << "the tick failed";
  env.clock.advance_ms(200);
  EXPECT_EQ(last_foreground(env), chat.window);
}

TEST(ForegroundTracker, ForeignWindowsTitledLikeOursAreTracked) {
  CaptureEnv env;
  const SimApp fake_main = apps::impostor(env.desk, true);  // "Tarnwick AI", made before ours
  env.own = apps::own_windows(env.desk);
  const SimApp viewer = launch(env, "C:\\Apps\\viewer.exe", u"Preview", true);
  env.desk.bring_to_front(fake_main.window);
  TypedTextReset no_engine;  // the trigger engine is not installed
  ForegroundTracker tracker(env.services, no_engine);
  tracker.find_main_window();
  EXPECT_EQ(tracker.main_window(), env.own.main());

  tracker.tick();
  EXPECT_EQ(last_foreground(env), fake_main.window);
  EXPECT_EQ(tracker.previous_window(), fake_main.window);
  env.desk.bring_to_front(viewer.window);
  tracker.tick();
  EXPECT_EQ(last_foreground(env), viewer.window);
  EXPECT_EQ(tracker.previous_window(), viewer.window);
}

TEST(ForegroundTracker, WithoutAMainWindowTheFirstTickComesAfterTwentyTries) {
  CaptureEnv env;
  CaptureServices no_windows = env.services;
  no_windows.window_by_label = [](std::string_view) -> std::optional<platform::WindowHandle> { return std::nullopt; };
  TypedTextReset reset;
  const SimApp editor = apps::notepad(env.desk);
  ASSERT_TRUE(start_foreground_tracker(no_windows, reset));
  env.clock.advance_ms(20 * 250 + 199);
  EXPECT_EQ(last_foreground(env), kNoWindow);
  env.clock.advance_ms(1);
  EXPECT_EQ(last_foreground(env), editor.window);
  // Our own windows are still skipped by their process.
  const auto own = env.desk.add_own_window("Tarnwick AI");
  env.desk.bring_to_front(own);
  env.clock.advance_ms(600);
  EXPECT_EQ(last_foreground(env), editor.window);
}

TEST(TrackerSteps, StartBothThreadsAtTheirPlaces) {
  TypedTextReset reset;
  AppContextRefresh refresh;
  CaptureEnv env;
  core::SetupSteps steps;
  add_tracker_steps(steps, env.services, reset, refresh);
  EXPECT_EQ(steps.names(), (std::vector<std::string>{"app_context_tracker", "foreground_tracker"}));
  ASSERT_TRUE(steps.run().ok());
  const auto started = env.threads.started();
  EXPECT_NE(std::find(started.begin(), started.end(), "app-context-tracker"), started.end());
  EXPECT_NE(std::find(started.begin(), started.end(), "foreground-tracker"), started.end());
}

}  // namespace
}  // namespace twk::capture
