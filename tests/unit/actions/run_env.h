// The action runs over a simulated desktop on a fake clock, with the
// loopback peer standing in for the own AI service: the capture services,
// a recording event sink and action UI, the result-window stream task on a
// small pool, and capture's delivery without a window layer.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "actions/action_runs.h"
#include "ai/prompts.h"
#include "support/data_dir.h"
#include "unit/actions/recording_action_ui.h"
#include "unit/ai/ai_fixture.h"
#include "unit/capture/capture_env.h"

namespace twk::testing {

struct RunEnv : capture::CaptureEnv {
  DataDirScope data{&clock};
  ai::testing::Peer peer;
  core::RecordingEventSink events;
  RecordingActionUi ui;
  platform::WorkerPool tasks{threads, "tasks", 1};
  ai::StreamTaskContext streams{state, events, clock, {}};
  // No window layer: the result window and paste prompt are not shown.
  capture::DeliveryEnv delivery{services, nullptr, &events, {}};
  actions::ActionRuns runs{services, actions::ActionContext{state, events, ui, threads}, tasks, streams, delivery, {},
                           {}};

  explicit RunEnv(ai::HttpLimits limits = ai::testing::answer_limits()) {
    ai::testing::keep_loopback_off_proxies();
    ai::testing::use_test_prompts();
    auto http = ai::testing::client_for(peer.origin(), limits, &clock);
    state.with([&](core::AppState& s) {
      s.http = http;
      s.auth_token = "tok";
      s.credits_remaining = 7;
    });
    streams.services.report_failure = [this](const std::string& failure, bool own_key) {
      actions::report_action_error(
          runs.app, actions::classify_service_error(
                        failure, own_key ? actions::ErrorSource::kOwnKey : actions::ErrorSource::kService));
    };
  }
  ~RunEnv() {
    clock.shutdown();
    tasks.stop();
    threads.wait_all_ended();
  }

  // The own service answers every request with this (after `delay` of real time).
  void answer(const std::string& result, int credits = 41, std::chrono::milliseconds delay = {}) {
    auto reply = ai::testing::Reply::json(
        200, R"({"result":")" + result + R"(","creditsRemaining":)" + std::to_string(credits) + "}");
    reply.delay = delay;
    peer.always("POST", "/api/process", std::move(reply));
  }
  std::vector<std::string> event_names() const {
    std::vector<std::string> out;
    for (const auto& e : events.emitted()) out.push_back(e.event);
    return out;
  }
  std::vector<std::string> key_lines() { return desk.journal().lines({platform::sim::JournalKind::kKeys}); }
  // The last "[action] ..." line (the report of an error), or empty.
  std::string error_line() const {
    const std::string log = data.log();
    const auto at = log.rfind("[action] ");
    if (at == std::string::npos) return {};
    return log.substr(at, log.find('\n', at) - at);
  }
  core::AppState snapshot() {
    return state.with([](core::AppState& s) { return s; });
  }
};

}  // namespace twk::testing
