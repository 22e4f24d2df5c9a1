// The whole capture-and-run road, as the fix shortcut runs it: "teh cat"
// selected in the simulated editor, the loopback peer answering at once as
// the own service, every fixed pause on the virtual clock (so it costs no
// real time). Reports the real time of one run (median and 99th
// percentile) and the allocations per run, counted by the replaced global
// operator new below. What is left is the system's own work: capture,
// request over loopback, delivery, read-back, events and state.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <vector>

#include "../support/counting_allocator.h"
#include "../support/percentile.h"
#include "actions/capture_and_run.h"
#include "platform/sim/fixture_apps.h"
#include "unit/actions/run_env.h"

namespace {

using namespace twk;
using twk::bench::g_allocations;

void BM_CaptureAndRunFix(benchmark::State& st) {
  twk::testing::RunEnv env;
  env.answer("the cat");
  auto editor = platform::sim::apps::notepad(env.desk, "teh cat");
  std::vector<double> run_ns;
  std::uint64_t allocations = 0;
  std::size_t wrong = 0;
  for (auto _ : st) {
    st.PauseTiming();
    env.desk.set_text(editor.field, "teh cat");
    env.desk.select(editor.field, 0, 7);
    env.desk.journal().clear();
    env.events.clear();
    env.state.with([](core::AppState& s) {
      s.undo_stack.clear();
      s.action_started_at = {};  // the busy rule's window has long passed
    });
    st.ResumeTiming();

    const std::uint64_t allocs_before = g_allocations.load(std::memory_order_relaxed);
    const auto start = std::chrono::steady_clock::now();
    actions::run_action_with_capture(env.runs, "fix", std::nullopt);
    const auto end = std::chrono::steady_clock::now();
    allocations += g_allocations.load(std::memory_order_relaxed) - allocs_before;
    run_ns.push_back(static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()));

    st.PauseTiming();
    if (env.desk.text(editor.field) != "the cat") ++wrong;
    st.ResumeTiming();
  }
  st.counters["run_p50_us"] = twk::bench::percentile(run_ns, 0.50) / 1000.0;
  st.counters["run_p99_us"] = twk::bench::percentile(run_ns, 0.99) / 1000.0;
  st.counters["allocs_per_run"] =
      run_ns.empty() ? 0 : static_cast<double>(allocations) / static_cast<double>(run_ns.size());
  st.counters["wrong_results"] = static_cast<double>(wrong);
}
BENCHMARK(BM_CaptureAndRunFix)->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace
