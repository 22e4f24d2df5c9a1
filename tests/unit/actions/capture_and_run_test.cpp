// The capture-and-run flow on the simulated desktop against the loopback
// peer as the own service: the main road in the editor, the refusals before
// any request, the result-window road, the busy rule on the virtual clock,
// and every failure after the selection was removed giving the text back.
#include "actions/capture_and_run.h"

#include <gtest/gtest.h>

#include <future>

#include "actions/mode_triggers.h"
#include "platform/keys.h"
#include "platform/sim/fixture_apps.h"
#include "support/wait.h"
#include "unit/actions/run_env.h"

namespace twk::actions {
namespace {

namespace apps = platform::sim::apps;
using ai::testing::Piece;
using ai::testing::Reply;
using namespace std::chrono_literals;

// The index of the first journal line that starts with `prefix`, or npos.
std::size_t line_index(const std::vector<std::string>& lines, std::string_view prefix) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(prefix, 0) == 0) return i;
  }
  return std::string::npos;
}

constexpr std::string_view kDelete = "keys +Delete -Delete";
constexpr std::string_view kPaste = "keys +Ctrl +V -V -Ctrl";

// A back-end listener of "credits-update" that takes the state lock, as
// any listener may: it records whether the lock was free when the event
// came (a run that announced under the lock would deadlock it).
class LockingListener final : public core::EventSink {
 public:
  LockingListener(core::SharedState& state, platform::ThreadSpawner& threads) : state_(state), threads_(threads) {}
  void emit(std::string_view event, const OrderedJson& /*payload*/) override {
    if (event != "credits-update") return;
    auto taken = std::make_shared<std::promise<void>>();
    auto done = taken->get_future();
    threads_.spawn("listener", [this, taken] {
      state_.with([](core::AppState&) {});
      taken->set_value();
    });
    lock_free.push_back(done.wait_for(testing::kStateLimit) == std::future_status::ready);
  }
  void emit_to(std::string_view, std::string_view, const OrderedJson&) override {}
  std::vector<bool> lock_free;

 private:
  core::SharedState& state_;
  platform::ThreadSpawner& threads_;
};

TEST(CaptureAndRun, CreditsAreAnnouncedWithTheStateUnlocked) {
  struct Case {
    const char* what;
    bool fails;
    bool trigger;
  } const cases[] = {
      {"shortcut", false, false}, {"shortcut, service fails", true, false}, {"mode trigger", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::RunEnv env;
    LockingListener listener(env.state, env.threads);
    const ActionRuns runs{env.services,
                          ActionContext{env.state, listener, env.ui, env.threads},
                          env.tasks,
                          env.streams,
                          env.delivery,
                          {},
                          {}};
    if (c.fails) {
      env.peer.always("POST", "/api/process", Reply::json(500, R"({"error":"boom","creditsRemaining":3})"));
    } else {
      env.answer("the cat");
    }
    auto editor = apps::notepad(env.desk, c.trigger ? "teh cat ;fix" : "teh cat");
    if (c.trigger) {
      triggers::TriggerMatch m;
      m.trigger.pattern = ";fix";
      m.trigger.scope = triggers::TriggerScope::kSentence;
      m.trigger.action = {triggers::TriggerAction::Kind::kAiMode, "fix"};
      m.erase_count = 4;
      run_mode_trigger(runs, m, "fix", std::nullopt);
    } else {
      env.desk.select(editor.field, 0, 7);
      run_action_with_capture(runs, "fix", std::nullopt);
    }
    EXPECT_EQ(listener.lock_free, std::vector<bool>{true});
  }
}

// A quick-actions opening in another editor left its target behind: the
// shortcut's run reads back its own editor, so a paste that arrived is not
// reported as "Copied instead".
TEST(CaptureAndRun, ATargetLeftByAnEarlierFlowDoesNotSteerTheReadBack) {
  testing::RunEnv env;
  env.answer("the cat");
  auto other = apps::notepad(env.desk, "elsewhere", false);
  auto editor = apps::notepad(env.desk, "teh cat");
  env.desk.set_uia(editor.field, platform::sim::UiaSpec{.readable = false});  // read back through messages
  env.desk.select(editor.field, 0, 7);
  env.state.with([&](core::AppState& s) { s.delivery_target_window = other.window; });

  run_action_with_capture(env.runs, "fix", std::nullopt);

  EXPECT_EQ(env.desk.text(editor.field), "the cat");
  EXPECT_EQ(env.desk.text(other.field), "elsewhere");
  EXPECT_TRUE(env.events.named("action-error").empty()) << env.error_line();
  EXPECT_EQ(env.events.named("action-done").size(), 1u);
}

TEST(CaptureAndRun, FixesTheSelectionInTheEditorAndChecksItArrived) {
  testing::RunEnv env;
  env.answer("the cat");
  auto editor = apps::notepad(env.desk, "teh cat");
  env.desk.select(editor.field, 0, 7);
  // Seen just before the request goes out (the app category is read there).
  std::string field_at_request;
  std::size_t requests_before = 99;
  env.runs.before_request = [&](const core::AppState&) {
    field_at_request = env.desk.text(editor.field);
    requests_before = env.peer.count();
  };

  run_action_with_capture(env.runs, "fix", "German");

  EXPECT_EQ(env.desk.text(editor.field), "the cat") << env.desk.journal().dump();
  EXPECT_EQ(field_at_request, "") << "the selection is removed before the request";
  EXPECT_EQ(requests_before, 0u);
  const auto keys = env.key_lines();
  const auto del = line_index(keys, kDelete);
  const auto paste = line_index(keys, kPaste);
  ASSERT_NE(del, std::string::npos);
  ASSERT_NE(paste, std::string::npos);
  EXPECT_LT(del, paste);

  auto body = env.peer.requests_to("POST", "/api/process").at(0).json().value();
  EXPECT_EQ(body["mode"], "fix");
  EXPECT_EQ(body["text"], "teh cat");
  EXPECT_FALSE(body.contains("language")) << "a language goes with translate only";

  EXPECT_EQ(env.event_names(), (std::vector<std::string>{"action-start", "credits-update", "action-done"}));
  const auto events = env.events.emitted();
  EXPECT_EQ(events[0].payload, OrderedJson::parse(R"({"action":"Fixing text...","preview":false})"));
  EXPECT_EQ(events[1].payload, OrderedJson::parse(R"({"credits":41})"));
  EXPECT_EQ(events[2].payload,
            OrderedJson::parse(R"({"message":"Text fixed","type":"fix","original":"teh cat","result":"the cat"})"));

  const auto s = env.snapshot();
  ASSERT_EQ(s.undo_stack.size(), 1u);
  EXPECT_EQ(s.undo_stack[0].replaced_text, "teh cat");
  EXPECT_EQ(s.undo_stack[0].inserted_text, "the cat");
  EXPECT_EQ(s.last_action_input, "teh cat");
  EXPECT_FALSE(s.action_running);
  EXPECT_EQ(s.credits_remaining, 41u);
  const std::string log = env.data.log();
  EXPECT_NE(log.find("[capture] uia 7ch"), std::string::npos) << log;
  EXPECT_NE(log.find("[deliver] verified 7ch"), std::string::npos) << log;
  EXPECT_EQ(env.error_line(), "");
}

TEST(CaptureAndRun, TranslateSendsTheLanguageAndTheAppCategory) {
  testing::RunEnv env;
  env.answer("die Katze");
  env.state.with([](core::AppState& s) {
    s.app_context = core::AppContext{"Slack", "general", core::AppCategory::kMessaging};
  });
  auto editor = apps::notepad(env.desk, "the cat");
  env.desk.select(editor.field, 0, 7);
  run_action_with_capture(env.runs, "translate", "German");
  auto body = env.peer.requests_to("POST", "/api/process").at(0).json().value();
  EXPECT_EQ(body["language"], "German");
  EXPECT_EQ(body["app_category"], "Messaging");
  EXPECT_EQ(env.desk.text(editor.field), "die Katze");
}

TEST(CaptureAndRun, NothingToWorkOnIsRefusedBeforeAnyRequest) {
  struct Case {
    const char* what;
    std::function<platform::sim::FieldId(platform::sim::SimDesktop&)> open;
    std::string field_after;
  };
  const std::vector<Case> cases = {
      {"a caret in a browser field", [](auto& d) { return apps::browser(d, "Tab", "Page.", "hello there").input; },
       "hello there"},
      {"only white space selected",
       [](auto& d) {
         auto a = apps::notepad(d, "a   b");
         d.select(a.field, 1, 4);
         return a.field;
       },
       "a   b"},
      {"an empty editor", [](auto& d) { return apps::notepad(d, "").field; }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::RunEnv env;
    env.answer("never");
    env.desk.set_clipboard_text("kept");
    const auto field = c.open(env.desk);
    run_action_with_capture(env.runs, "fix", std::nullopt);
    EXPECT_EQ(env.peer.count(), 0u);
    EXPECT_EQ(env.error_line(),
              "[action] no-text failed: Select the text you want to change, then run the action again.")
        << env.data.log();
    EXPECT_EQ(env.desk.text(field), c.field_after) << env.desk.journal().dump();
    EXPECT_EQ(env.desk.clipboard_text(), "kept") << "an empty capture gives the clipboard back";
    EXPECT_FALSE(env.snapshot().action_running);
    EXPECT_TRUE(env.snapshot().undo_stack.empty());
  }
}

TEST(CaptureAndRun, AskStreamsIntoTheResultWindowWithTwoStarts) {
  testing::RunEnv env;
  env.peer.always(
      "POST", "/api/process",
      Reply::sse({Piece{"data: {\"chunk\":\"An \"}\n\n"},
                  Piece{"data: {\"chunk\":\"answer.\"}\n\ndata: {\"done\":true,\"creditsRemaining\":9}\n\n"}}));
  auto editor = apps::notepad(env.desk, "why is the sky blue");
  env.desk.select(editor.field, 0, 19);
  run_action_with_capture(env.runs, "ask", std::nullopt);
  env.clock.advance(ai::kResultWindowSettle);
  ASSERT_TRUE(env.peer.wait_for_requests(1));
  ASSERT_TRUE(testing::run_until(env.clock, [&] { return !env.snapshot().action_running; }));
  env.tasks.stop();

  std::vector<OrderedJson> starts;
  for (const auto& e : env.events.named("action-start")) starts.push_back(e.payload);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0], OrderedJson::parse(R"({"action":"Processing...","preview":true})"));
  EXPECT_EQ(starts[1], OrderedJson::parse(R"({"action":"Processing...","streaming":true})"));
  const auto done = env.events.named("ai-result-stream-done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].label, "ai-result");
  EXPECT_EQ(done[0].payload["result"], "An answer.");
  auto body = env.peer.requests_to("POST", "/api/process").at(0).json().value();
  EXPECT_EQ(body["stream"], true);
  // Removed like every selection, and not pasted over: the answer is in the window.
  EXPECT_EQ(env.desk.text(editor.field), "");
  EXPECT_EQ(line_index(env.key_lines(), kPaste), std::string::npos);
  EXPECT_FALSE(env.snapshot().action_running);
  EXPECT_EQ(env.snapshot().undo_stack.size(), 1u);
}

TEST(CaptureAndRun, TheBusyRuleOnTheVirtualClock) {
  struct Case {
    const char* what;
    bool running;
    std::chrono::milliseconds since_start;
    bool claimed;
  };
  const std::vector<Case> cases = {
      {"running, started 500 ms ago", true, 500ms, false},
      {"running, 15.9 s", true, 15900ms, false},
      {"running, 16 s: taken over", true, 16000ms, true},
      {"running, 20 s: taken over", true, 20000ms, true},
      {"idle, last start or end 999 ms ago", false, 999ms, false},
      {"idle, 1,000 ms ago", false, 1000ms, true},
      {"idle, 1.5 s ago", false, 1500ms, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::FakeClock clock;
    core::AppState s;
    s.action_running = c.running;
    s.action_started_at = clock.now() - c.since_start;
    const platform::Instant before = s.action_started_at;
    EXPECT_EQ(claim_action_running(s, clock.now()), c.claimed);
    EXPECT_EQ(s.action_running, c.claimed || c.running);
    EXPECT_EQ(s.action_started_at, c.claimed ? clock.now() : before);
  }
}

TEST(CaptureAndRun, ASecondPressRightAfterADeliveryIsBusyAndTheFlagIsLeftAlone) {
  testing::RunEnv env;
  env.answer("the cat");
  auto editor = apps::notepad(env.desk, "teh cat");
  env.desk.select(editor.field, 0, 7);
  run_action_with_capture(env.runs, "fix", std::nullopt);
  ASSERT_EQ(env.desk.text(editor.field), "the cat");
  env.state.with([](core::AppState& s) { s.summarize_page_pending = true; });

  env.clock.advance(500ms);
  env.desk.select(editor.field, 0, 7);
  run_action_with_capture(env.runs, "fix", std::nullopt);
  EXPECT_EQ(env.peer.count(), 1u);
  EXPECT_EQ(env.events.named("action-error").size(), 1u);
  EXPECT_FALSE(env.snapshot().summarize_page_pending) << "a refused run still consumes the page flag";
  EXPECT_EQ(env.desk.text(editor.field), "the cat");

  // A run holding the flag is not disturbed by a busy refusal.
  env.clock.advance(1000ms);
  env.state.with([&](core::AppState& s) {
    s.action_running = true;
    s.action_started_at = env.clock.now();
  });
  run_action_with_capture(env.runs, "fix", std::nullopt);
  EXPECT_TRUE(env.snapshot().action_running);
}

// After the selection was removed, every refusal and failure puts it back
// (clipboard, Ctrl+V into the target) and leaves it on the clipboard.
TEST(CaptureAndRun, EveryFailureAfterTheRemovalGivesTheTextBack) {
  struct Case {
    const char* what;
    std::function<void(testing::RunEnv&)> arrange;
    std::string error_prefix;
    std::string text = "teh cat";
  };
  auto reply = [](Reply r) { return [r](testing::RunEnv& e) { e.peer.always("POST", "/api/process", r); }; };
  const std::vector<Case> cases = {
      {"signed out", [](auto& e) { e.state.with([](core::AppState& s) { s.auth_token.clear(); }); },
       "[action] signed-out failed: Please sign in again from the Tarnwick window."},
      {"401", reply(Reply::json(401, R"({"error":"Unauthorized"})")),
       "[action] signed-out failed: Please sign in again from the Tarnwick window."},
      {"429", reply(Reply::json(429, R"({"error":"Too many"})")), "[action] internal failed: Too many"},
      {"500", reply(Reply::json(500, R"({"error":"boom"})")), "[action] internal failed: boom"},
      {"garbage", reply(Reply::text(200, "<html>oops")), "[action] internal failed: parse error"},
      // No reply at all: the connection message, not "Something went wrong".
      {"nothing", reply(Reply::close_no_reply()), "[action] network failed: Tarnwick could not reach the server."},
      {"empty answer", [](auto& e) { e.answer("   "); }, "[action] internal failed: The AI returned an empty result."},
      {"a 1 MB selection", [](auto& e) { e.answer("never"); },
       "[action] internal failed: Text too long (1000000 chars).", std::string(1000000, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::RunEnv env;
    auto editor = apps::notepad(env.desk, c.text);
    env.desk.select(editor.field, 0, c.text.size());
    c.arrange(env);
    run_action_with_capture(env.runs, "fix", std::nullopt);
    EXPECT_EQ(env.desk.text(editor.field), c.text) << env.desk.journal().dump().substr(0, 4000);
    EXPECT_EQ(env.desk.clipboard_text(), c.text);
    EXPECT_FALSE(env.snapshot().action_running);
    EXPECT_TRUE(env.snapshot().undo_stack.empty());
    ASSERT_EQ(env.events.named("action-error").size(), 1u);
    EXPECT_EQ(env.error_line().rfind(c.error_prefix, 0), 0u) << env.error_line();
    // Put back before the report: the Ctrl+V comes after the Delete.
    const auto keys = env.key_lines();
    EXPECT_LT(line_index(keys, kDelete), line_index(keys, kPaste));
  }
}

TEST(CaptureAndRun, AFailedStreamOfTheResultWindowGivesTheTextBack) {
  testing::RunEnv env;
  env.peer.always("POST", "/api/process", Reply::json(500, R"({"error":"boom"})"));
  auto editor = apps::notepad(env.desk, "why is the sky blue");
  env.desk.select(editor.field, 0, 19);
  run_action_with_capture(env.runs, "ask", std::nullopt);
  env.clock.advance(ai::kResultWindowSettle);
  ASSERT_TRUE(env.peer.wait_for_requests(1));
  ASSERT_TRUE(testing::run_until(env.clock, [&] { return !env.events.named("action-error").empty(); }));
  env.tasks.stop();
  EXPECT_EQ(env.desk.text(editor.field), "why is the sky blue");
  EXPECT_EQ(env.events.named("action-error").size(), 1u);
  EXPECT_FALSE(env.snapshot().action_running);
}

TEST(CaptureAndRun, TheUserMovingAwayOrClosingTheTargetMidFlow) {
  // Another window in front while the request runs: the target is brought
  // back and the answer lands there.
  {
    testing::RunEnv env;
    env.answer("the cat");
    auto other = apps::notepad(env.desk, "other", /*foreground=*/false);
    auto editor = apps::notepad(env.desk, "teh cat");
    env.desk.select(editor.field, 0, 7);
    env.runs.before_request = [&](const core::AppState&) { env.desk.bring_to_front(other.window); };
    run_action_with_capture(env.runs, "fix", std::nullopt);
    EXPECT_EQ(env.desk.text(editor.field), "the cat");
    EXPECT_EQ(env.desk.text(other.field), "other");
    EXPECT_EQ(env.events.named("action-done").size(), 1u);
  }
  // The target closed: no paste at all, the result window instead.
  {
    testing::RunEnv env;
    env.answer("the cat");
    auto editor = apps::notepad(env.desk, "teh cat");
    env.desk.select(editor.field, 0, 7);
    env.runs.before_request = [&](const core::AppState&) { env.desk.close_window(editor.window); };
    run_action_with_capture(env.runs, "fix", std::nullopt);
    const auto done = env.events.named("action-done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].payload["showResultWindow"], true);
    EXPECT_EQ(done[0].payload["result"], "the cat");
    EXPECT_EQ(done[0].payload["original"], "teh cat");
    EXPECT_EQ(env.desk.clipboard_text(), "the cat") << "the answer waits on the clipboard";
    EXPECT_EQ(line_index(env.key_lines(), kPaste), std::string::npos);
    const auto s = env.snapshot();
    EXPECT_FALSE(s.action_running);
    EXPECT_EQ(s.action_started_at, env.clock.now());
    EXPECT_EQ(s.undo_stack.size(), 1u);
  }
  // Another application in front by the time the paste key is due (another
  // program held the clipboard's write meanwhile): no key reaches it, the
  // result window instead.
  {
    testing::RunEnv env;
    env.answer("the cat");
    auto other = apps::notepad(env.desk, "other", /*foreground=*/false);
    auto editor = apps::notepad(env.desk, "teh cat");
    env.desk.select(editor.field, 0, 7);
    env.runs.before_request = [&](const core::AppState&) {
      env.desk.inject(platform::sim::SimOp::kClipboardWrite, platform::sim::Fault::slow(2s));
      env.desk.bring_to_front_after(other.window, 1s);
    };
    run_action_with_capture(env.runs, "fix", std::nullopt);
    EXPECT_EQ(env.desk.text(other.field), "other");
    EXPECT_EQ(line_index(env.key_lines(), kPaste), std::string::npos);
    const auto done = env.events.named("action-done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].payload["showResultWindow"], true);
    EXPECT_EQ(env.desk.clipboard_text(), "the cat");
    EXPECT_FALSE(env.snapshot().action_running);
  }
}

TEST(CaptureAndRun, AModifierHeldForThreeSecondsIsWaitedForThenReleased) {
  testing::RunEnv env;
  env.answer("the cat");
  auto editor = apps::notepad(env.desk, "teh cat");
  env.desk.select(editor.field, 0, 7);
  env.desk.user_press(platform::vk::kControl);
  env.desk.user_release_after(platform::vk::kControl, 3s);
  const auto start = env.clock.now();
  run_action_with_capture(env.runs, "fix", std::nullopt);
  EXPECT_EQ(env.desk.text(editor.field), "the cat") << env.desk.journal().dump();
  const auto keys = env.key_lines();
  const auto release = line_index(keys, "keys -Ctrl");
  ASSERT_NE(release, std::string::npos) << "the held Ctrl is released before the Delete";
  EXPECT_LT(release, line_index(keys, kDelete));
  EXPECT_GE(env.clock.now() - start, 2s);
  EXPECT_LT(env.clock.now() - start, 3s) << "the wait gives up after 2 s";
}

// The shortcut's letter (or a digit) is still held when the run begins: the
// held ones are released in one batch before the capture, letters first, and
// the run pauses 15 ms after it; none of them reaches the field.
TEST(CaptureAndRun, LettersAndDigitsStillHeldAreReleasedInOneBatchBeforeTheCapture) {
  namespace vk = platform::vk;
  struct Case {
    std::vector<std::uint32_t> held;
    std::string release;  // the batch, or empty for none
  } const cases[] = {
      {{}, ""},
      {{vk::kA + 5}, "keys -F"},
      {{vk::k0 + 7, vk::kA + 5}, "keys -F -7"},
      {{vk::kA + 25, vk::kF1, vk::kA}, "keys -A -Z"},  // F1 is no letter: left alone
  };
  std::chrono::steady_clock::duration unheld{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release);
    testing::RunEnv env;
    env.answer("the cat");
    for (std::uint32_t k : c.held) env.desk.user_press(k);  // before any window: nothing typed
    auto editor = apps::notepad(env.desk, "teh cat");
    env.desk.select(editor.field, 0, 7);
    const auto start = env.clock.now();
    run_action_with_capture(env.runs, "fix", std::nullopt);
    EXPECT_EQ(env.desk.text(editor.field), "the cat") << env.desk.journal().dump();
    const auto keys = env.key_lines();
    if (c.release.empty()) {
      unheld = env.clock.now() - start;
      EXPECT_EQ(line_index(keys, "keys -"), std::string::npos);
      continue;
    }
    const auto release = line_index(keys, c.release);
    ASSERT_NE(release, std::string::npos);
    EXPECT_LT(release, line_index(keys, kDelete));
    for (std::uint32_t k : c.held) EXPECT_EQ(env.desk.key_down(k), k == vk::kF1);
    EXPECT_EQ(env.clock.now() - start, unheld + 15ms);
  }
}

TEST(CaptureAndRun, APageSummaryCopiesTheWholePageIntoTheResultWindow) {
  testing::RunEnv env;
  env.peer.always(
      "POST", "/api/process",
      Reply::sse({Piece{"data: {\"chunk\":\"Short.\"}\n\ndata: {\"done\":true,\"creditsRemaining\":3}\n\n"}}));
  auto tab = apps::browser(env.desk, "News - Google Chrome", "A long article about cats.", "");
  env.desk.focus_field(tab.page);
  env.desk.set_uia(tab.page, platform::sim::UiaSpec{.readable = false});
  env.state.with([](core::AppState& s) { s.summarize_page_pending = true; });
  run_action_with_capture(env.runs, "summarize", std::nullopt);
  env.clock.advance(ai::kResultWindowSettle);
  ASSERT_TRUE(env.peer.wait_for_requests(1)) << env.data.log();
  ASSERT_TRUE(testing::run_until(env.clock, [&] { return !env.snapshot().action_running; }));
  env.tasks.stop();
  EXPECT_EQ(env.events.named("action-capture").size(), 1u);
  auto body = env.peer.requests_to("POST", "/api/process").at(0).json().value();
  EXPECT_EQ(body["text"], "A long article about cats.");
  EXPECT_NE(env.data.log().find("[capture] ctrl-a 26ch"), std::string::npos) << env.data.log();
  EXPECT_NE(line_index(env.key_lines(), "keys +End -End"), std::string::npos);
}

// A page summary whose page copies as nothing: no request, the page message
// (not the selection one), and the clipboard the user had comes back.
TEST(CaptureAndRun, AnEmptyPageSummaryGivesThePageMessageAndTheClipboardBack) {
  testing::RunEnv env;
  env.answer("never");
  env.desk.set_clipboard_text("kept");
  auto tab = apps::browser(env.desk, "Blank - Google Chrome", "", "");
  env.desk.focus_field(tab.page);
  env.desk.set_uia(tab.page, platform::sim::UiaSpec{.readable = false});
  env.state.with([](core::AppState& s) { s.summarize_page_pending = true; });
  run_action_with_capture(env.runs, "summarize", std::nullopt);
  EXPECT_EQ(env.peer.count(), 0u);
  // The log names the kind and the length only; the page shows the text.
  EXPECT_EQ(env.error_line(), "[action] usage failed: 67 chars") << env.data.log();
  const auto errors = env.events.named("action-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].payload.dump().find("Click inside the page or field you want summarized, then try again."),
            std::string::npos)
      << errors[0].payload.dump();
  EXPECT_EQ(env.desk.clipboard_text(), "kept");
  EXPECT_FALSE(env.snapshot().action_running);
  EXPECT_FALSE(env.snapshot().summarize_page_pending);
}

}  // namespace
}  // namespace twk::actions

namespace twk::actions {
namespace {

TEST(CaptureAndRun, AServiceThatNeverAnswersTimesOutAndGivesTheTextBack) {
  testing::RunEnv env(ai::testing::hang_limits());
  env.peer.always("POST", "/api/process", Reply::hang());
  auto editor = apps::notepad(env.desk, "teh cat");
  env.desk.select(editor.field, 0, 7);
  run_action_with_capture(env.runs, "fix", std::nullopt);
  env.peer.release_hangs();
  EXPECT_EQ(env.desk.text(editor.field), "teh cat");
  EXPECT_EQ(env.error_line().rfind("[action] network failed:", 0), 0u) << env.error_line();
  EXPECT_FALSE(env.snapshot().action_running);
}

}  // namespace
}  // namespace twk::actions
