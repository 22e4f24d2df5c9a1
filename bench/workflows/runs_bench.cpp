// The step runner's own cost. A 10-step workflow (every step mode "fix" on
// the step before) runs on a 200-byte source:
// - BM_RunnerOwnTimePerStep: the request answers at once inside the process,
//   so what is measured is the runner alone (the workflow file read, the
//   copies, the prompts, the hand-off of each request to the pool and back,
//   the events);
// - BM_RunnerLoopbackPerStep: the same over the loopback peer as the own
//   service (HTTP on 127.0.0.1 included);
// - BM_EventBytes/N: the bytes of every event payload of an N-step run (the
//   steps' texts are 200 bytes each), to show they grow linearly.
// Per-step figures are the counter "ns_per_step"; the workflow-started event
// carries the source once.
#include <benchmark/benchmark.h>

#include "unit/workflows/runs_env.h"

namespace {

using namespace twk;
using workflows::testing::chain_workflow;
using workflows::testing::RunsEnv;

constexpr std::size_t kSteps = 10;

// Counts the bytes of every payload as the bridge would write it.
class CountingSink final : public core::EventSink {
 public:
  void emit(std::string_view, const OrderedJson& payload) override {
    bytes += dump_compact(payload).size();
    ++events;
  }
  void emit_to(std::string_view, std::string_view, const OrderedJson& payload) override {
    bytes += dump_compact(payload).size();
    ++events;
  }
  std::size_t bytes = 0, events = 0;
};

void run_steps(benchmark::State& st, RunsEnv& env, const workflows::RunnerDeps& deps) {
  env.store({chain_workflow("w", kSteps)});
  const std::string source(200, 's');
  std::size_t failures = 0;
  for (auto _ : st) {
    env.events.clear();
    auto out = workflows::run_workflow_steps(deps, "w", source);
    if (!out.run.ok()) ++failures;
  }
  st.counters["ns_per_step"] = benchmark::Counter(static_cast<double>(st.iterations() * kSteps),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  st.counters["failed_runs"] = static_cast<double>(failures);
}

void BM_RunnerOwnTimePerStep(benchmark::State& st) {
  RunsEnv env;
  const std::string answer(200, 'r');
  workflows::RunnerDeps deps{env.state, env.events, env.requests, [&answer](const ai::AiRequest&) {
                               ai::AiResponse r;
                               r.result = answer;
                               return r;
                             }};
  run_steps(st, env, deps);
}
BENCHMARK(BM_RunnerOwnTimePerStep)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RunnerLoopbackPerStep(benchmark::State& st) {
  RunsEnv env;
  env.peer.always("POST", "/api/process",
                  ai::testing::Reply::json(200, R"({"result":")" + std::string(200, 'r') + R"("})"));
  run_steps(st, env, env.flow.runner);
}
BENCHMARK(BM_RunnerLoopbackPerStep)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_EventBytes(benchmark::State& st) {
  RunsEnv env;
  const auto n = static_cast<std::size_t>(st.range(0));
  env.store({chain_workflow("w", n)});
  const std::string answer(200, 'r');
  CountingSink sink;
  workflows::RunnerDeps deps{env.state, sink, env.requests, [&answer](const ai::AiRequest&) {
                               ai::AiResponse r;
                               r.result = answer;
                               return r;
                             }};
  for (auto _ : st) {
    sink.bytes = 0;
    sink.events = 0;
    (void)workflows::run_workflow_steps(deps, "w", std::string(200, 's'));
  }
  st.counters["event_bytes"] = static_cast<double>(sink.bytes);
  st.counters["events"] = static_cast<double>(sink.events);
  st.counters["bytes_per_step"] = static_cast<double>(sink.bytes) / static_cast<double>(n);
}
BENCHMARK(BM_EventBytes)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
