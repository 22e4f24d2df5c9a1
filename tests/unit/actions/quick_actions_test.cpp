// The quick-actions back end on the simulated desktop against the loopback
// peer as the own service: the capture for the pop-up with its deadline, the
// refusals and the language rule of actions_execute, the paste-mode worker
// end to end into fixture applications (verified, unverified, failed), the
// window mode's stream, and the insert and hand-over commands of a shown
// result.
#include "actions/quick_actions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "actions/quick_action_results.h"
#include "capture/input_lock.h"
#include "capture/quick_capture.h"
#include "core/commands/dispatcher.h"
#include "platform/sim/fixture_apps.h"
#include "support/wait.h"
#include "unit/actions/run_env.h"

namespace twk::actions {
namespace {

namespace apps = platform::sim::apps;
using ai::testing::Piece;
using ai::testing::Reply;
using platform::sim::Fault;
using platform::sim::PasteMode;
using platform::sim::SimOp;
using namespace std::chrono_literals;

// The quick actions over RunEnv, with our windows as a recorded set of
// labels (the pop-up open at the start).
struct QuickEnv : testing::RunEnv {
  platform::WorkerPool blocking{threads, "quick-blocking", 2};
  QuickActions q{runs, blocking, {}, {}};
  mutable std::mutex m;
  std::set<std::string, std::less<>> open{"actions"};
  std::vector<std::string> calls;
  std::vector<std::string> usage;

  QuickEnv() {
    q.windows.exists = [this](std::string_view label) {
      std::lock_guard g(m);
      return open.contains(label);
    };
    q.windows.close = [this](std::string_view label) { record("close " + std::string(label), label, false); };
    q.windows.hide = [this](std::string_view label) { record("hide " + std::string(label)); };
    q.windows.activate_actions = [this] { record("activate actions"); };
    q.windows.show_processing_popup = [this](const std::string& label) {
      record("processing " + label, "typing", true);
    };
    q.windows.reopen_after_failed_paste = [this](const std::string& text, const std::string& result) {
      record("reopen " + text + " | " + result, "actions", true);
    };
    q.windows.text_scale = [] { return 1.25; };
    q.action_used = [this](std::string_view surface, std::string_view mode) {
      std::lock_guard g(m);
      usage.push_back(std::string(surface) + " " + std::string(mode));
    };
  }
  ~QuickEnv() {
    // Captures past their deadline still sleep on the clock.
    clock.shutdown();
    blocking.stop();
  }

  void record(std::string call, std::string_view label = {}, bool opens = false) {
    std::lock_guard g(m);
    calls.push_back(std::move(call));
    if (label.empty()) return;
    if (opens) {
      open.emplace(label);
    } else {
      open.erase(std::string(label));
    }
  }
  std::vector<std::string> window_calls() const {
    std::lock_guard g(m);
    return calls;
  }
  std::vector<std::string> usage_events() const {
    std::lock_guard g(m);
    return usage;
  }
  void set_open(std::string label, bool on) {
    std::lock_guard g(m);
    if (on) {
      open.insert(std::move(label));
    } else {
      open.erase(label);
    }
  }
  // A fixture application in front as the delivery target.
  void target(const platform::sim::SimApp& app) {
    state.with([&](core::AppState& s) {
      s.delivery_target_window = app.window;
      s.last_foreground_window = app.window;
    });
  }
  // Lets simulated time pass until an event of this name was emitted.
  bool wait_event(std::string_view name) {
    return testing::run_until(clock, [&] {
      for (const auto& e : events.emitted()) {
        if (e.event == name) return true;
      }
      return false;
    });
  }
  std::optional<OrderedJson> payload_of(std::string_view name) const {
    for (const auto& e : events.emitted()) {
      if (e.event == name) return e.payload;
    }
    return std::nullopt;
  }
  Result<OrderedJson> execute(std::string mode, std::string text, std::optional<std::string> custom, bool window,
                              std::optional<std::string> language = std::nullopt) {
    return actions_execute(
        q, ActionsExecuteArgs{std::move(mode), std::move(text), std::move(custom), window, std::move(language)});
  }
  Json last_request() {
    auto requests = peer.requests_to("POST", "/api/process");
    EXPECT_FALSE(requests.empty());
    return requests.empty() ? Json() : requests.back().json().value_or(Json());
  }
};

TEST(QuickActionLanguage, TranslateAloneGetsALanguage) {
  struct Case {
    const char* mode;
    std::optional<std::string> given;
    const char* fallback;
    std::optional<std::string> want;
  } const cases[] = {
      {"translate", "  German ", "English", "German"},   {"translate", "   ", "English", "English"},
      {"translate", std::nullopt, " French ", "French"}, {"translate", "", "  ", "English"},
      {"Translate", "German", "English", std::nullopt},  {"fix", "German", "English", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " / " + c.given.value_or("(none)") + " / " + c.fallback);
    EXPECT_EQ(resolve_quick_action_language(c.mode, c.given, c.fallback), c.want);
  }
}

TEST(QuickActionRoute, SignInOrAUsableOwnKey) {
  struct Case {
    const char* what;
    std::string token;
    bool byok;
    core::Provider provider;
    std::string key;
    std::optional<std::string> base_url;
    bool usable;
  } const cases[] = {
      {"signed in", "tok", false, core::Provider::kOpenAi, "", std::nullopt, true},
      {"nothing", "", false, core::Provider::kOpenAi, "sk", std::nullopt, false},
      {"own key on with a key", "", true, core::Provider::kOpenAi, "sk", std::nullopt, true},
      {"own key on without a key", "", true, core::Provider::kAnthropic, "", std::nullopt, false},
      {"custom with a blank base URL", "", true, core::Provider::kCustom, "sk", "   ", false},
      {"custom without a key but with a base URL", "", true, core::Provider::kCustom, "", "http://x", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ai::AiRequest r;
    r.auth_token = c.token;
    r.byok_enabled = c.byok;
    r.byok_provider = c.provider;
    r.byok_api_key = c.key;
    r.byok_base_url = c.base_url;
    EXPECT_EQ(ai_route_usable(r), c.usable);
  }
}

TEST(QuickActionsExecute, ABlankTextWithoutAnInstructionIsRefusedBeforeAnything) {
  QuickEnv env;
  env.answer("never");
  auto reply = env.execute("fix", "  \n ", std::nullopt, false);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), kNoSelectionMessage);
  EXPECT_EQ(env.snapshot().delivery_mode, "fix") << "the mode is stored before the test";
  EXPECT_TRUE(env.usage_events().empty());
  EXPECT_EQ(env.event_names(), std::vector<std::string>{"action-error"});
  EXPECT_EQ(env.window_calls(), std::vector<std::string>{}) << "the pop-up stays";
  EXPECT_NE(env.error_line().find("[action] no-text failed"), std::string::npos);
}

TEST(QuickActionsExecute, WindowModeWithoutARouteIsRefusedAfterTheUsageEvent) {
  struct Case {
    const char* what;
    bool byok;
    core::Provider provider;
    std::string key;
    std::optional<std::string> base_url;
    bool streams;
  } const cases[] = {
      {"no sign-in, no own key", false, core::Provider::kOpenAi, "", std::nullopt, false},
      {"custom provider with a base URL of spaces", true, core::Provider::kCustom, "sk-1", "   ", false},
      {"openai with a key", true, core::Provider::kOpenAi, "sk-1", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QuickEnv env;
    env.state.with([&](core::AppState& s) {
      s.auth_token.clear();
      s.byok_enabled = c.byok;
      s.byok_provider = c.provider;
      s.byok_api_key = c.key;
      s.byok_base_url = c.base_url;
    });
    auto reply = env.execute("fix", "some text", std::nullopt, true);
    EXPECT_EQ(env.usage_events(), std::vector<std::string>{"quick_actions fix"});
    if (c.streams) {
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ(*reply, OrderedJson::parse(R"({"streaming":true})"));
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), "Please login first");
      EXPECT_TRUE(env.events.emitted().empty()) << "no notification, no error event";
    }
  }
}

TEST(QuickActionsExecute, WindowModeStreamsIntoThePopup) {
  QuickEnv env;
  env.peer.always(
      "POST", "/api/process",
      Reply::sse({Piece{"data: {\"chunk\":\"Short \"}\n\n"},
                  Piece{"data: {\"chunk\":\"text.\"}\n\ndata: {\"done\":true,\"creditsRemaining\":5}\n\n"}}));
  auto reply = env.execute("shorten", "A much longer text than needed.", std::nullopt, true);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, OrderedJson::parse(R"({"streaming":true})"));
  ASSERT_TRUE(env.wait_event("action-done"));
  std::vector<std::string> to_popup;
  for (const auto& e : env.events.emitted()) {
    if (e.label == std::optional<std::string>("actions")) to_popup.push_back(e.event);
  }
  ASSERT_FALSE(to_popup.empty());
  EXPECT_EQ(to_popup.front(), "ai-result-stream-start");
  EXPECT_EQ(to_popup.back(), "ai-result-stream-done");
  EXPECT_EQ(env.last_request()["mode"], "shorten");
  EXPECT_EQ(env.window_calls(), std::vector<std::string>{}) << "window mode leaves the pop-up open";
  EXPECT_EQ(env.snapshot().pending_ai_result->result, "Short text.");
}

// Paste mode end to end: the command answers at once, the pop-up closes,
// the worker's pauses run on the virtual clock, and the outcome of the paste
// decides the events.
TEST(QuickActionsPaste, TheOutcomeOfThePasteDecidesTheEvents) {
  const auto selected_teh_cat = [](platform::sim::SimDesktop& d) {
    auto a = apps::notepad(d, "teh cat");
    d.select(a.field, 0, 7);
    return a;
  };
  struct Case {
    const char* what;
    std::function<platform::sim::SimApp(platform::sim::SimDesktop&)> open;
    std::string field_after;
    std::vector<std::string> events;
    bool reopened;
    std::chrono::milliseconds answer_delay{0};  // real time before the peer answers
  } const cases[] = {
      {"verified into the selection", selected_teh_cat, "the cat", {"credits-update", "action-done"}, false},
      // Simulated time moves on while the worker waits for the peer: the case
      // waits for the worker, not for a length of simulated time.
      {"a slow answer, verified all the same",
       selected_teh_cat,
       "the cat",
       {"credits-update", "action-done"},
       false,
       std::chrono::milliseconds(300)},
      {"a hung target: unverified, with the toast after the done event",
       [](auto& d) { return apps::hung_app(d, ""); },
       "the cat",
       {"credits-update", "action-done", "show-toast"},
       false},
      {"a field that garbles the paste: failed, the pop-up reopens, no done event",
       [](auto& d) { return apps::stubborn_field(d, "", PasteMode::kGarble); },
       "### ###",
       {"credits-update"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QuickEnv env;
    env.answer("the cat", 41, c.answer_delay);
    auto app = c.open(env.desk);
    env.target(app);
    env.state.with([](core::AppState& s) {
      s.app_context = core::AppContext{"C:\\Windows\\notepad.exe", "notes", core::AppCategory::kDocument};
    });
    const auto start = env.now_ms();
    auto reply = env.execute("fix", "teh cat", std::nullopt, false);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, OrderedJson::parse(R"({"mode":"paste"})"));
    EXPECT_EQ(env.now_ms(), start) << "the command answers at once";

    // The worker runs on a thread of its own: wait for it to end, its
    // last step taken. Its exchange with the peer takes real time, which the
    // clock does not see, so no length of simulated time says it is over;
    // once it has ended, nothing more follows.
    ASSERT_TRUE(testing::run_until(env.clock, [&] {
      const auto calls = env.window_calls();
      return env.threads.alive("action-execute") == 0 && env.event_names().size() >= c.events.size() &&
             (!c.reopened || (!calls.empty() && calls.back().rfind("reopen", 0) == 0));
    }));
    EXPECT_EQ(env.event_names(), c.events);
    EXPECT_EQ(env.desk.text(app.field), c.field_after);
    const auto calls = env.window_calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0], "close actions");
    EXPECT_EQ(calls[1], "processing fix");
    EXPECT_EQ(calls[2], "close typing");
    EXPECT_EQ(calls.back() == "reopen teh cat | the cat", c.reopened);
    EXPECT_GE(env.now_ms() - start, 120 + 400 + 200 + 50) << "the worker's pauses";
    EXPECT_EQ(env.snapshot().credits_remaining, 41u);
    EXPECT_TRUE(env.snapshot().undo_stack.empty()) << "quick actions keep no undo entry";
    EXPECT_FALSE(env.snapshot().action_running);
    if (auto done = env.payload_of("action-done")) {
      EXPECT_EQ(done->dump(),
                R"({"message":"Text fixed","type":"fix","original":"teh cat","result":"the cat","source":"actions"})");
    }
    if (auto toast = env.payload_of("show-toast")) {
      EXPECT_EQ((*toast)["type"], "info");
      EXPECT_EQ((*toast)["title"], "Reply copied to clipboard");
      EXPECT_EQ((*toast)["message"],
                "Switch to Notepad, click in the text field where you want the text, then press Ctrl+V. It's on "
                "your clipboard.");
    }
  }
}

TEST(QuickActionsPaste, ACustomInstructionRunsAsNaturalWithItsOwnTexts) {
  QuickEnv env;
  env.answer("Hi");
  auto app = apps::notepad(env.desk, "Hello");
  env.desk.select(app.field, 0, 5);
  env.target(app);
  ASSERT_TRUE(env.execute("fix", "Hello", std::string("make it shorter"), false));
  ASSERT_TRUE(env.threads.wait_all_ended());
  const Json body = env.last_request();
  EXPECT_EQ(body["text"], "[instruction: make it shorter]\n\nHello");
  EXPECT_EQ(body["mode"], "natural");
  EXPECT_EQ(env.window_calls().at(1), "processing custom");
  auto done = env.payload_of("action-done");
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)["message"], "Custom AI");
  EXPECT_EQ((*done)["type"], "natural");
  EXPECT_EQ(env.snapshot().delivery_mode, "natural");
  EXPECT_EQ(env.usage_events(), std::vector<std::string>{"quick_actions natural"});
  EXPECT_EQ(env.desk.text(app.field), "Hi");
}

TEST(QuickActionsPaste, AnEmptyInstructionWithABlankTextIsSentAsItIs) {
  QuickEnv env;
  env.answer("A new paragraph.");
  auto app = apps::notepad(env.desk, "");
  env.target(app);
  ASSERT_TRUE(env.execute("fix", "  ", std::string(), false));
  ASSERT_TRUE(env.threads.wait_all_ended());
  EXPECT_EQ(env.last_request()["text"], "[instruction: ]\n\n  ");
  EXPECT_EQ(env.desk.text(app.field), "A new paragraph.");
}

TEST(QuickActionsPaste, TranslateSendsTheResolvedLanguage) {
  QuickEnv env;
  env.answer("Hallo");
  auto app = apps::notepad(env.desk, "Hello");
  env.desk.select(app.field, 0, 5);
  env.target(app);
  ASSERT_TRUE(env.execute("translate", "Hello", std::nullopt, false, std::string("  German ")));
  ASSERT_TRUE(env.threads.wait_all_ended());
  EXPECT_EQ(env.last_request()["language"], "German");
  EXPECT_FALSE(env.last_request().contains("app_category"));
}

// The worker's failures before the paste: each is reported once, the typing
// pop-up is closed and nothing reaches the target.
TEST(QuickActionsPaste, FailuresBeforeThePasteAreReportedAndTouchNothing) {
  struct Case {
    const char* what;
    std::function<void(QuickEnv&)> arrange;
    const char* kind;
    std::size_t requests;
    std::string text = "keep me";
  } const cases[] = {
      {"signed out: the command already answered paste",
       [](QuickEnv& e) { e.state.with([](core::AppState& s) { s.auth_token.clear(); }); }, "signed-out", 0},
      {"a reply without result and without failure",
       [](QuickEnv& e) { e.peer.always("POST", "/api/process", Reply::json(200, R"({"creditsRemaining":3})")); },
       "network", 1},
      {"the service refuses the token",
       [](QuickEnv& e) { e.peer.always("POST", "/api/process", Reply::json(401, R"({"error":"Unauthorized"})")); },
       "signed-out", 1},
      {"a 1 MB selection: refused as too long before any request", [](QuickEnv& e) { e.answer("never"); }, "internal",
       0, std::string(1u << 20, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QuickEnv env;
    auto app = apps::notepad(env.desk, "keep me");
    env.target(app);
    c.arrange(env);
    auto reply = env.execute("fix", c.text, std::nullopt, false);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, OrderedJson::parse(R"({"mode":"paste"})"));
    ASSERT_TRUE(env.threads.wait_all_ended());
    EXPECT_EQ(env.event_names(), std::vector<std::string>{"action-error"});
    EXPECT_NE(env.error_line().find(std::string("[action] ") + c.kind + " failed"), std::string::npos)
        << env.error_line();
    EXPECT_EQ(env.desk.text(app.field), "keep me");
    const auto calls = env.window_calls();
    EXPECT_EQ(calls.back(), "close typing");
    EXPECT_EQ(env.snapshot().credits_remaining, 7u) << "no credit count stored";
    EXPECT_EQ(env.peer.count(), c.requests);
  }
}

// The paste-mode worker that cannot start: the command answers the error
// (the pop-up, already closed, shows nothing else), the line names it, no
// request is sent and the field keeps its text.
TEST(QuickActionsPaste, AWorkerThatCannotStartAnswersTheErrorAndTouchesNothing) {
  QuickEnv env;
  auto app = apps::notepad(env.desk, "keep me");
  env.target(app);
  env.answer("never");
  env.threads.set_refuse_policy([](std::string_view name) -> std::optional<std::string> {
    if (name == "action-execute") return std::string("no more threads");
    return std::nullopt;
  });
  auto reply = env.execute("fix", "keep me", std::nullopt, false);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), std::string(kWorkerStartFailed));
  ASSERT_TRUE(env.threads.wait_all_ended());
  EXPECT_EQ(env.peer.count(), 0u);
  EXPECT_EQ(env.desk.text(app.field), "keep me");
  EXPECT_EQ(env.window_calls(), std::vector<std::string>{"close actions"});
  EXPECT_EQ(env.error_line(), "[action] quick action worker could not start");
}

TEST(QuickActionsPaste, AReplyWithoutACreditCountLeavesTheBalance) {
  QuickEnv env;
  env.peer.always("POST", "/api/process", Reply::json(200, R"({"result":"the cat"})"));
  auto app = apps::notepad(env.desk, "teh cat");
  env.desk.select(app.field, 0, 7);
  env.target(app);
  ASSERT_TRUE(env.execute("fix", "teh cat", std::nullopt, false));
  ASSERT_TRUE(env.threads.wait_all_ended());
  EXPECT_EQ(env.event_names(), std::vector<std::string>{"action-done"});
  EXPECT_EQ(env.snapshot().credits_remaining, 7u);
}

// A target that closes while the answer is on its way: the paste goes
// nowhere else; the result stays on the clipboard for the user.
TEST(QuickActionsPaste, ATargetClosedBeforeTheAnswerGetsNothingPastedElsewhere) {
  QuickEnv env;
  env.answer("the cat");
  auto app = apps::notepad(env.desk, "teh cat");
  auto other = apps::notepad(env.desk, "someone else's text", false);
  env.target(app);
  env.runs.before_request = [&](const core::AppState&) {
    env.desk.close_window(app.window);
    env.desk.bring_to_front(other.window);
  };
  ASSERT_TRUE(env.execute("fix", "teh cat", std::nullopt, false));
  ASSERT_TRUE(env.threads.wait_all_ended());
  EXPECT_EQ(env.desk.text(other.field), "someone else's text");
  EXPECT_EQ(env.desk.clipboard_text(), "the cat");
}

// --- the capture for the pop-up ---

TEST(ActionsContextCapture, HandsTheSelectionToThePopup) {
  QuickEnv env;
  auto app = apps::notepad(env.desk, "pick these words");
  env.desk.select(app.field, 5, 16);
  env.target(app);
  env.state.with([](core::AppState& s) { s.actions_capture_in_progress = true; });
  capture_actions_context(env.q);
  const auto s = env.snapshot();
  EXPECT_EQ(s.actions_text, "these words");
  EXPECT_TRUE(s.actions_capture_done);
  EXPECT_FALSE(s.actions_capture_in_progress);
  EXPECT_EQ(env.window_calls(), std::vector<std::string>{"activate actions"});
  ASSERT_EQ(env.event_names(), std::vector<std::string>{"actions-context"});
  EXPECT_EQ(env.events.emitted()[0].payload.dump(), R"({"text":"these words","textScale":1.25})");
  EXPECT_FALSE(capture::actions_capture_active());
}

TEST(ActionsContextCapture, ASlowCaptureEndsEmptyAtTheDeadlineAndAClosedPopupHearsNothing) {
  struct Case {
    const char* what;
    bool slow;
    bool popup_open;
    std::string text;
  } const cases[] = {
      {"slower than 4 s", true, true, ""},
      {"pop-up closed meanwhile", false, false, "words"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QuickEnv env;
    auto app = apps::notepad(env.desk, "words");
    env.desk.select(app.field, 0, 5);
    env.target(app);
    env.set_open("actions", c.popup_open);
    if (c.slow) env.desk.inject(SimOp::kGuiThreadInfo, Fault::slow(6s));
    const auto start = env.now_ms();
    capture_actions_context(env.q);
    if (c.slow) {
      EXPECT_EQ(env.now_ms() - start, 4000 + 250);
    }
    const auto s = env.snapshot();
    EXPECT_EQ(s.actions_text, c.text);
    EXPECT_TRUE(s.actions_capture_done);
    EXPECT_FALSE(s.actions_capture_in_progress);
    if (c.popup_open) {
      EXPECT_EQ(env.event_names(), std::vector<std::string>{"actions-context"});
    } else {
      EXPECT_TRUE(env.events.emitted().empty());
    }
  }
}

// --- the page commands ---

struct Commands {
  QuickEnv env;
  core::commands::CommandTable table;
  platform::WorkerPool blocking_sync{env.threads, "blocking-sync", 1};
  core::commands::Dispatcher dispatcher{table, env.tasks, blocking_sync};
  Commands() {
    register_quick_action_commands(table, env.q);
    register_quick_action_result_commands(table, env.q);
  }
  ~Commands() { blocking_sync.stop(); }
  core::commands::Reply call(const char* name, const Json& args = Json::object()) {
    platform::Promise<OrderedJson> promise(env.clock);
    auto future = promise.future();
    EXPECT_TRUE(dispatcher.invoke(name, args, [&](core::commands::Reply r) { promise.set(std::move(r)); }));
    return future.get();
  }
};

TEST(QuickActionCommands, TheCaptureStatusHasItsThreeKeys) {
  Commands c;
  c.env.state.with([](core::AppState& s) {
    s.actions_text = "captured";
    s.actions_capture_done = true;
  });
  EXPECT_EQ(c.call("get_actions_capture_status")->dump(), R"({"text":"captured","done":true,"inProgress":false})");
  EXPECT_EQ(c.call("get_actions_text")->dump(), R"("captured")");
  auto bad = c.call("actions_execute", Json{{"mode", "fix"}, {"text", "x"}});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("showInWindow"), std::string::npos);
  auto null_prompt = c.call(
      "actions_execute",
      Json{{"mode", "fix"}, {"text", " "}, {"customPrompt", nullptr}, {"showInWindow", false}, {"language", nullptr}});
  ASSERT_FALSE(null_prompt) << "null means no instruction";
  EXPECT_EQ(null_prompt.error(), kNoSelectionMessage);
}

TEST(QuickActionResults, InsertAndDeliverAnswerByTheOutcome) {
  struct Case {
    const char* what;
    const char* command;
    std::function<platform::sim::SimApp(platform::sim::SimDesktop&)> open;
    std::optional<std::string> reply;  // none: the hint as the error
    std::vector<std::string> calls;
  } const cases[] = {
      {"insert verified: hidden, then closed",
       "actions_insert_result",
       [](auto& d) { return apps::notepad(d, ""); },
       R"({"ok":true,"verified":true})",
       {"hide actions", "close actions"}},
      {"insert unverified: shown again with the hint",
       "actions_insert_result",
       [](auto& d) { return apps::hung_app(d, ""); },
       R"({"message":"Switch to Notepad, click in the text field where you want the text, then press Ctrl+V. It's on your clipboard.","needs_manual_paste":true,"ok":true,"verified":false})",
       {"hide actions"}},
      {"insert failed: the hint as the error",
       "actions_insert_result",
       [](auto& d) { return apps::stubborn_field(d, "", PasteMode::kGarble); },
       std::nullopt,
       {"hide actions"}},
      {"deliver verified: the pop-up untouched",
       "actions_deliver_result",
       [](auto& d) { return apps::notepad(d, ""); },
       R"({"ok":true,"verified":true})",
       {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Commands c;
    auto app = k.open(c.env.desk);
    c.env.target(app);
    c.env.state.with([](core::AppState& s) {
      s.app_context = core::AppContext{"C:\\Windows\\notepad.exe", "notes", core::AppCategory::kOther};
      s.delivery_mode = "fix";
    });
    auto reply = c.call(k.command, Json{{"result", "Kind regards"}});
    if (k.reply) {
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ(reply->dump(), *k.reply);
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(),
                "Switch to Notepad, click in the text field where you want the text, then press Ctrl+V. It's on "
                "your clipboard.");
    }
    EXPECT_EQ(c.env.window_calls(), k.calls);
    EXPECT_EQ(c.env.desk.clipboard_text(), "Kind regards");
  }
}

TEST(QuickActionResults, BlankResultsAndTheOneShotHandOver) {
  Commands c;
  auto insert = c.call("actions_insert_result", Json{{"result", " \n\t "}});
  ASSERT_FALSE(insert);
  EXPECT_EQ(insert.error(), "Nothing to insert - run the action again.");
  auto deliver = c.call("actions_deliver_result", Json{{"result", "\n"}, {"html", nullptr}});
  ASSERT_FALSE(deliver);
  EXPECT_EQ(deliver.error(), "Nothing to deliver.");
  EXPECT_TRUE(c.env.window_calls().empty()) << "the pop-up was not hidden";

  auto none = c.call("get_ai_result_data");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No pending AI result data");
  c.env.state.with([](core::AppState& s) { s.pending_ai_result = core::AiResultData{"source", "answer", "fix"}; });
  auto first = c.call("get_ai_result_data");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->dump(), R"({"mode":"fix","prompt":"source","result":"answer"})");
  auto second = c.call("get_ai_result_data");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "No pending AI result data");
}

// An Insert, then the pop-up opened again over another application's field
// while the Insert still pastes or reads back (before Ctrl+V, and during the
// read-back): the answer goes only into the window its own opening was for
// (or waits on the clipboard once another window is in front), the new
// field is untouched, and no "paste failed" of the earlier answer reaches
// the new opening. Every pause of the paste is a whole multiple of 10 ms,
// so the odd moments below never fall on the instant a pause ends, when the
// body and the paste would run side by side in real time: 205 ms while the
// target is brought back, 695 ms just before Ctrl+V, 1005 ms in the read-back.
TEST(QuickActionResults, AnInsertReportsToItsOwnOpeningAndTypesOnlyIntoItsOwnTarget) {
  for (const auto reopened_after : {205ms, 695ms, 1005ms}) {
    SCOPED_TRACE(reopened_after.count());
    Commands c;
    auto first = apps::notepad(c.env.desk, "Dear Sam,");
    auto second = apps::line_edit(c.env.desk, "Other text", false);
    c.env.target(first);
    c.env.state.with([](core::AppState& s) {
      s.app_context = core::AppContext{"C:\\Windows\\notepad.exe", "notes", core::AppCategory::kOther};
      s.delivery_mode = "fix";
      s.actions_opening = 1;
    });
    std::atomic<bool> done{false};
    ASSERT_TRUE(c.env.threads.spawn("insert", [&] {
      (void)c.call("actions_insert_result", Json{{"result", "Kind regards"}});
      done = true;
    }));
    // No time passes while the body opens the pop-up again.
    platform::FakeClock::Participant body(c.env.clock);
    c.env.clock.sleep_for(reopened_after);
    // The person opens the pop-up again over the other field.
    c.env.desk.bring_to_front(second.window);
    c.env.desk.select(second.field, 0, 10);
    c.env.state.with([&](core::AppState& s) {
      ++s.actions_opening;
      s.delivery_target_window = second.window;
      s.last_foreground_window = second.window;
      s.actions_text = "Other text";
    });
    ASSERT_TRUE(testing::run_until(c.env.clock, [&] { return done.load(); }));
    EXPECT_EQ(c.env.desk.text(second.field), "Other text");
    EXPECT_FALSE(c.env.payload_of("actions-paste-failed").has_value());
    EXPECT_EQ(c.env.desk.clipboard_text(), "Kind regards");
  }
}

}  // namespace
}  // namespace twk::actions
