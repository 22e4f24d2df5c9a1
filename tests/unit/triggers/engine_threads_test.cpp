// The engine's threads on the fake clock: the pause that fires a pending
// match, the consumer's drop rules, and the indicator's events, labels and
// dismissal of the typing pop-up.
#include "triggers/engine_threads.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/state/process_values.h"
#include "platform/future.h"
#include "support/data_dir.h"
#include "support/sim_env.h"

namespace twk::triggers {
namespace {

using namespace std::chrono_literals;

TriggerConfig search_trigger() {
  return {"s",  "/s ",       TriggerAction::web_search("google"), TriggerScope::kFollowingText, true, "Search",
          "\n", std::nullopt};
}
TriggerConfig natural_trigger() {
  return {"n",          "tw ",       TriggerAction::natural_language(), TriggerScope::kFollowingText, true, "",
          std::nullopt, std::nullopt};
}

// The poller on its own thread, over a state the test types into.
struct PollerRig {
  testing::SimEnv env;
  std::shared_ptr<ListenerContext> ctx = std::make_shared<ListenerContext>();
  std::shared_ptr<MatchChannel> matches = std::make_shared<MatchChannel>(env.clock);

  explicit PollerRig(TriggerList list) {
    ctx->matches = matches;
    ctx->hints = std::make_shared<HintChannel>(env.clock);
    ctx->state = std::make_shared<SharedTriggerState>(TriggerState(std::move(list), env.clock.now()));
    ctx->clock = &env.clock;
    env.threads.spawn("trigger-timeout-poller", [this] { trigger_timeout_poller_thread(ctx, matches, env.clock); });
  }
  void type(std::string_view text) {
    std::lock_guard g(ctx->state->mutex);
    for (char c : text) (void)trigger_push_char(ctx->state->state, static_cast<unsigned char>(c), env.clock.now());
  }
};

TEST(TriggerPoller, APendingMatchFiresAfterTwoAndAHalfSecondsNotBefore) {
  PollerRig rig({search_trigger()});
  rig.env.clock.advance(130ms);  // the last key falls between two polls
  rig.type("/s cats");
  ASSERT_TRUE(rig.ctx->state->state.pending());
  rig.env.clock.advance(2499ms);
  EXPECT_EQ(rig.matches->size(), 0u);
  rig.env.clock.advance(201ms);
  ASSERT_EQ(rig.matches->size(), 1u);
  auto m = rig.matches->try_recv();
  EXPECT_EQ(m->text, "cats");
  EXPECT_TRUE(rig.ctx->state->state.typed().empty());
  EXPECT_FALSE(rig.ctx->state->state.pending());
  rig.env.clock.advance(5s);
  EXPECT_EQ(rig.matches->size(), 0u);  // fired once
}

// With a wake the poller rests while nothing is pending: a state changed
// without a key press (as only a key press can change it) stays unseen,
// and the next press brings the poller back to its rounds.
TEST(TriggerPoller, RestsWithNothingPendingUntilTheNextKeyPress) {
  PollerRig rig({search_trigger()});
  rig.ctx->wake = std::make_shared<PollerWake>(rig.env.clock);
  rig.env.clock.advance(1s);  // the poller found nothing and rests
  rig.type("/s cats");
  rig.env.clock.advance(10s);
  EXPECT_EQ(rig.matches->size(), 0u) << "no round while resting";
  rig.ctx->wake->key_pressed();
  rig.env.clock.advance(200ms);
  ASSERT_EQ(rig.matches->size(), 1u);
  EXPECT_EQ(rig.matches->try_recv()->text, "cats");
  // Fired and empty again: rests, and wakes for the next trigger.
  rig.env.clock.advance(5s);
  rig.type("/s dogs");
  rig.ctx->wake->key_pressed();
  rig.env.clock.advance(2499ms);
  EXPECT_EQ(rig.matches->size(), 0u);
  rig.env.clock.advance(201ms);
  ASSERT_EQ(rig.matches->size(), 1u);
  EXPECT_EQ(rig.matches->try_recv()->text, "dogs");
}

TEST(TriggerPoller, BackspaceRestartsThePause) {
  PollerRig rig({search_trigger()});
  rig.type("/s catz");
  rig.env.clock.advance(2s);
  {
    std::lock_guard g(rig.ctx->state->mutex);
    trigger_on_backspace(rig.ctx->state->state, rig.env.clock.now());
  }
  rig.env.clock.advance(2s);
  EXPECT_EQ(rig.matches->size(), 0u);
  rig.env.clock.advance(700ms);
  EXPECT_EQ(rig.matches->size(), 1u);
}

TEST(TriggerPoller, NaturalLanguageWaitsForTheDoubleSpaceUnlessPausesConfirm) {
  for (const bool space_twice : {true, false}) {
    SCOPED_TRACE(space_twice);
    PollerRig rig({natural_trigger()});
    rig.ctx->state->state.space_twice = space_twice;
    rig.type("tw write a poem");
    ASSERT_TRUE(rig.ctx->state->state.pending());
    rig.env.clock.advance(10s);
    EXPECT_EQ(rig.matches->size(), space_twice ? 0u : 1u);
  }
}

TEST(TriggerPoller, SwitchedOffNothingFiresUntilSwitchedOnAgain) {
  PollerRig rig({search_trigger()});
  rig.type("/s cats");
  rig.ctx->enabled->store(false);
  rig.env.clock.advance(10s);
  EXPECT_EQ(rig.matches->size(), 0u);
  rig.ctx->enabled->store(true);
  rig.env.clock.advance(200ms);
  EXPECT_EQ(rig.matches->size(), 1u);
}

// The consumer and the indicator with recording hooks.
struct ThreadRig {
  testing::SimEnv env;
  testing::DataDirScope data{&env.clock};
  core::SharedState state;
  core::RecordingEventSink events;
  std::mutex m;
  std::vector<std::string> ran;
  std::vector<std::string> shown;
  int closes = 0;
  bool own_in_front = false;
  TriggerThreadDeps deps{env.clock,
                         env.threads,
                         state,
                         events,
                         [this]() -> std::optional<platform::WindowHandle> {
                           if (own_in_front) return std::nullopt;
                           return platform::WindowHandle{7};
                         },
                         [this](const TriggerMatch& match) {
                           std::lock_guard g(m);
                           ran.push_back(match.trigger.id);
                         },
                         [this](const std::string& label) {
                           std::lock_guard g(m);
                           shown.push_back(label);
                         },
                         [this] {
                           std::lock_guard g(m);
                           ++closes;
                         }};
  ThreadRig() { core::reset_process_values_for_tests(); }
  ~ThreadRig() {
    env.clock.shutdown();
    env.threads.wait_all_ended();
  }
};

TEST(TriggerConsumer, DropsMatchesThatMustNotRun) {
  struct Case {
    const char* what;
    bool own_window;
    bool enabled;
    bool running;
    bool runs;
    const char* logged;  // why the matches went nowhere, in the log; null: no such line
  };
  for (const auto& c : std::vector<Case>{
           {"runs", false, true, false, true, nullptr},
           {"our window in front", true, true, false, false, "[trigger] dropped: a window of ours is in front"},
           {"triggers off", false, false, false, false, nullptr},
           {"another action running", false, true, true, false, "[trigger] dropped: an action is running"}}) {
    SCOPED_TRACE(c.what);
    ThreadRig rig;
    rig.own_in_front = c.own_window;
    rig.state.with([&](core::AppState& s) {
      s.triggers_enabled = c.enabled;
      s.action_running = c.running;
    });
    auto matches = std::make_shared<MatchChannel>(rig.env.clock);
    rig.env.threads.spawn("trigger-consumer", [&rig, matches] { trigger_consumer_thread(rig.deps, matches); });
    matches->send(TriggerMatch{search_trigger(), "a", {}, 1, 1});
    matches->send(TriggerMatch{natural_trigger(), "b", {}, 1, 1});
    matches->close();
    rig.env.clock.settle();
    ASSERT_TRUE(rig.env.threads.wait_all_ended());
    // Each on a thread of its own: in either order.
    std::sort(rig.ran.begin(), rig.ran.end());
    EXPECT_EQ(rig.ran, c.runs ? (std::vector<std::string>{"n", "s"}) : std::vector<std::string>{});
    const auto started = rig.env.threads.started();
    EXPECT_EQ(std::count(started.begin(), started.end(), "trigger-exec"), c.runs ? 2 : 0);
    EXPECT_TRUE(rig.events.emitted().empty());
    const std::string log = rig.data.log();
    EXPECT_EQ(log.find(c.logged ? c.logged : "[trigger] dropped") != std::string::npos, c.logged != nullptr) << log;
  }
}

// A run is a thread of its own from the match until it ends (the test
// control counts those threads, so a test can tell that a trigger's run is
// under way); a dropped match starts none.
TEST(TriggerConsumer, CountsEachRunUntilItEnds) {
  ThreadRig rig;
  platform::Promise<bool> release{rig.env.clock};
  platform::Promise<bool> entered{rig.env.clock};
  rig.deps.run_match = [&](const TriggerMatch&) {
    entered.set(true);
    (void)release.future().get();
  };
  auto matches = std::make_shared<MatchChannel>(rig.env.clock);
  rig.env.threads.spawn("trigger-consumer", [&rig, matches] { trigger_consumer_thread(rig.deps, matches); });
  matches->send(TriggerMatch{search_trigger(), "a", {}, 1, 1});
  ASSERT_TRUE(entered.future().get().ok());
  EXPECT_EQ(rig.env.threads.alive("trigger-exec"), 1u);
  // Another action running: this match is dropped and counts nothing.
  rig.state.with([](core::AppState& s) { s.action_running = true; });
  matches->send(TriggerMatch{natural_trigger(), "b", {}, 1, 1});
  matches->close();
  rig.env.clock.settle();
  EXPECT_EQ(rig.env.threads.alive("trigger-exec"), 1u);
  release.set(true);
  ASSERT_TRUE(rig.env.threads.wait_all_ended());
  EXPECT_EQ(rig.env.threads.alive("trigger-exec"), 0u);
}

TEST(TriggerIndicator, ShowsAndClearsTheHint) {
  ThreadRig rig;
  handle_trigger_hint(rig.deps, TriggerHint::shown("/s ", "Search"));
  handle_trigger_hint(rig.deps, TriggerHint::shown("tw ", "  "));
  EXPECT_EQ(rig.shown, (std::vector<std::string>{"Search", "tw  - keep typing"}));
  const auto pending = rig.events.named("trigger-pending");
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].payload, OrderedJson::parse(R"({"pattern":"/s ","description":"Search"})"));
  EXPECT_EQ(pending[1].payload, OrderedJson::parse(R"({"pattern":"tw ","description":"  "})"));

  // A clear while the pop-up shows no hint starts no dismissal.
  handle_trigger_hint(rig.deps, TriggerHint::clear());
  EXPECT_EQ(rig.events.named("trigger-pending-clear").size(), 1u);
  EXPECT_EQ(rig.events.named("trigger-pending-clear")[0].payload, OrderedJson::object());
  rig.env.clock.advance(1s);
  EXPECT_EQ(rig.closes, 0);
  EXPECT_TRUE(rig.env.threads.started().empty());
}

TEST(TriggerIndicator, AShownHintClosesTwoHundredFiftyMillisecondsAfterItsClear) {
  for (const bool action_starts : {false, true}) {
    SCOPED_TRACE(action_starts);
    ThreadRig rig;
    core::process_flags().typing_hint_active.store(true);
    handle_trigger_hint(rig.deps, TriggerHint::clear());
    rig.env.clock.advance(249ms);
    EXPECT_EQ(rig.closes, 0);
    if (action_starts) rig.state.with([](core::AppState& s) { s.action_running = true; });
    rig.env.clock.advance(1ms);
    EXPECT_EQ(rig.closes, action_starts ? 0 : 1);
    EXPECT_EQ(core::process_flags().typing_hint_active.load(), action_starts);
  }
}

TEST(TriggerIndicator, TheThreadEndsWithItsLastSender) {
  ThreadRig rig;
  auto hints = std::make_shared<HintChannel>(rig.env.clock);
  rig.env.threads.spawn("trigger-indicator", [&rig, hints] { trigger_indicator_thread(rig.deps, hints); });
  hints->send(TriggerHint::shown("/s ", "Search"));
  hints->close();
  rig.env.clock.settle();
  EXPECT_TRUE(rig.env.threads.wait_all_ended());
  EXPECT_EQ(rig.events.named("trigger-pending").size(), 1u);
}

}  // namespace
}  // namespace twk::triggers
