// Typed triggers end to end on the simulated desktop: the user's keys reach
// the engine through the input hooks, the poller and the consumer do their
// part, and the runner leaves the answer in the editor.
#include <gtest/gtest.h>

#include "actions/trigger_runner.h"
#include "capture/input_focus.h"
#include "platform/sim/fixture_apps.h"
#include "support/wait.h"
#include "triggers/engine_threads.h"
#include "unit/actions/trigger_fixture.h"

namespace twk::actions {
namespace {

using namespace std::chrono_literals;
namespace apps = platform::sim::apps;

struct Flow : testing::TriggerRunEnv {
  triggers::TriggerEngineHandles engine;
  std::unique_ptr<triggers::TriggerThreadDeps> thread_deps;

  Flow() {
    engine = triggers::start_trigger_engine(triggers::default_triggers(), triggers::EngineSettings{},
                                            triggers::EngineStart{desk.desktop().hooks, clock, threads, nullptr});
    thread_deps = std::make_unique<triggers::TriggerThreadDeps>(
        triggers::TriggerThreadDeps{clock,
                                    threads,
                                    state,
                                    events,
                                    [this]() -> std::optional<platform::WindowHandle> {
                                      const platform::WindowHandle front = desk.windows().foreground_window();
                                      if (capture::is_own_process_window(services, front)) return std::nullopt;
                                      return front;
                                    },
                                    [this](const triggers::TriggerMatch& m) { trigger_exec_thread(deps, m); },
                                    {},
                                    {}});
    auto matches = engine.matches;
    auto hints = engine.hints;
    threads.spawn("trigger-consumer", [this, matches] { triggers::trigger_consumer_thread(*thread_deps, matches); });
    threads.spawn("trigger-indicator", [this, hints] { triggers::trigger_indicator_thread(*thread_deps, hints); });
    clock.settle();
  }
  void type(std::string_view text) {
    desk.user_type(text);
    clock.settle();
  }
};

TEST(TypedTriggerFlow, EveryBuiltInKindTypedAfterTextEndsInTheField) {
  struct Case {
    const char* what;
    const char* before;
    const char* typed;
    const char* field_after;
    const char* opened;
  };
  const std::vector<Case> cases = {
      {"calculation", "Total: ", "/calc 20% of 50=", "Total: 10", nullptr},
      {"web search", "see ", "/search a&b\n", "see ", "https://www.google.com/search?q=a%26b"},
      {"video search", "see ", "/yt lofi\n", "see ", "https://www.youtube.com/results?search_query=lofi"},
      {"natural language with typed context", "", "Dear Ann, tarnwick write a greeting  ", "Dear Ann,ANSWER", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Flow f;
    f.answer("ANSWER");
    auto editor = apps::notepad(f.desk, c.before);
    f.desk.select(editor.field, std::string(c.before).size(), std::string(c.before).size());
    f.type(c.typed);
    // A run waits on the loopback peer in real time, which the clock does not see.
    ASSERT_TRUE(testing::run_until(
        f.clock, [&] { return !f.events.named("action-done").empty() || !f.events.named("action-error").empty(); }));
    f.clock.advance(1s);
    EXPECT_EQ(f.desk.text(editor.field), c.field_after) << f.desk.journal().dump() << f.data.log();
    if (c.opened != nullptr) {
      EXPECT_EQ(f.opener.opened(), std::vector<std::string>{c.opened});
    }
    EXPECT_EQ(f.events.named("trigger-fired").size(), 1u);
  }
}

TEST(TypedTriggerFlow, APauseFiresTheSearchAtTwoAndAHalfSeconds) {
  Flow f;
  auto editor = apps::notepad(f.desk, "");
  f.type("x /search cats");
  f.clock.advance(2400ms);
  EXPECT_TRUE(f.opener.opened().empty());
  f.clock.advance(400ms);
  EXPECT_EQ(f.opener.opened(), std::vector<std::string>{"https://www.google.com/search?q=cats"});
  EXPECT_EQ(f.desk.text(editor.field), "x ");
}

TEST(TypedTriggerFlow, DroppedWhileSwitchedOffOrWhileAnActionRuns) {
  for (const bool off : {true, false}) {
    Flow f;
    f.state.with([&](core::AppState& s) {
      if (off) {
        s.triggers_enabled = false;
      } else {
        s.action_running = true;
      }
    });
    auto editor = apps::notepad(f.desk, "");
    f.type("/calc 1+1=");
    f.clock.advance(5s);
    EXPECT_EQ(f.desk.text(editor.field), "/calc 1+1=");
    EXPECT_TRUE(f.events.named("trigger-fired").empty());
  }
}

TEST(TypedTriggerFlow, TwoTriggersInARowRunOneAfterTheOther) {
  Flow f;
  auto editor = apps::notepad(f.desk, "");
  f.type("/calc 2x3=");
  f.clock.advance(3s);
  f.type(" /calc 10/4=");
  f.clock.advance(3s);
  EXPECT_EQ(f.desk.text(editor.field), "6 2.5");
  EXPECT_EQ(f.events.named("action-done").size(), 2u);
}

TEST(TypedTriggerFlow, TheTargetClosingMidRunLosesNothingElsewhere) {
  Flow f;
  f.answer("ANSWER");
  auto other = apps::notepad(f.desk, "other text", /*foreground=*/false);
  auto editor = apps::notepad(f.desk, "");
  f.type("/search cats\n");
  f.desk.close_window(editor.window);
  f.clock.advance(5s);
  EXPECT_EQ(f.desk.text(other.field), "other text");
  EXPECT_TRUE(f.engine.state->mutex.try_lock());
  f.engine.state->mutex.unlock();
}

}  // namespace
}  // namespace twk::actions
