#include "core/render_mode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/settings_file.h"
#include "core/state/process_values.h"
#include "platform/threads.h"
#include "support/data_dir.h"
#include "support/map_environment.h"

namespace twk::core {
namespace {

using testing::DataDirScope;
using testing::MapEnvironment;

TEST(RenderMode, TheGpuIsUsedOnlyWhenTheSavedModeAsksForItWithFewerThanFiveAttempts) {
  struct Case {
    const char* content;  // nullptr: no file
    bool gpu;
  } cases[] = {
      {nullptr, false},
      {R"({"attempts":1,"mode":"gpu"})", true},
      {R"({"mode":"gpu"})", true},
      {R"({"attempts":4,"mode":"gpu"})", true},
      {R"({"attempts":5,"mode":"gpu"})", false},
      {R"({"attempts":99,"mode":"gpu"})", false},
      // counts that are not unsigned integers do not count
      {R"({"attempts":-3,"mode":"gpu"})", true},
      {R"({"attempts":2.5,"mode":"gpu"})", true},
      {R"({"attempts":7.0,"mode":"gpu"})", true},
      {R"({"attempts":"7","mode":"gpu"})", true},
      {R"({"attempts":0,"mode":"GPU"})", false},
      {R"({"attempts":0,"mode":"nogpu"})", false},
      {R"({"attempts":0})", false},
      {R"(["gpu"])", false},
      {R"("gpu")", false},
      {R"({"attempts":1,"mode":"gpu")", false},  // not JSON
      {"", false},
  };
  for (const auto& c : cases) {
    DataDirScope scope;
    if (c.content != nullptr) testing::write_all(scope.data_dir() / kRenderModeFile, c.content);
    EXPECT_EQ(should_start_with_gpu(), c.gpu) << (c.content ? c.content : "no file");
  }
}

TEST(RenderMode, AnUnparsableFileIsKeptAsideAndMeansNoGpu) {
  DataDirScope scope;
  testing::write_all(scope.data_dir() / kRenderModeFile, "{nope");
  EXPECT_FALSE(should_start_with_gpu());
  EXPECT_FALSE(std::filesystem::exists(scope.data_dir() / kRenderModeFile));
  EXPECT_EQ(testing::read_all(scope.data_dir() / "render-mode.json.bad"), "{nope");
}

TEST(RenderMode, JsonOfTheWrongShapeIsKeptAsideToo) {
  for (const char* text : {R"(["gpu"])", R"("gpu")", "null"}) {
    SCOPED_TRACE(text);
    DataDirScope scope;
    testing::write_all(scope.data_dir() / kRenderModeFile, text);
    EXPECT_FALSE(should_start_with_gpu());
    EXPECT_EQ(testing::read_all(scope.data_dir() / "render-mode.json.bad"), text);
  }
  // Members of the wrong kind only fall back to their defaults.
  DataDirScope scope;
  testing::write_all(scope.data_dir() / kRenderModeFile, R"({"attempts":"7","mode":"gpu"})");
  EXPECT_TRUE(should_start_with_gpu());
  EXPECT_FALSE(std::filesystem::exists(scope.data_dir() / "render-mode.json.bad"));
}

TEST(RenderMode, WithoutTheGpuTheSwitchIsAddedToTheInheritedBrowserArguments) {
  struct Case {
    std::optional<std::string> inherited;
    std::string want;
  } cases[] = {
      {std::nullopt, "--disable-gpu"},
      {"", "--disable-gpu"},
      {"--lang=de", "--lang=de --disable-gpu"},
      {"--disable-gpu", "--disable-gpu --disable-gpu"},  // a second copy, as inherited values always get
      {std::string("--x=\xff"), "--disable-gpu"},        // not valid Unicode counts as unset
  };
  for (const auto& c : cases) {
    DataDirScope scope;
    MapEnvironment env;
    if (c.inherited) env.vars[kBrowserArgsVariable] = *c.inherited;
    auto gpu = apply_render_mode(env);
    ASSERT_TRUE(gpu.ok());
    EXPECT_FALSE(*gpu);
    EXPECT_EQ(env.vars[kBrowserArgsVariable], c.want);
    EXPECT_EQ(scope.log(), "");  // nothing is logged
  }
}

TEST(RenderMode, SoftwareRenderingBecomesChromiumsOwnSwitches) {
  const std::vector<std::string> software = {"--disable-gpu", "--disable-gpu-compositing"};
  struct Case {
    std::optional<std::string> browser_args;
    std::vector<std::string> want;
  } cases[] = {
      {std::nullopt, {}},  // a GPU start leaves the variable alone
      {"", {}},
      {"--lang=de", {}},
      {"--disable-gpu", software},
      {"--lang=de --disable-gpu", software},
      {"--lang=de\t--disable-gpu  ", software},
      {"--disable-gpus", {}},  // another word
  };
  for (const auto& c : cases)
    EXPECT_EQ(chromium_render_switches(c.browser_args), c.want) << c.browser_args.value_or("unset");

  // What start-up leaves in the variable for software rendering is read so.
  DataDirScope scope;
  MapEnvironment env;
  ASSERT_TRUE(apply_render_mode(env).ok());
  EXPECT_EQ(chromium_render_switches(env.vars[kBrowserArgsVariable]), software);
}

TEST(RenderMode, AGpuStartLogsItsLineAndLeavesTheEnvironmentAlone) {
  platform::FakeClock clock(0);
  DataDirScope scope(&clock);
  testing::write_all(scope.data_dir() / kRenderModeFile, R"({"attempts":1,"mode":"gpu"})");
  MapEnvironment env;
  env.vars[kBrowserArgsVariable] = "--inherited";
  auto gpu = apply_render_mode(env);
  ASSERT_TRUE(gpu.ok());
  EXPECT_TRUE(*gpu);
  EXPECT_EQ(env.vars[kBrowserArgsVariable], "--inherited");
  EXPECT_EQ(scope.log(),
            "1970-01-01 00:00:00Z [render] starting with GPU acceleration (previous mode failed to render)\n");
}

TEST(RenderMode, AFailedEnvironmentChangeIsAnError) {
  DataDirScope scope;
  MapEnvironment env;
  env.set_error = "Cannot allocate memory";
  auto gpu = apply_render_mode(env);
  ASSERT_FALSE(gpu.ok());
  EXPECT_EQ(gpu.error(), "Cannot allocate memory");
}

TEST(RenderMode, TheProcessEnvironmentIsChangedForThisProcess) {
  ProcessEnvironment env;
  const std::string name = "TWK_RENDER_TEST_VARIABLE";
  ::unsetenv(name.c_str());
  EXPECT_FALSE(env.get(name));
  ASSERT_TRUE(env.set(name, "a b").ok());
  EXPECT_EQ(env.get(name), "a b");
  EXPECT_EQ(env.set("", "x").error(), "Invalid argument");
  ::unsetenv(name.c_str());
}

// --- the blank-window fallback ---

using namespace std::chrono_literals;

// One run of the program as far as the render mode goes: the watchdog on a
// fake clock, the main page booting (or not) before it looks.
struct ProgramRun {
  platform::FakeClock clock;
  platform::ThreadSpawner threads{clock};
  PageLoadProgress progress{clock};
  std::vector<std::string> dialogs;

  ProgramRun() { reset_process_values_for_tests(); }
  ~ProgramRun() {
    clock.shutdown();
    threads.wait_all_ended();
  }

  BlankWindowWatchdog watchdog() {
    return {clock, &progress, [this](std::string_view caption, std::string_view message) {
              dialogs.push_back(std::string(caption) + "|" + std::string(message));
            }};
  }

  // Starts the watchdog, lets the page boot after `boot_after` (never when
  // nullopt) and lets 13 s pass; answers whether this run used the GPU.
  bool go(std::optional<platform::Millis> boot_after) {
    const bool gpu = should_start_with_gpu();
    EXPECT_TRUE(start_blank_window_watchdog(threads, watchdog()));
    if (boot_after) {
      clock.advance(*boot_after);
      frontend_ready();
      clock.advance(13s - *boot_after);
    } else {
      clock.advance(13s);
    }
    return gpu;
  }
};

TEST(BlankWindowFallback, TheStoredModeMovesBetweenRunsAsTheStateTableSays) {
  struct Case {
    const char* before;  // nullptr: no file
    bool booted;
    const char* after;  // nullptr: no file
  } cases[] = {
      {nullptr, true, nullptr},
      {nullptr, false, R"({"attempts":1,"mode":"gpu"})"},
      // an unreadable file was kept aside when the run started, so a boot
      // finds none to reset
      {"{nope", true, nullptr},
      {"{nope", false, R"({"attempts":1,"mode":"gpu"})"},
      {"", false, R"({"attempts":1,"mode":"gpu"})"},
      {R"({"attempts":2,"mode":"gpu"})", true, R"({"attempts":0,"mode":"gpu"})"},
      {R"({"attempts":2,"mode":"gpu"})", false, R"({"attempts":3,"mode":"nogpu"})"},
      {R"({"attempts":2,"mode":"nogpu"})", true, R"({"attempts":0,"mode":"nogpu"})"},
      {R"({"attempts":2,"mode":"nogpu"})", false, R"({"attempts":3,"mode":"gpu"})"},
      {R"({"attempts":2})", false, R"({"attempts":3,"mode":"gpu"})"},
      {R"({"attempts":5,"mode":"gpu"})", true, R"({"attempts":0,"mode":"nogpu"})"},
      {R"({"attempts":5,"mode":"gpu"})", false, R"({"attempts":6,"mode":"gpu"})"},
      // a count that is not an unsigned integer: the next blank start is 1
      {R"({"attempts":-3,"mode":"nogpu"})", false, R"({"attempts":1,"mode":"gpu"})"},
      {R"({"attempts":2.5,"mode":"nogpu"})", false, R"({"attempts":1,"mode":"gpu"})"},
      {R"({"attempts":"7","mode":"nogpu"})", false, R"({"attempts":1,"mode":"gpu"})"},
      {R"({"attempts":18446744073709551615,"mode":"nogpu"})", false,
       R"({"attempts":18446744073709551615,"mode":"gpu"})"},  // the count stays at its top
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.before ? c.before : "no file") + (c.booted ? " booted" : " blank"));
    DataDirScope scope;
    const auto file = scope.data_dir() / kRenderModeFile;
    if (c.before != nullptr) testing::write_all(file, c.before);
    ProgramRun run;
    run.go(c.booted ? std::optional<platform::Millis>(2s) : std::nullopt);
    if (c.after == nullptr) {
      EXPECT_FALSE(std::filesystem::exists(file));
    } else {
      EXPECT_EQ(testing::read_all(file), c.after);
    }
    EXPECT_EQ(run.dialogs.size(), c.booted ? 0u : 1u);
  }
}

// The browser never asked for the page: blank after 12 s from its start.
// The dialog says the pages did not paint and how the next start renders;
// nothing is opened (the watchdog has no opener at all).
TEST(BlankWindowFallback, ABlankStartLogsBothLinesAndShowsADialogNamingTheNextRendering) {
  struct Case {
    const char* before;  // nullptr: no file
    const char* next;    // the rendering the dialog names
  } cases[] = {
      {nullptr, "The next start uses GPU rendering, which fixes this on some PCs."},
      {R"({"attempts":1,"mode":"gpu"})", "The next start uses software rendering, which fixes this on most PCs."},
      // five blank starts counted: "gpu" is stored, yet the start is without
      {R"({"attempts":5,"mode":"nogpu"})", "The next start uses software rendering, which fixes this on most PCs."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before != nullptr ? c.before : "no file");
    platform::FakeClock log_clock(0);
    DataDirScope scope(&log_clock);
    if (c.before != nullptr) testing::write_all(scope.data_dir() / kRenderModeFile, c.before);
    ProgramRun run;
    run.go(std::nullopt);
    const auto lines = scope.messages();
    ASSERT_EQ(lines.size(), 2u) << scope.log();
    EXPECT_EQ(lines[0],
              "[window] main frontend NEVER booted after 12s - window is up but nothing rendered (black-screen "
              "signature: check GPU compositing, WebView2 version above, bundle load)");
    EXPECT_EQ(lines[1].rfind("[render] nothing rendered this session; next launch will use ", 0), 0u) << lines[1];
    ASSERT_EQ(run.dialogs.size(), 1u);
    EXPECT_EQ(run.dialogs[0],
              "Tarnwick AI - nothing rendered|Tarnwick AI opened its window, but its pages did not paint.\n\n"
              "Please close Tarnwick AI and open it again. " +
                  std::string(c.next));
  }
}

// A page the browser asked for is loading: slow, not blank. The wait runs
// from its latest sign of loading (its first request, further requests,
// its bridge connecting), never longer than a minute from the start.
TEST(BlankWindowFallback, APageStillLoadingIsASlowStartAndOnlyAPageThatStopsLoadingIsBlank) {
  enum Kind { kWindow, kRequested, kActivity, kBoot };
  struct Event {
    platform::Millis at;
    Kind kind;
  };
  struct Case {
    const char* name;
    std::vector<Event> events;
    std::optional<platform::Millis> blank_at;  // nullopt: never flipped
  } cases[] = {
      {"page requested at 1 s, its files and bridge until 14 s, booted at 15 s",
       {{1s, kRequested}, {3s, kActivity}, {8s, kActivity}, {14s, kActivity}, {15s, kBoot}},
       std::nullopt},
      {"the browser itself slow: first request at 11 s, booted at 15 s",
       {{11s, kRequested}, {15s, kBoot}},
       std::nullopt},
      {"booted at 21 s, 11 s after its bridge connected",
       {{2s, kRequested}, {10s, kActivity}, {21s, kBoot}},
       std::nullopt},
      {"requested at 3 s and then nothing: blank 12 s later", {{3s, kRequested}}, 15s},
      {"loading stopped at 20 s: blank at 32 s", {{1s, kRequested}, {10s, kActivity}, {20s, kActivity}}, 32s},
      // a request before the page's own one is another window's: not a sign
      {"only other requests: blank at 12 s", {{1s, kActivity}, {5s, kActivity}}, 12s},
      // a busy machine: the browser's window is up long before the page is
      // asked for
      {"window found at 10 s, page requested at 20 s, booted at 25 s",
       {{10s, kWindow}, {20s, kRequested}, {25s, kBoot}},
       std::nullopt},
      {"window found at 5 s, a request at 9 s, then nothing: blank at 21 s", {{5s, kWindow}, {9s, kActivity}}, 21s},
      {"window found only after the wait: blank at 12 s", {{13s, kWindow}, {14s, kRequested}}, 12s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataDirScope scope;
    const auto file = scope.data_dir() / kRenderModeFile;
    ProgramRun run;
    ASSERT_TRUE(start_blank_window_watchdog(run.threads, run.watchdog()));
    platform::Millis now{0};
    std::optional<platform::Millis> flipped;
    auto advance_to = [&](platform::Millis t) {
      for (; now < t; now += 250ms) {
        run.clock.advance(250ms);
        if (!flipped && std::filesystem::exists(file)) flipped = now + 250ms;
      }
    };
    for (const Event& e : c.events) {
      advance_to(e.at);
      if (e.kind == kWindow) run.progress.browser_window_found();
      if (e.kind == kRequested) run.progress.page_requested();
      if (e.kind == kActivity) run.progress.page_activity();
      if (e.kind == kBoot) frontend_ready();
    }
    advance_to(90s);
    EXPECT_EQ(flipped, c.blank_at);
    EXPECT_EQ(run.dialogs.size(), c.blank_at ? 1u : 0u);
    if (!c.blank_at) EXPECT_FALSE(std::filesystem::exists(file));  // no file was there to reset
    const auto lines = scope.messages();
    const bool slow_logged = std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("main frontend still loading after 12s") != std::string::npos &&
             l.find("a slow start, render mode kept") != std::string::npos;
    });
    const bool loading_by_12s =
        !c.events.empty() && (c.events[0].kind == kRequested || c.events[0].kind == kWindow) && c.events[0].at <= 12s;
    EXPECT_EQ(slow_logged, loading_by_12s) << scope.log();
  }
}

// However busy, a page not booted a minute after the browser started is
// blank.
TEST(BlankWindowFallback, APageThatKeepsLoadingWithoutBootingIsBlankAfterAMinute) {
  DataDirScope scope;
  ProgramRun run;
  ASSERT_TRUE(start_blank_window_watchdog(run.threads, run.watchdog()));
  run.clock.advance(1s);
  run.progress.page_requested();
  for (int s = 2; s < 60; ++s) {
    run.clock.advance(1s);
    run.progress.page_activity();
    EXPECT_TRUE(run.dialogs.empty()) << s;
  }
  run.clock.advance(1s);
  EXPECT_EQ(run.dialogs.size(), 1u);
  EXPECT_EQ(testing::read_all(scope.data_dir() / kRenderModeFile), R"({"attempts":1,"mode":"gpu"})");
}

TEST(BlankWindowFallback, TheWatchdogLooksOnceAfterTwelveSecondsAndALateBootStillResetsTheCount) {
  DataDirScope scope;
  const auto file = scope.data_dir() / kRenderModeFile;
  testing::write_all(file, R"({"attempts":1,"mode":"gpu"})");
  ProgramRun run;
  ASSERT_TRUE(start_blank_window_watchdog(run.threads, {run.clock, &run.progress, {}}));
  run.clock.advance(11'999ms);
  EXPECT_EQ(testing::read_all(file), R"({"attempts":1,"mode":"gpu"})");  // not yet
  run.clock.advance(1ms);
  EXPECT_EQ(testing::read_all(file), R"({"attempts":2,"mode":"nogpu"})");
  // Booting after the watchdog fired stores the mode the file now asks for.
  frontend_ready();
  frontend_ready();  // a second call rewrites, without a second log line
  EXPECT_EQ(testing::read_all(file), R"({"attempts":0,"mode":"nogpu"})");
  std::size_t booted = 0;
  for (const auto& m : scope.messages()) booted += m == "[window] main frontend booted" ? 1 : 0;
  EXPECT_EQ(booted, 1u);
}

TEST(BlankWindowFallback, BlankStartsInARowAlternateUntilFiveThenStayWithoutGpuUntilOneRenders) {
  DataDirScope scope;
  const auto file = scope.data_dir() / kRenderModeFile;
  // (did the run use the GPU, the file after it)
  const std::vector<std::pair<bool, std::string>> want = {
      {false, R"({"attempts":1,"mode":"gpu"})"}, {true, R"({"attempts":2,"mode":"nogpu"})"},
      {false, R"({"attempts":3,"mode":"gpu"})"}, {true, R"({"attempts":4,"mode":"nogpu"})"},
      {false, R"({"attempts":5,"mode":"gpu"})"}, {false, R"({"attempts":6,"mode":"gpu"})"},
      {false, R"({"attempts":7,"mode":"gpu"})"},
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("blank run " + std::to_string(i + 1));
    ProgramRun run;
    EXPECT_EQ(run.go(std::nullopt), want[i].first);
    EXPECT_EQ(testing::read_all(file), want[i].second);
  }
  ProgramRun rendered;
  EXPECT_FALSE(rendered.go(3s));
  EXPECT_EQ(testing::read_all(file), R"({"attempts":0,"mode":"nogpu"})");
  ProgramRun next;
  EXPECT_FALSE(next.go(1s));
  EXPECT_EQ(testing::read_all(file), R"({"attempts":0,"mode":"nogpu"})");
}

TEST(BlankWindowFallback, ACorruptOrHugeFileIsKeptAsideAndTheRunCountsAsAFirstBlankStart) {
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"corrupt", "{\"attempts\":1,"},
      {"wrong shape", "[1,2]"},
      {"huge", std::string(kMaxSettingsFileBytes + 1, ' ')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataDirScope scope;
    const auto file = scope.data_dir() / kRenderModeFile;
    testing::write_all(file, c.content);
    ProgramRun run;
    run.go(std::nullopt);
    EXPECT_EQ(testing::read_all(file), R"({"attempts":1,"mode":"gpu"})");
    EXPECT_EQ(std::filesystem::file_size(scope.data_dir() / "render-mode.json.bad"), c.content.size());
  }
}

}  // namespace
}  // namespace twk::core
