// Workflow runs over the simulated desktop on a fake clock, with the loopback
// peer standing in for the own AI service: the shared state signed in, a
// recording event sink, the request pool, the readiness slot and the execute
// flow's dependencies with the capture services of the sim (the results
// window is a recording stand-in; its own tests build the real one).
#pragma once

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/data_dir.h"
#include "unit/ai/ai_fixture.h"
#include "unit/capture/capture_env.h"
#include "workflows/execute_flow.h"
#include "workflows/service_list.h"
#include "workflows/workflow_store.h"

namespace twk::workflows::testing {

using ai::testing::Reply;

// A workflow of `n` steps: step i runs mode "fix" on the previous step's
// output (the first on the source), labelled "S{i+1}".
inline core::Workflow chain_workflow(const std::string& id, std::size_t n) {
  core::Workflow wf{id, "Chain " + id, "*", "", std::nullopt, {}};
  for (std::size_t i = 0; i < n; ++i) {
    wf.steps.push_back({"fix", std::nullopt,
                        i == 0 ? core::InputSource::kOriginalText : core::InputSource::kPreviousStep,
                        "S" + std::to_string(i + 1)});
  }
  return wf;
}

struct RunsEnv : capture::CaptureEnv {
  twk::testing::DataDirScope data{&clock};
  ai::testing::Peer peer;
  core::RecordingEventSink events;
  platform::WorkerPool requests{threads, "requests", 2};
  ResultsReadySlot ready;
  std::atomic<bool> window_open{false};
  std::atomic<int> window_builds{0}, window_focuses{0}, no_text_reports{0};
  std::string build_error;  // non-empty: the build fails with it
  std::vector<std::pair<std::string, Json>> usage;
  FlowDeps flow{
      RunnerDeps{state, events, requests, {}},
      clock,
      ready,
      [this] { return capture_workflow_source(services); },
      {[this] { return window_open.load(); }, [this] { ++window_focuses; },
       [this]() -> Status {
         ++window_builds;
         if (!build_error.empty()) return fail(build_error);
         window_open = true;
         return {};
       }},
      [this] { ++no_text_reports; },
      [this](std::string_view event, Json props) { usage.emplace_back(std::string(event), std::move(props)); }};
  ServiceListDeps list{state, events, clock, requests};

  RunsEnv() {
    ai::testing::keep_loopback_off_proxies();
    ai::testing::use_test_prompts();
    auto http = ai::testing::client_for(peer.origin(), ai::testing::answer_limits(), &clock);
    state.set_clock(&clock);
    state.with([&](core::AppState& s) {
      s.http = http;
      s.auth_token = "tok";
    });
  }
  ~RunsEnv() {
    clock.shutdown();
    requests.stop();
    threads.wait_all_ended();
  }

  // The own service answers the next request with this result.
  void answer_next(const std::string& result, std::optional<int> credits = std::nullopt) {
    Json body{{"result", result}};
    if (credits) body["creditsRemaining"] = *credits;
    peer.script("POST", "/api/process", Reply::json(200, body.dump()));
  }
  void fail_next(const std::string& error) {
    peer.script("POST", "/api/process", Reply::json(500, Json{{"error", error}}.dump()));
  }
  // The user workflow file (the benchmarks share this, so no gtest assertion).
  void store(const std::vector<core::Workflow>& workflows) {
    if (auto st = store_user_workflows(workflows); !st.ok()) throw std::runtime_error(st.error());
  }

  // Each event as "name payload" (compact), in order.
  std::vector<std::string> event_lines() const {
    std::vector<std::string> out;
    for (const auto& e : events.emitted()) out.push_back(e.event + " " + dump_compact(e.payload));
    return out;
  }
  std::vector<std::string> event_names() const {
    std::vector<std::string> out;
    for (const auto& e : events.emitted()) out.push_back(e.event);
    return out;
  }
  std::vector<Json> request_bodies() const {
    std::vector<Json> out;
    for (const auto& r : peer.requests_to("POST", "/api/process")) out.push_back(r.json().value_or(Json()));
    return out;
  }
};

}  // namespace twk::workflows::testing
