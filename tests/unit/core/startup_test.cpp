#include "core/startup.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "core/setup_steps.h"
#include "log_lines.h"
#include "support/data_dir.h"
#include "support/fixed_process.h"
#include "support/map_environment.h"

namespace twk::core {
namespace {

using testing::DataDirScope;
using testing::MapEnvironment;
namespace fs = std::filesystem;

// A client handle for tests: the client type belongs to the AI clients and
// is never dereferenced here, so the handle points into a stand-in owner.
std::shared_ptr<ai::HttpClient> client_handle() {
  auto owner = std::make_shared<int>(0);
  return std::shared_ptr<ai::HttpClient>(owner, reinterpret_cast<ai::HttpClient*>(owner.get()));
}

// Start-up on a fake clock with a temporary data folder; every hook records
// that it ran.
struct StartupRun {
  platform::FakeClock clock{1735689600000};
  DataDirScope scope{&clock};
  platform::ThreadSpawner threads{clock};
  MapEnvironment env;
  StartupHooks hooks;
  std::mutex m;
  std::vector<std::string> journal;

  StartupRun() {
    hooks.build_context = [this]() -> Result<HostContext> {
      note("build_context");
      return HostContext{"Tarnwick AI", "1.7.6", "com.morva.tarnwick-ai"};
    };
  }
  ~StartupRun() { threads.wait_all_ended(); }

  void note(std::string what) {
    std::lock_guard g(m);
    journal.push_back(std::move(what));
  }
  void write(const char* name, const std::string& content) { testing::write_all(scope.data_dir() / name, content); }
  Result<Started> start() { return start_up(env, clock, threads, hooks); }
  AppState state_after_start() {
    auto started = start();
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error());
    if (!started.ok()) return AppState{};
    return started->state->with([](AppState& s) { return s; });
  }
};

TEST(Startup, TriggersEnabledFile) {
  struct Case {
    const char* content;  // nullptr: no file
    bool enabled;
  } cases[] = {
      {nullptr, true}, {"0", false}, {"0\n", false}, {" 0\r\n", false}, {"\t0 ", false}, {"00", true},
      {"false", true}, {"1", true},  {"", true},     {"0 0", true},     {"no", true},
  };
  for (const auto& c : cases) {
    StartupRun run;
    if (c.content != nullptr) run.write(kTriggersEnabledFile, c.content);
    EXPECT_EQ(run.state_after_start().triggers_enabled, c.enabled) << (c.content ? c.content : "no file");
  }
}

TEST(Startup, TriggerPromptFile) {
  struct Case {
    const char* content;
    std::string prompt;
  } cases[] = {
      {nullptr, ""},
      {"  Answer briefly.\r\n", "Answer briefly."},
      {"  line one\nline two\r\n", "line one\nline two"},
      {"\n\n", ""},
      {"Grüße\u00a0", "Grüße"},
  };
  for (const auto& c : cases) {
    StartupRun run;
    if (c.content != nullptr) run.write(kTriggerPromptFile, c.content);
    EXPECT_EQ(run.state_after_start().trigger_custom_prompt, c.prompt) << (c.content ? c.content : "no file");
  }
}

TEST(Startup, UnreadableOrNonUtf8TextFilesFallBackAndAreKeptAside) {
  StartupRun run;
  run.write(kTriggersEnabledFile, "0\xff");
  run.write(kTriggerPromptFile, "\xc3(");
  const AppState s = run.state_after_start();
  EXPECT_TRUE(s.triggers_enabled);
  EXPECT_EQ(s.trigger_custom_prompt, "");
  const fs::path dir = run.scope.data_dir();
  EXPECT_FALSE(fs::exists(dir / kTriggersEnabledFile));
  EXPECT_EQ(testing::read_all(dir / "triggers-enabled.txt.bad"), "0\xff");
  EXPECT_EQ(testing::read_all(dir / "trigger-prompt.txt.bad"), "\xc3(");

  // A folder where the file should be cannot be read as text either.
  StartupRun folder;
  fs::create_directories(folder.scope.data_dir() / kTriggersEnabledFile);
  EXPECT_TRUE(folder.state_after_start().triggers_enabled);
}

TEST(Startup, WithEverySettingsFileMissingTheDefaultsApplyAndNothingIsShown) {
  StartupRun run;
  auto started = run.start();
  ASSERT_TRUE(started.ok());
  const AppState s = started->state->with([](AppState& st) { return st; });
  EXPECT_EQ(s.default_language, "English");
  EXPECT_TRUE(s.triggers_enabled && s.hide_on_blur && s.require_double_space && s.notifications_enabled &&
              s.sounds_enabled && s.uia_detection_enabled);
  EXPECT_EQ(static_cast<int>(s.target_category), 7);
  EXPECT_EQ(s.credits_remaining, 0u);
  EXPECT_EQ(s.byok_settings(), ByokSettings{});
  EXPECT_EQ(s.builtin_shortcuts, BuiltinShortcuts{});
  EXPECT_TRUE(s.workflows.empty() && s.custom_shortcuts.empty() && s.clipboard_history.items.empty());
  EXPECT_EQ(s.clipboard_history.max_items, 50u);
  EXPECT_EQ(s.action_started_at, run.clock.now());  // the instant of start-up
  EXPECT_FALSE(started->gpu);
  EXPECT_EQ(run.env.vars[kBrowserArgsVariable], "--disable-gpu");
  EXPECT_EQ(started->context.version, "1.7.6");
  // The log holds only start-up's summary of the host services: no
  // "[render]" line, no settings complaint.
  EXPECT_EQ(log_messages(run.scope.log()),
            std::vector<std::string>{"[app] host services: single-instance (absent), clipboard (absent), "
                                     "global-shortcuts (absent), deep-links (absent), notifications (absent), "
                                     "updater (absent), process (absent)"});
  EXPECT_FALSE(fs::exists(run.scope.data_dir() / kRenderModeFile));
}

TEST(Startup, StepsRunInTheirOrderWithLoadersAndServicesInTheirs) {
  StartupRun run;
  for (HostService s : {HostService::kProcess, HostService::kClipboard, HostService::kSingleInstance}) {
    run.hooks.host_services.provide(s, [&run, s]() -> Status {
      run.note(std::string("service ") + std::string(host_service_name(s)));
      return {};
    });
  }
  ByokSettings byok;
  byok.enabled = true;
  byok.provider = Provider::kAnthropic;
  byok.keys = {{"anthropic", "sk-ant-test"}};
  byok.api_key = "sk-ant-test";
  byok.model = "claude";
  run.hooks.loaders.byok = [&] {
    run.note("byok");
    return byok;
  };
  const auto http = client_handle();
  HttpClientOptions seen{};
  run.hooks.make_http_client = [&](const HttpClientOptions& o) -> Result<std::shared_ptr<ai::HttpClient>> {
    run.note("http");
    seen = o;
    return http;
  };
  run.hooks.loaders.workflows = [&] {
    run.note("workflows");
    Workflow w;
    w.id = "wf";
    w.steps.push_back(WorkflowStep{"fix", std::nullopt, InputSource::kOriginalText, "Fixed"});
    return std::vector<Workflow>{w};
  };
  run.hooks.loaders.builtin_shortcuts = [&] {
    run.note("builtin_shortcuts");
    BuiltinShortcuts b;
    b.palette = "Ctrl+Alt+P";
    return b;
  };
  std::shared_ptr<SharedState> registered;
  run.hooks.register_state = [&](std::shared_ptr<SharedState> s) {
    run.note("register_state");
    registered = std::move(s);
  };
  run.hooks.install_hooks = [&](std::shared_ptr<SharedState> s) -> Status {
    run.note("install_hooks");
    EXPECT_EQ(s, registered);
    return {};
  };
  const auto main_thread = std::this_thread::get_id();
  std::size_t context_stack = 0;
  std::thread::id context_thread;
  run.hooks.build_context = [&]() -> Result<HostContext> {
    run.note("build_context");
    context_thread = std::this_thread::get_id();
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &context_stack);
    pthread_attr_destroy(&attr);
    return HostContext{"Tarnwick AI", "9.9.9", "id"};
  };
  run.hooks.build_host = [&](const HostContext& c) -> Status {
    run.note("build_host " + c.version);
    return {};
  };

  auto started = run.start();
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(run.journal, (std::vector<std::string>{"service single-instance", "service clipboard", "service process",
                                                   "byok", "http", "workflows", "builtin_shortcuts", "register_state",
                                                   "install_hooks", "build_context", "build_host 9.9.9"}));
  EXPECT_EQ(seen.total_timeout, std::chrono::seconds(15));
  EXPECT_EQ(seen.connect_timeout, std::chrono::seconds(4));
  EXPECT_NE(context_thread, main_thread);
  EXPECT_GE(context_stack, kContextThreadStackBytes);
  const AppState s = registered->with([](AppState& st) { return st; });
  EXPECT_EQ(s.byok_settings(), byok);
  EXPECT_EQ(s.http, http);
  ASSERT_EQ(s.workflows.size(), 1u);
  EXPECT_EQ(s.workflows[0].id, "wf");
  EXPECT_EQ(s.builtin_shortcuts.palette, "Ctrl+Alt+P");
  EXPECT_EQ(log_messages(run.scope.log()).back(),
            "[app] host services: single-instance, clipboard, global-shortcuts (absent), deep-links (absent), "
            "notifications (absent), updater (absent), process");
}

TEST(Startup, EveryFailureBeforeTheLoopIsAnsweredAndLoggedAndStopsTheLaterSteps) {
  struct Case {
    const char* name;
    std::function<void(StartupRun&)> inject;
    std::string message;
  } cases[] = {
      {"environment", [](StartupRun& r) { r.env.set_error = "Cannot allocate memory"; },
       "could not set WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS: Cannot allocate memory"},
      {"host service",
       [](StartupRun& r) {
         r.hooks.host_services.provide(HostService::kUpdater, []() -> Status { return fail("no public key"); });
       },
       "could not register the updater service: no public key"},
      {"http client",
       [](StartupRun& r) {
         r.hooks.make_http_client = [](const HttpClientOptions&) -> Result<std::shared_ptr<ai::HttpClient>> {
           return fail("TLS backend unavailable");
         };
       },
       "Failed to build HTTP client: TLS backend unavailable"},
      {"loader throws",
       [](StartupRun& r) {
         r.hooks.loaders.workflows = []() -> std::vector<Workflow> { throw std::runtime_error("bad_alloc"); };
       },
       "start-up failed with an internal error: bad_alloc"},
      {"hooks", [](StartupRun& r) { r.hooks.install_hooks = [](auto) -> Status { return fail("command table: x"); }; },
       "command table: x"},
      {"context thread",
       [](StartupRun& r) {
         r.threads.set_refuse_policy([](std::string_view name) -> std::optional<std::string> {
           if (name == "context-creation") return "Resource temporarily unavailable";
           return std::nullopt;
         });
       },
       "unable to create thread with 8MiB stack"},
      {"context",
       [](StartupRun& r) { r.hooks.build_context = []() -> Result<HostContext> { return fail("no pages embedded"); }; },
       "building the generated application context failed during creation: no pages embedded"},
      {"context throws",
       [](StartupRun& r) { r.hooks.build_context = []() -> Result<HostContext> { throw std::runtime_error("oops"); }; },
       "building the generated application context failed during creation: oops"},
      {"setup step",
       [](StartupRun& r) {
         r.hooks.build_host = [](const HostContext&) -> Status {
           return fail("setup step tray failed: no default window icon");
         };
       },
       "running the application failed: setup step tray failed: no default window icon"},
  };
  for (const auto& c : cases) {
    StartupRun run;
    bool host_built = false;
    run.hooks.build_host = [&](const HostContext&) -> Status {
      host_built = true;
      return {};
    };
    c.inject(run);
    auto started = run.start();
    ASSERT_FALSE(started.ok()) << c.name;
    EXPECT_EQ(started.error(), c.message) << c.name;
    const auto log = log_messages(run.scope.log());
    EXPECT_EQ(log.back(), "[app] start-up failed: " + c.message) << c.name;
    EXPECT_FALSE(host_built) << c.name;
  }
}

TEST(Startup, AGpuStartWritesItsRenderLineFirstThenTheSetupBanner) {
  StartupRun run;
  run.write(kRenderModeFile, R"({"attempts":1,"mode":"gpu"})");
  run.env.vars[kBrowserArgsVariable] = "--inherited";
  const testing::FixedProcess process(1, std::nullopt);
  SetupSteps steps;
  std::string version;
  add_banner_step(steps, version, process);
  add_crash_filter_step(steps);
  run.hooks.build_host = [&](const HostContext& c) {
    version = c.version;
    return steps.run();
  };
  auto started = run.start();
  ASSERT_TRUE(started.ok());
  EXPECT_TRUE(started->gpu);
  EXPECT_EQ(run.env.vars[kBrowserArgsVariable], "--inherited");
  const auto log = log_messages(run.scope.log());
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0], "[render] starting with GPU acceleration (previous mode failed to render)");
  EXPECT_EQ(log[1].rfind("=== session start === app=1.7.6 ", 0), 0u);
  EXPECT_EQ(log[2], "[crash] handler installed");
  EXPECT_EQ(log[3], "[app] setup steps run in order: banner, crash_filter");
  EXPECT_EQ(log[4].rfind("[app] host services: ", 0), 0u);
}

}  // namespace
}  // namespace twk::core
