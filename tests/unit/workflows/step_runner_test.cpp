// The step runner against the loopback peer as the own service: the exact
// events of a run that succeeds, fails at the first or a later step, is
// cancelled before or during a request, or has no steps; the preview and
// size limits of the start event; readiness; the request each step makes;
// overlapping runs; and the run state it shares with cancel and rerun.
#include "workflows/step_runner.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "unit/workflows/runs_env.h"
#include "workflows/run_state.h"

namespace twk::workflows {
namespace {

using testing::chain_workflow;
using testing::RunsEnv;

// Forwards to another sink and cancels the newest run when `trigger` goes out
// (the results page pressing Cancel as soon as it sees that event).
class CancellingSink final : public core::EventSink {
 public:
  CancellingSink(core::SharedState& state, core::EventSink& to, std::string trigger)
      : state_(state), to_(to), trigger_(std::move(trigger)) {}
  void emit(std::string_view event, const OrderedJson& payload) override {
    to_.emit(event, payload);
    if (event == trigger_) cancel_workflow(state_, to_);
  }
  void emit_to(std::string_view label, std::string_view event, const OrderedJson& payload) override {
    to_.emit_to(label, event, payload);
  }

 private:
  core::SharedState& state_;
  core::EventSink& to_;
  std::string trigger_;
};

TEST(StepRunner, GoldenEventSequences) {
  struct Case {
    const char* what;
    std::size_t steps;
    std::vector<std::optional<std::string>> answers;  // nullopt: the service fails with "Model overloaded"
    std::vector<std::string> events;
    std::string error;  // empty: success
    bool partial_error_sent = false;
  };
  const std::vector<Case> cases = {
      {"success",
       2,
       {"A", "B"},
       // One event per element; the long ones are split over two lines.
       // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
       {R"(workflow-started {"run_id":1,"workflow_id":"w","workflow_name":"Chain w","total_steps":2,"source_chars":5,)"
        R"("source_preview":"Hello","source_text":"Hello","steps":["S1","S2"]})",
        R"(workflow-progress {"run_id":1,"step":1,"total":2,"label":"S1"})", R"(credits-update {"credits":9})",
        R"(workflow-step-complete {"run_id":1,"label":"S1","text":"A","step_index":0})",
        R"(workflow-progress {"run_id":1,"step":2,"total":2,"label":"S2"})", R"(credits-update {"credits":9})",
        R"(workflow-step-complete {"run_id":1,"label":"S2","text":"B","step_index":1})"},
       ""},
      {"the first step fails: no partial error",
       3,
       {std::nullopt},
       // One event per element; the long ones are split over two lines.
       // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
       {R"(workflow-started {"run_id":1,"workflow_id":"w","workflow_name":"Chain w","total_steps":3,"source_chars":5,)"
        R"("source_preview":"Hello","source_text":"Hello","steps":["S1","S2","S3"]})",
        R"(workflow-progress {"run_id":1,"step":1,"total":3,"label":"S1"})"},
       "Step 1 failed: Model overloaded"},
      {"step 3 of 5 fails: a partial error with the two results",
       5,
       {"A", "B", std::nullopt},
       // One event per element; the long ones are split over two lines.
       // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
       {R"(workflow-started {"run_id":1,"workflow_id":"w","workflow_name":"Chain w","total_steps":5,"source_chars":5,)"
        R"("source_preview":"Hello","source_text":"Hello","steps":["S1","S2","S3","S4","S5"]})",
        R"(workflow-progress {"run_id":1,"step":1,"total":5,"label":"S1"})", R"(credits-update {"credits":9})",
        R"(workflow-step-complete {"run_id":1,"label":"S1","text":"A","step_index":0})",
        R"(workflow-progress {"run_id":1,"step":2,"total":5,"label":"S2"})", R"(credits-update {"credits":9})",
        R"(workflow-step-complete {"run_id":1,"label":"S2","text":"B","step_index":1})",
        R"(workflow-progress {"run_id":1,"step":3,"total":5,"label":"S3"})",
        R"(workflow-partial-error {"message":"Step 3 failed: Model overloaded","failed_step":3,)"
        R"("steps":[{"label":"S1","step_index":0,"text":"A"},{"label":"S2","step_index":1,"text":"B"}]})"},
       "Step 3 failed: Model overloaded",
       true},
      {"zero steps",
       0,
       {},
       // One event per element; the long ones are split over two lines.
       // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
       {R"(workflow-started {"run_id":1,"workflow_id":"w","workflow_name":"Chain w","total_steps":0,"source_chars":5,)"
        R"("source_preview":"Hello","source_text":"Hello","steps":[]})"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunsEnv env;
    env.store({chain_workflow("w", c.steps)});
    for (const auto& a : c.answers) {
      if (a) {
        env.answer_next(*a, 9);
      } else {
        env.fail_next("Model overloaded");
      }
    }
    const RunOutcome out = run_workflow_steps(env.flow.runner, "w", "Hello");
    EXPECT_EQ(env.event_lines(), c.events);
    EXPECT_EQ(out.partial_error_sent, c.partial_error_sent);
    if (c.error.empty()) {
      ASSERT_TRUE(out.run.ok()) << out.run.error();
      EXPECT_EQ(out.run->steps.size(), c.steps);
      EXPECT_EQ(dump_compact(workflow_run_json(*out.run)).rfind(R"({"workflow_id":"w","workflow_name":"Chain w",)", 0),
                0u);
    } else {
      ASSERT_FALSE(out.run.ok());
      EXPECT_EQ(out.run.error(), c.error);
    }
    // Each step after the first worked on the output before it.
    const auto bodies = env.request_bodies();
    ASSERT_EQ(bodies.size(), c.answers.size());
    for (std::size_t i = 1; i < bodies.size(); ++i) EXPECT_EQ(bodies[i]["text"], *c.answers[i - 1]);
    if (!bodies.empty()) {
      EXPECT_EQ(bodies[0]["text"], "Hello");
    }
    EXPECT_EQ(env.state.with([](core::AppState& s) { return s.workflow_source_text; }), "Hello");
  }
}

TEST(StepRunner, CancelBeforeTheFirstStepAndDuringARequest) {
  // Before: the page cancels as it sees the run start; no request is made
  // and, with no result yet, no partial error.
  {
    RunsEnv env;
    env.store({chain_workflow("w", 2)});
    CancellingSink sink(env.state, env.events, "workflow-started");
    RunnerDeps deps{env.state, sink, env.requests, {}};
    const RunOutcome out = run_workflow_steps(deps, "w", "Hello");
    ASSERT_FALSE(out.run.ok());
    EXPECT_EQ(out.run.error(), "Workflow cancelled");
    EXPECT_FALSE(out.partial_error_sent);
    EXPECT_EQ(env.event_names(), (std::vector<std::string>{"workflow-started", "workflow-cancelled"}));
    EXPECT_EQ(env.peer.count(), 0u);
  }
  // Before step 2: a partial error with the first result, failed step 2.
  {
    RunsEnv env;
    env.store({chain_workflow("w", 3)});
    env.answer_next("A");
    CancellingSink sink(env.state, env.events, "workflow-step-complete");
    RunnerDeps deps{env.state, sink, env.requests, {}};
    const RunOutcome out = run_workflow_steps(deps, "w", "Hello");
    EXPECT_EQ(out.run.error(), "Workflow cancelled");
    EXPECT_EQ(env.event_lines().back(), R"(workflow-partial-error {"message":"Workflow cancelled.","failed_step":2,)"
                                        R"("steps":[{"label":"S1","step_index":0,"text":"A"}]})");
    EXPECT_EQ(env.peer.count(), 1u);
  }
  // During the first request: the request finishes, its answer and its
  // balance are dropped, and the partial error has no steps.
  {
    RunsEnv env;
    env.store({chain_workflow("w", 2)});
    env.answer_next("dropped", 3);
    env.state.with([](core::AppState& s) { s.credits_remaining = 50; });
    RunnerDeps deps{env.state, env.events, env.requests, [&env](const ai::AiRequest& r) {
                      cancel_workflow(env.state, env.events);
                      return ai::run_ai_action_request(r);
                    }};
    const RunOutcome out = run_workflow_steps(deps, "w", "Hello");
    EXPECT_EQ(out.run.error(), "Workflow cancelled");
    EXPECT_TRUE(out.partial_error_sent);
    EXPECT_EQ(env.event_names(), (std::vector<std::string>{"workflow-started", "workflow-progress",
                                                           "workflow-cancelled", "workflow-partial-error"}));
    EXPECT_EQ(env.event_lines().back(),
              R"(workflow-partial-error {"message":"Workflow cancelled.","failed_step":1,"steps":[]})");
    EXPECT_EQ(env.peer.count(), 1u);
    EXPECT_EQ(env.state.with([](core::AppState& s) { return s.credits_remaining; }), 50u);
  }
}

TEST(StepRunner, StartEventPreviewAndSizeLimits) {
  struct Case {
    const char* what;
    std::string source;
    std::size_t chars;
    std::string preview;
    bool text_sent;
  };
  const std::string e_acute = "\xC3\xA9";
  std::string hundred_e;
  for (int i = 0; i < 100; ++i) hundred_e += e_acute;
  const std::vector<Case> cases = {
      {"100 characters: all, no ellipsis", std::string(100, 'a'), 100, std::string(100, 'a'), true},
      {"101 characters: 100 and an ellipsis", std::string(101, 'a'), 101, std::string(100, 'a') + "\xE2\x80\xA6", true},
      {"non-ASCII counts bytes, previews characters", hundred_e + "x", 201, hundred_e + "\xE2\x80\xA6", true},
      {"one e-acute is 2 bytes", e_acute, 2, e_acute, true},
      {"50,000 bytes go whole", std::string(50000, 'b'), 50000, std::string(100, 'b') + "\xE2\x80\xA6", true},
      {"50,001 bytes send no text", std::string(50001, 'b'), 50001, std::string(100, 'b') + "\xE2\x80\xA6", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunsEnv env;
    env.store({chain_workflow("w", 0)});
    ASSERT_TRUE(run_workflow_steps(env.flow.runner, "w", c.source).run.ok());
    const auto started = env.events.named("workflow-started").at(0).payload;
    EXPECT_EQ(started["source_chars"], c.chars);
    EXPECT_EQ(started["source_preview"], c.preview);
    EXPECT_EQ(started["source_text"], c.text_sent ? c.source : std::string());
  }
}

TEST(StepRunner, ReadinessAndTheRefusalsBeforeAnyEvent) {
  struct Case {
    const char* what;
    std::function<void(core::AppState&)> set;
    std::string id;
    std::string error;  // empty: the run goes on
  };
  const std::vector<Case> cases = {
      {"signed in", [](core::AppState&) {}, "w", ""},
      {"signed out, own OpenAI key",
       [](core::AppState& s) {
         s.auth_token.clear();
         s.byok_enabled = true;
         s.byok_provider = core::Provider::kOpenAi;
         s.byok_api_key = "sk-1";
       },
       "w", ""},
      {"signed out, own key switched off",
       [](core::AppState& s) {
         s.auth_token.clear();
         s.byok_api_key = "sk-1";
       },
       "w", "Not logged in"},
      {"signed out, custom provider with a blank base URL",
       [](core::AppState& s) {
         s.auth_token.clear();
         s.byok_enabled = true;
         s.byok_provider = core::Provider::kCustom;
         s.byok_base_url = "   ";
       },
       "w", "Not logged in"},
      {"unknown id", [](core::AppState&) {}, "W", "Workflow 'W' not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunsEnv env;
    env.store({chain_workflow("w", 0)});
    env.state.with([&](core::AppState& s) {
      c.set(s);
      s.workflow_cancel_requested = true;  // left over: the run's begin clears it
      s.workflow_run_generation = 6;
    });
    const RunOutcome out = run_workflow_steps(env.flow.runner, c.id, "src");
    if (c.error.empty()) {
      EXPECT_TRUE(out.run.ok()) << out.run.error();
      EXPECT_EQ(env.event_names(), std::vector<std::string>{"workflow-started"});
    } else {
      EXPECT_EQ(out.run.error(), c.error);
      EXPECT_TRUE(env.events.emitted().empty());
    }
    // Every run takes an id and stores its source, even one that fails.
    const auto s = env.state.with([](core::AppState& st) { return st; });
    EXPECT_EQ(s.workflow_run_generation, 7u);
    EXPECT_FALSE(s.workflow_cancel_requested);
    EXPECT_EQ(s.workflow_source_text, "src");
  }
}

TEST(StepRunner, EachStepsRequestModeLanguageAndInput) {
  RunsEnv env;
  env.state.with([](core::AppState& s) { s.default_language = "  "; });
  for (const char* a : {"EN", "FIXED", "PRO"}) env.answer_next(a);
  ASSERT_TRUE(run_workflow_steps(env.flow.runner, "translate_polish", "Hallo Welt").run.ok());
  auto bodies = env.request_bodies();
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[0], (Json{{"language", "English"}, {"mode", "translate"}, {"text", "Hallo Welt"}}));
  EXPECT_EQ(bodies[1], (Json{{"mode", "fix"}, {"text", "EN"}}));
  EXPECT_EQ(bodies[2], (Json{{"mode", "professional"}, {"text", "FIXED"}}));

  // A custom step goes out as "natural" with the custom flag; a combined
  // step carries both texts.
  env.peer.reset();
  env.state.with([](core::AppState& s) { s.default_language = " German "; });
  for (const char* a : {"SUM", "ITEMS", "MAIL"}) env.answer_next(a);
  ASSERT_TRUE(run_workflow_steps(env.flow.runner, "meeting_notes", "notes").run.ok());
  bodies = env.request_bodies();
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[0], (Json{{"mode", "summarize"}, {"text", "notes"}}));
  EXPECT_EQ(bodies[1]["mode"], "natural");
  EXPECT_EQ(bodies[1]["customPrompt"], true);
  EXPECT_EQ(bodies[1]["text"].get<std::string>().rfind("[instruction: Extract all action items", 0), 0u);
  EXPECT_NE(bodies[2]["text"].get<std::string>().find("Original text:\nnotes\n\nPrevious result:\nITEMS"),
            std::string::npos);
}

TEST(StepRunner, BadInputEndsTheRunWithItsErrorNeverHanging) {
  // A prompt of 1 MB: the service client refuses it before sending; the
  // start event carries its length and preview only.
  {
    RunsEnv env;
    env.store({chain_workflow("w", 2)});
    const std::string big(1 << 20, 'x');
    const RunOutcome out = run_workflow_steps(env.flow.runner, "w", big);
    EXPECT_EQ(out.run.error(), "Step 1 failed: Text too long (1048576 chars). Maximum is 100000 chars.");
    EXPECT_EQ(env.peer.count(), 0u);
    const auto started = env.events.named("workflow-started").at(0).payload;
    EXPECT_EQ(started["source_text"], "");
    EXPECT_EQ(started["source_chars"], 1u << 20);
  }
  // A worker that dies: "Task failed: " and its description, no event after
  // the step's progress.
  {
    RunsEnv env;
    env.store({chain_workflow("w", 2)});
    RunnerDeps deps{env.state, env.events, env.requests,
                    [](const ai::AiRequest&) -> ai::AiResponse { throw std::runtime_error("worker lost"); }};
    const RunOutcome out = run_workflow_steps(deps, "w", "Hello");
    ASSERT_FALSE(out.run.ok());
    EXPECT_EQ(out.run.error().rfind("Task failed: ", 0), 0u) << out.run.error();
    EXPECT_NE(out.run.error().find("worker lost"), std::string::npos);
    EXPECT_EQ(env.event_names(), (std::vector<std::string>{"workflow-started", "workflow-progress"}));
  }
  // The service does not answer at all: the client's time-out ends the step.
  {
    RunsEnv env;
    env.store({chain_workflow("w", 1)});
    env.peer.script("POST", "/api/process", ai::testing::Reply::close_no_reply());
    const RunOutcome out = run_workflow_steps(env.flow.runner, "w", "Hello");
    EXPECT_EQ(out.run.error().rfind("Step 1 failed: ", 0), 0u) << out.run.error();
  }
  // 100 steps run in order; each text goes out once.
  {
    RunsEnv env;
    env.store({chain_workflow("w", 100)});
    env.peer.always("POST", "/api/process", ai::testing::Reply::json(200, R"({"result":"ok"})"));
    const RunOutcome out = run_workflow_steps(env.flow.runner, "w", "Hello");
    ASSERT_TRUE(out.run.ok());
    EXPECT_EQ(out.run->steps.size(), 100u);
    EXPECT_EQ(out.run->steps.back().step_index, 99u);
    EXPECT_EQ(env.events.named("workflow-step-complete").size(), 100u);
    EXPECT_EQ(env.events.emitted().size(), 201u);
  }
}

TEST(StepRunner, OverlappingRunsAndCancelReachOnlyTheNewest) {
  // State level: A then B; a cancel is B's alone.
  {
    core::SharedState state;
    core::RecordingEventSink events;
    const auto a = begin_workflow_run(state);
    const auto b = begin_workflow_run(state);
    cancel_workflow(state, events);
    EXPECT_FALSE(workflow_run_cancelled(state, a));
    EXPECT_TRUE(workflow_run_cancelled(state, b));
    EXPECT_EQ(events.emitted().at(0).event, "workflow-cancelled");
    EXPECT_EQ(dump_compact(events.emitted().at(0).payload), "{}");
    // The generation never wraps.
    state.with([](core::AppState& s) { s.workflow_run_generation = UINT64_MAX; });
    EXPECT_EQ(begin_workflow_run(state), UINT64_MAX);
    EXPECT_FALSE(workflow_run_cancelled(state, UINT64_MAX));
  }
  // Runner level: while run A waits for its first answer, run B starts,
  // finishes, and the user cancels; A was not the newest and runs to its end.
  RunsEnv env;
  env.store({chain_workflow("a", 2), chain_workflow("b", 1)});
  env.peer.always("POST", "/api/process", ai::testing::Reply::json(200, R"({"result":"r"})"));
  std::optional<RunOutcome> b_out;
  bool once = false;
  RunnerDeps deps{env.state, env.events, env.requests, [&](const ai::AiRequest& r) {
                    if (!once) {
                      once = true;
                      b_out = run_workflow_steps(RunnerDeps{env.state, env.events, env.requests, {}}, "b", "other");
                      cancel_workflow(env.state, env.events);
                    }
                    return ai::run_ai_action_request(r);
                  }};
  const RunOutcome a_out = run_workflow_steps(deps, "a", "mine");
  ASSERT_TRUE(b_out && b_out->run.ok());
  ASSERT_TRUE(a_out.run.ok()) << a_out.run.error();
  EXPECT_EQ(a_out.run->steps.size(), 2u);
  std::size_t a_completes = 0;
  for (const auto& e : env.events.named("workflow-step-complete")) a_completes += e.payload["run_id"] == 1 ? 1 : 0;
  EXPECT_EQ(a_completes, 2u);
  // The stored source is the latest run's.
  EXPECT_EQ(env.state.with([](core::AppState& s) { return s.workflow_source_text; }), "other");
}

TEST(RunState, ReadinessSlot) {
  twk::testing::SimEnv sim;
  ResultsReadySlot slot;
  // Nothing armed: a ready call does nothing.
  slot.signal_ready();
  EXPECT_FALSE(slot.armed());

  // Time-out after exactly 2.5 s of the clock.
  auto r0 = slot.arm(sim.clock);
  EXPECT_EQ(wait_for_results_page(r0), Readiness::kTimedOut);
  EXPECT_EQ(sim.now_ms(), 2500);
  slot.clear(r0);
  EXPECT_FALSE(slot.armed());

  // A second arming drops the first sender: the first wait ends at once;
  // the earlier flow's clear leaves the later arming alone.
  auto r1 = slot.arm(sim.clock);
  auto r2 = slot.arm(sim.clock);
  EXPECT_EQ(wait_for_results_page(r1), Readiness::kClosed);
  EXPECT_EQ(sim.now_ms(), 2500);
  slot.clear(r1);
  EXPECT_TRUE(slot.armed());
  slot.signal_ready();
  slot.signal_ready();  // the second call finds nothing
  EXPECT_EQ(wait_for_results_page(r2), Readiness::kReady);
  EXPECT_EQ(sim.now_ms(), 2500);
  EXPECT_FALSE(slot.armed());
}

TEST(RunState, TheNewestRunIsKeptForALatePage) {
  twk::testing::SimEnv sim;
  ResultsReadySlot slot;
  const auto names = [&slot] {
    std::vector<std::string> out;
    for (const auto& e : slot.run_so_far()) out.push_back(e.at("event").get<std::string>());
    return out;
  };
  slot.record("workflow-started", OrderedJson{{"run_id", 1}});
  slot.record("workflow-result", OrderedJson::object());
  slot.record("workflow-started", OrderedJson{{"run_id", 2}});
  slot.record("credits-update", OrderedJson{{"credits", 3}});
  slot.record("workflow-progress", OrderedJson{{"run_id", 2}, {"step", 1}});
  slot.record("workflow-step-complete", OrderedJson{{"run_id", 0}, {"step_index", 0}});
  slot.record("workflow-step-complete", OrderedJson{{"run_id", 2}, {"step_index", 0}});
  slot.record("workflow-error", OrderedJson{{"message", "Step 2 failed"}});
  EXPECT_EQ(names(), (std::vector<std::string>{"workflow-started", "workflow-progress", "workflow-step-complete",
                                               "workflow-error"}))
      << "only the newest run's own events";
  EXPECT_EQ(slot.run_so_far()[3].at("payload").at("message"), "Step 2 failed");
  // A new window: its page has no earlier run to show.
  auto r = slot.arm(sim.clock);
  EXPECT_TRUE(slot.run_so_far().empty());
  slot.clear(r);
}

TEST(RunState, CreditsAndStepCompletePayloads) {
  core::SharedState state;
  core::RecordingEventSink events;
  update_credits(state, events, 0);
  update_credits(state, events, -3);
  emit_workflow_step_complete(events, 0, {"L", "T", 4});
  const auto all = events.emitted();
  EXPECT_EQ(dump_compact(all.at(0).payload), R"({"credits":0})");
  EXPECT_EQ(dump_compact(all.at(1).payload), R"({"credits":-3})");
  EXPECT_EQ(dump_compact(all.at(2).payload), R"({"run_id":0,"label":"L","text":"T","step_index":4})");
  EXPECT_EQ(state.with([](core::AppState& s) { return s.credits_remaining; }), static_cast<std::uint32_t>(-3));
}

}  // namespace
}  // namespace twk::workflows
