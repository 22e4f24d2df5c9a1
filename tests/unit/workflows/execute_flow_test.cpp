// The execute flow on the simulated desktop with the loopback peer: the
// source handed in or captured (and the user's clipboard given back), the
// no-text road, the readiness wait and the page's ready call, a window that
// is open already, cannot be built or is closed mid-run, and what the pages
// are told at the end. Then the step rerun and the service list.
#include "workflows/execute_flow.h"

#include <gtest/gtest.h>

#include "core/commands/command_table.h"
#include "platform/sim/fixture_apps.h"
#include "unit/workflows/runs_env.h"
#include "workflows/step_rerun.h"
#include "workflows/workflows_subsystem.h"

namespace twk::workflows {
namespace {

namespace apps = platform::sim::apps;
using ai::testing::Reply;
using testing::chain_workflow;
using testing::RunsEnv;

bool has_line(const std::string& log, std::string_view line) { return log.find(line) != std::string::npos; }

TEST(ExecuteFlow, CapturesTheSelectionAndGivesTheClipboardBack) {
  struct Case {
    const char* what;
    std::string field;
    int sel_from, sel_to;  // equal: nothing selected
    std::string source;
  };
  const std::vector<Case> cases = {
      {"the selection", "alpha beta gamma", 6, 10, "beta"},
      {"nothing selected: the whole field", "  whole field ", 3, 3, "  whole field "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunsEnv env;
    env.answer_next("A");
    env.store({chain_workflow("w", 1)});
    auto editor = apps::notepad(env.desk, c.field);
    env.desk.select(editor.field, c.sel_from, c.sel_to);
    env.desk.set_clipboard_text("keep me");

    ASSERT_TRUE(execute_workflow_flow(env.flow, "w", std::nullopt).ok());
    EXPECT_EQ(env.request_bodies().at(0)["text"], c.source) << "the captured text is used untrimmed";
    EXPECT_EQ(env.desk.clipboard_text(), "keep me");
    EXPECT_EQ(env.desk.text(editor.field), c.field);
    EXPECT_EQ(env.window_builds, 1);
    const std::string log = env.data.log();
    EXPECT_TRUE(has_line(log, "[workflow] opening results window, " + std::to_string(c.source.size()) + "ch")) << log;
  }
}

TEST(ExecuteFlow, AHandedInTextIsTrimmedAndNothingIsCaptured) {
  RunsEnv env;
  env.answer_next("A");
  env.store({chain_workflow("w", 1)});
  auto editor = apps::notepad(env.desk, "selected");
  env.desk.select(editor.field, 0, 8);
  env.desk.set_clipboard_text("clip");
  const auto keys_before = env.desk.journal().lines({platform::sim::JournalKind::kKeys}).size();
  ASSERT_TRUE(execute_workflow_flow(env.flow, "w", std::string("  word \n")).ok());
  EXPECT_EQ(env.request_bodies().at(0)["text"], "word");
  EXPECT_EQ(env.desk.journal().lines({platform::sim::JournalKind::kKeys}).size(), keys_before);
  EXPECT_EQ(env.desk.clipboard_text(), "clip");
}

TEST(ExecuteFlow, NothingCapturedOpensNoWindowAndMakesNoRequest) {
  const std::vector<std::optional<std::string>> texts = {std::nullopt, std::string("   ")};
  for (const auto& text : texts) {
    RunsEnv env;
    env.store({chain_workflow("w", 1)});
    apps::notepad(env.desk, "");
    const Status st = execute_workflow_flow(env.flow, "w", text);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "No text captured");
    EXPECT_EQ(env.no_text_reports, 1);
    EXPECT_EQ(env.window_builds, 0);
    EXPECT_FALSE(env.ready.armed());
    EXPECT_EQ(env.peer.count(), 0u);
    EXPECT_TRUE(env.events.emitted().empty());
    EXPECT_TRUE(has_line(env.data.log(), "[workflow] no text captured"));
  }
}

TEST(ExecuteFlow, TheReadinessWaitAndTheWindowsThreeStates) {
  struct Case {
    const char* what;
    bool open_already;
    bool page_ready_at_build;
    std::string build_error;
    std::int64_t waited_ms;
    std::string ready_line;  // empty: no such line
  };
  const std::vector<Case> cases = {
      {"new window, the page calls ready at once", false, true, "", 0, "[workflow] results window ready=true"},
      {"new window, the page never calls", false, false, "", 2500, "[workflow] results window ready=false"},
      {"window open already: no wait", true, false, "", 0, ""},
      {"the build fails: a toast, and the run goes on after the wait", false, false,
       "Failed to create workflow results window: no display", 2500, "[workflow] results window ready=false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunsEnv env;
    env.answer_next("A");
    env.store({chain_workflow("w", 1)});
    env.window_open = c.open_already;
    env.build_error = c.build_error;
    if (c.page_ready_at_build) {
      auto build = env.flow.window.build;
      env.flow.window.build = [&env, build] {
        auto st = build();
        env.ready.signal_ready();  // the page's workflow_results_ready
        return st;
      };
    }
    const std::int64_t start = env.now_ms();
    ASSERT_TRUE(execute_workflow_flow(env.flow, "w", std::string("text")).ok());
    // The wait is all the time the flow takes on the virtual clock before
    // the request (the peer answers at once).
    EXPECT_EQ(env.now_ms() - start, c.waited_ms);
    const std::string log = env.data.log();
    if (c.ready_line.empty()) {
      EXPECT_FALSE(has_line(log, "results window ready=")) << log;
      EXPECT_TRUE(has_line(log, "[window] workflow-results already open; focusing"));
      EXPECT_EQ(env.window_focuses, 1);
      EXPECT_EQ(env.window_builds, 0);
    } else {
      EXPECT_TRUE(has_line(log, c.ready_line)) << log;
    }
    EXPECT_FALSE(env.ready.armed()) << "the slot is empty after the wait";
    const auto toasts = env.events.named("show-toast");
    if (c.build_error.empty()) {
      EXPECT_TRUE(toasts.empty());
    } else {
      ASSERT_EQ(toasts.size(), 1u);
      EXPECT_EQ(dump_compact(toasts[0].payload),
                R"({"type":"error","title":"Could not open the workflow window","message":")" + c.build_error + "\"}");
    }
    EXPECT_EQ(env.events.named("workflow-result").size(), 1u);
  }
}

TEST(ExecuteFlow, WhatThePagesAreToldAtTheEnd) {
  struct Case {
    const char* what;
    std::size_t steps;
    std::vector<std::optional<std::string>> answers;
    std::string error;
    std::vector<std::string> tail;  // the last events
  };
  const std::vector<Case> cases = {
      {"success",
       2,
       {"A", "B"},
       "",
       {R"(workflow-result {"workflow_id":"w","workflow_name":"Chain w","steps":[{"label":"S1","text":"A","step_index":0},)"
        R"({"label":"S2","text":"B","step_index":1}]})"}},
      {"step 1 fails: workflow-error",
       2,
       {std::nullopt},
       "Step 1 failed: Bad",
       {R"(workflow-progress {"run_id":1,"step":1,"total":2,"label":"S1"})",
        R"(workflow-error {"message":"Step 1 failed: Bad"})"}},
      {"step 3 fails: the partial error only",
       3,
       {"A", "B", std::nullopt},
       "Step 3 failed: Bad",
       {R"(workflow-partial-error {"message":"Step 3 failed: Bad","failed_step":3,"steps":[{"label":"S1","step_index":0,)"
        R"("text":"A"},{"label":"S2","step_index":1,"text":"B"}]})"}},
      {"unknown workflow", 0, {}, "Workflow 'w' not found", {R"(workflow-error {"message":"Workflow 'w' not found"})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunsEnv env;
    if (c.steps > 0) env.store({chain_workflow("w", c.steps)});
    for (const auto& a : c.answers) {
      if (a) {
        env.answer_next(*a);
      } else {
        env.fail_next("Bad");
      }
    }
    const Status st = execute_workflow_flow(env.flow, "w", std::string("src"));
    if (c.error.empty()) {
      EXPECT_TRUE(st.ok()) << st.error();
      ASSERT_EQ(env.usage.size(), 1u);
      EXPECT_EQ(env.usage[0].first, "action_used");
      EXPECT_EQ(env.usage[0].second, (Json{{"mode", "Chain w"}, {"surface", "workflow"}}));
    } else {
      EXPECT_EQ(st.error(), c.error);
      EXPECT_TRUE(env.usage.empty());
    }
    const auto lines = env.event_lines();
    ASSERT_GE(lines.size(), c.tail.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(c.tail.size()), lines.end()), c.tail);
  }
}

TEST(ExecuteFlow, ACancelledRunAndAWindowClosedMidRun) {
  RunsEnv env;
  env.store({chain_workflow("w", 3)});
  env.answer_next("A");
  env.answer_next("B");
  env.answer_next("C");
  // The user closes the results window during step 1 and cancels during step 2.
  int request = 0;
  env.flow.runner.request = [&](const ai::AiRequest& r) {
    ++request;
    if (request == 1) env.window_open = false;
    if (request == 2) cancel_workflow(env.state, env.events);
    return ai::run_ai_action_request(r);
  };
  env.window_open = true;
  const Status st = execute_workflow_flow(env.flow, "w", std::string("src"));
  EXPECT_EQ(st.error(), "Workflow cancelled");
  const auto lines = env.event_lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], R"(workflow-partial-error {"message":"Workflow cancelled.","failed_step":2,)"
                                     R"("steps":[{"label":"S1","step_index":0,"text":"A"}]})");
  EXPECT_EQ(lines.back(), R"(workflow-error {"message":"Workflow cancelled"})");

  // The next run finds no window: it builds one and waits for its page.
  env.flow.runner.request = {};
  env.answer_next("A");
  env.answer_next("B");
  env.answer_next("C");
  env.events.clear();
  ASSERT_TRUE(execute_workflow_flow(env.flow, "w", std::string("again")).ok());
  EXPECT_EQ(env.window_builds, 1);
  EXPECT_EQ(env.events.named("workflow-result").size(), 1u);
}

TEST(ExecuteFlow, StartWorkflowRunsTheFlowAsATask) {
  RunsEnv env;
  platform::WorkerPool tasks{env.threads, "tasks", 1};
  env.answer_next("A");
  env.store({chain_workflow("w", 1)});
  env.ready.signal_ready();
  start_workflow(tasks, env.flow, "w", std::string("from the launcher"));
  tasks.stop();
  EXPECT_EQ(env.request_bodies().at(0)["text"], "from the launcher");
  EXPECT_EQ(env.events.named("workflow-result").size(), 1u);
}

// --- step rerun ---

core::Workflow rerun_workflow() {
  return {"rr",
          "Rerun",
          "*",
          "",
          std::nullopt,
          {{"fix", std::nullopt, core::InputSource::kOriginalText, "First"},
           {"custom", "Shorten: {{text}}", core::InputSource::kPreviousStep, "Second"},
           {"summarize", std::nullopt, core::InputSource::kCombined, "Third"}}};
}

TEST(StepRerun, InputTable) {
  struct Case {
    const char* what;
    std::uint64_t index;
    std::optional<std::string> original;
    std::vector<core::WorkflowStepResult> prior;
    Json body;  // the request
  };
  const std::vector<core::WorkflowStepResult> both = {{"Second", "out1", 1}, {"First", "out0", 0}};
  const std::vector<Case> cases = {
      {"step 0 takes the source whatever the page holds", 0, "SRC", both, Json{{"mode", "fix"}, {"text", "SRC"}}},
      {"step 1 takes the output of step 0", 1, "SRC", both,
       Json{{"customPrompt", true}, {"mode", "natural"}, {"text", "[instruction: Shorten: out0]\n\nout0"}}},
      {"step 2 combines the source with the output of step 1", 2, "SRC", both,
       Json{{"mode", "summarize"}, {"text", "Original text:\nSRC\n\nPrevious result:\nout1"}}},
      {"step 2 without step 1's result falls back to the source",
       2,
       "SRC",
       {{"First", "out0", 0}},
       Json{{"mode", "summarize"}, {"text", "Original text:\nSRC\n\nPrevious result:\nSRC"}}},
      {"a blank original text: the latest run's source", 0, "   ", {}, Json{{"mode", "fix"}, {"text", "stored"}}},
      {"no original text: the latest run's source", 0, std::nullopt, {}, Json{{"mode", "fix"}, {"text", "stored"}}},
      {"an original text is used untrimmed", 0, " padded ", {}, Json{{"mode", "fix"}, {"text", " padded "}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunsEnv env;
    env.store({rerun_workflow()});
    env.state.with([](core::AppState& s) {
      s.workflow_source_text = "stored";
      s.workflow_run_generation = 4;
      s.workflow_cancel_requested = true;  // a rerun ignores it
    });
    env.answer_next("NEW", 12);
    auto result = rerun_workflow_step(env.flow.runner, "rr", c.index, c.original, c.prior);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->text, "NEW");
    EXPECT_EQ(result->step_index, c.index);
    EXPECT_EQ(env.request_bodies().at(0), c.body);
    EXPECT_EQ(env.event_names(), (std::vector<std::string>{"credits-update", "workflow-step-complete"}));
    EXPECT_EQ(env.events.named("workflow-step-complete").at(0).payload["run_id"], 0);
    const auto s = env.state.with([](core::AppState& st) { return st; });
    EXPECT_EQ(s.workflow_source_text, "stored");
    EXPECT_EQ(s.workflow_run_generation, 4u);
    EXPECT_TRUE(s.workflow_cancel_requested);
    EXPECT_EQ(s.credits_remaining, 12u);
  }
}

TEST(StepRerun, Refusals) {
  struct Case {
    const char* what;
    std::string id;
    std::uint64_t index;
    bool service_fails;
    std::string error;
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {"an index equal to the number of steps", "rr", 3, false, "Step index 3 out of range", 0},
      {"a huge index", "rr", UINT64_MAX, false, "Step index 18446744073709551615 out of range", 0},
      {"an unknown workflow", "nope", 0, false, "Workflow 'nope' not found", 0},
      {"the request fails: the client's text, no prefix", "rr", 1, true, "Quota exceeded", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunsEnv env;
    env.store({rerun_workflow()});
    if (c.service_fails) {
      env.peer.script("POST", "/api/process", Reply::json(500, R"({"error":"Quota exceeded","creditsRemaining":1})"));
    }
    auto result = rerun_workflow_step(env.flow.runner, c.id, c.index, std::string("x"), {});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(env.peer.count(), c.requests);
    EXPECT_TRUE(env.events.emitted().empty());
  }
}

// --- the commands as a page calls them ---

struct RunCommands : RunsEnv {
  core::commands::CommandTable table;
  RunCommands() { register_workflow_run_commands(table, flow, list); }
  core::commands::Reply call(const std::string& name, const char* args) {
    const auto* command = table.find(name);
    EXPECT_NE(command, nullptr) << name;
    return command->invoke(core::commands::Payload(*parse_json(args)));
  }
};

TEST(WorkflowRunCommands, ArgumentsAndReplies) {
  RunCommands env;
  env.store({rerun_workflow()});
  env.answer_next("NEW");
  // The page sends back step results as the events carried them (run_id too).
  auto rerun =
      env.call("rerun_workflow_step", R"({"workflowId":"rr","stepIndex":1,"originalText":null,)"
                                      R"("priorOutputs":[{"label":"First","text":"p0","step_index":0,"run_id":3}]})");
  ASSERT_TRUE(rerun.ok()) << rerun.error();
  EXPECT_EQ(dump_compact(*rerun), R"({"label":"Second","text":"NEW","step_index":1})");
  EXPECT_EQ(env.request_bodies().at(0)["text"], "[instruction: Shorten: p0]\n\np0");

  auto bad = env.call("rerun_workflow_step", R"({"workflowId":"rr","stepIndex":-1,"priorOutputs":[]})");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("invalid args `stepIndex` for command `rerun_workflow_step`", 0), 0u) << bad.error();

  env.answer_next("A");
  env.answer_next("B");
  env.answer_next("C");
  auto run = env.call("run_workflow", R"({"workflowId":"rr","text":"src"})");
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ((*run)["workflow_id"], "rr");
  EXPECT_EQ((*run)["steps"].size(), 3u);
  EXPECT_EQ(env.call("run_workflow", R"({"workflowId":"x","text":"src"})").error(), "Workflow 'x' not found");

  EXPECT_TRUE(env.call("cancel_workflow", "{}")->is_null());
  EXPECT_TRUE(env.state.with([](core::AppState& s) { return s.workflow_cancel_requested; }));
  // Answered with the newest run's events so far (none here: run_workflow
  // sends the pages nothing).
  auto ready = env.call("workflow_results_ready", "{}");
  ASSERT_TRUE(ready.ok()) << ready.error();
  EXPECT_EQ(dump_compact(*ready), "[]");
  EXPECT_EQ(env.call("execute_workflow", R"({"workflowId":"rr","text":null})").error(), "No text captured");
}

// --- the service list ---

struct ServiceList : RunsEnv {
  void serve(const std::string& workflows_json) {
    peer.script("GET", "/api/workflows", Reply::json(200, R"({"workflows":)" + workflows_json + "}"));
  }
  std::vector<std::string> ids(const OrderedJson& list) {
    std::vector<std::string> out;
    for (const auto& w : list) out.push_back(w["id"].get<std::string>());
    return out;
  }
  std::size_t fetches() { return peer.requests_to("GET", "/api/workflows").size(); }
};

const char* const kMine = R"([{"id":"mine","name":"Mine","icon":"*","steps":[["fix",null,"original_text","F"]]}])";

TEST(ServiceWorkflowList, FreshnessOnTheVirtualClockAndTheForcedFetch) {
  ServiceList env;
  env.serve(kMine);
  auto first = fetch_workflows(env.list, false);
  EXPECT_EQ(env.ids(first), (std::vector<std::string>{"meeting_notes", "email_responder", "translate_polish", "mine"}));
  EXPECT_EQ(env.peer.requests_to("GET", "/api/workflows").at(0).header("x-desktop-token"), "tok");
  EXPECT_EQ(env.fetches(), 1u);

  env.clock.advance(std::chrono::seconds(10));
  EXPECT_EQ(env.ids(fetch_workflows(env.list, false)).size(), 4u);
  EXPECT_EQ(env.fetches(), 1u) << "fresh: no request";

  env.clock.advance(std::chrono::milliseconds(289999));  // 299.999 s: still under 300 whole seconds
  (void)fetch_workflows(env.list, false);
  EXPECT_EQ(env.fetches(), 1u);

  env.serve(R"([])");
  env.clock.advance(std::chrono::milliseconds(1));  // 300 s
  EXPECT_EQ(env.ids(fetch_workflows(env.list, false)).size(), 3u) << "an empty service list empties the user file";
  EXPECT_EQ(env.fetches(), 2u);

  env.serve(kMine);
  (void)fetch_workflows(env.list, true);
  EXPECT_EQ(env.fetches(), 3u) << "forced right after a fetch";

  // The sync listener's reset makes the next call fetch.
  env.state.with([](core::AppState& s) { s.workflows_fetched_at.reset(); });
  env.serve(kMine);
  (void)fetch_workflows(env.list, false);
  EXPECT_EQ(env.fetches(), 4u);
}

TEST(ServiceWorkflowList, BuiltInIdsAreDroppedBeforeStoring) {
  ServiceList env;
  env.serve(R"([{"id":"meeting_notes","name":"Hijack","icon":"!","steps":[]},)"
            R"({"id":"mine","name":"Mine","icon":"*","steps":[]}])");
  auto list = fetch_workflows(env.list, false);
  EXPECT_EQ(env.ids(list), (std::vector<std::string>{"meeting_notes", "email_responder", "translate_polish", "mine"}));
  EXPECT_EQ(list[0]["name"], "Meeting Notes Pipeline");
  EXPECT_EQ(load_user_workflows().size(), 1u);
}

TEST(ServiceWorkflowList, AFailureKeepsTheFileAndTheTime) {
  struct Case {
    const char* what;
    std::function<void(ServiceList&)> arrange;
    std::size_t requests;
    bool auth_expired;
  };
  const std::vector<Case> cases = {
      {"garbage body", [](ServiceList& e) { e.peer.script("GET", "/api/workflows", Reply::text(200, "<html>")); }, 1,
       false},
      {"not a workflow list",
       [](ServiceList& e) { e.peer.script("GET", "/api/workflows", Reply::json(200, R"({"workflows":[{"id":1}]})")); },
       1, false},
      {"server error", [](ServiceList& e) { e.peer.script("GET", "/api/workflows", Reply::json(500, "{}")); }, 1,
       false},
      {"token refused", [](ServiceList& e) { e.peer.script("GET", "/api/workflows", Reply::json(401, "{}")); }, 1,
       true},
      {"no answer", [](ServiceList& e) { e.peer.script("GET", "/api/workflows", Reply::close_no_reply()); }, 1, false},
      {"signed out: no request", [](ServiceList& e) { e.state.with([](core::AppState& s) { s.auth_token.clear(); }); },
       0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ServiceList env;
    env.serve(kMine);
    (void)fetch_workflows(env.list, false);
    const auto stored_at = env.state.with([](core::AppState& s) { return s.workflows_fetched_at; });
    ASSERT_TRUE(stored_at.has_value());
    c.arrange(env);
    env.events.clear();
    auto list = fetch_workflows(env.list, true);
    EXPECT_EQ(env.ids(list).back(), "mine") << "the file is kept";
    EXPECT_EQ(env.fetches(), 1u + c.requests);
    EXPECT_EQ(env.state.with([](core::AppState& s) { return s.workflows_fetched_at; }), stored_at);
    EXPECT_EQ(env.events.named("auth-expired").size(), c.auth_expired ? 1u : 0u);
  }
}

}  // namespace
}  // namespace twk::workflows
