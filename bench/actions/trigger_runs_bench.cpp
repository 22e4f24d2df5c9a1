// A fired typed trigger from the last key to the answer in the field: the
// trigger engine takes the keys "/fx teh cat" and the Enter that fires the
// match, and the runner erases what was typed and pastes the loopback
// peer's answer into the simulated editor. Every fixed pause runs on the
// virtual clock, so what is measured is the system's own work. Reports the
// real time of one run (median and 99th percentile).
//
// BM_Calculator: 1,000 typed calculations rewritten and evaluated by the
// one shared parser; reports the cost of one evaluation.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "../support/percentile.h"
#include "actions/calculator.h"
#include "actions/trigger_runner.h"
#include "platform/sim/fixture_apps.h"
#include "unit/actions/trigger_fixture.h"

namespace {

using namespace twk;

void BM_FiredTriggerToPastedAnswer(benchmark::State& st) {
  twk::testing::TriggerRunEnv env;
  env.answer("the cat");
  const std::string before = "Note: ";
  const std::string typed = "/fx teh cat";
  auto editor = platform::sim::apps::notepad(env.desk, before + typed);
  triggers::TriggerList list = triggers::default_triggers();
  list.push_back({"fx", "/fx ", triggers::TriggerAction::ai_mode("fix"), triggers::TriggerScope::kFollowingText, true,
                  "", "\n", std::nullopt});
  triggers::TriggerState engine(list, env.clock.now());
  std::vector<double> run_ns;
  std::size_t wrong = 0;
  for (auto _ : st) {
    st.PauseTiming();
    env.desk.set_text(editor.field, before + typed);
    env.desk.select(editor.field, before.size() + typed.size(), before.size() + typed.size());
    env.desk.journal().clear();
    env.events.clear();
    reset_trigger_buffer(engine);
    for (char c : typed) (void)triggers::trigger_push_char(engine, static_cast<unsigned char>(c), env.clock.now());
    st.ResumeTiming();

    const auto start = std::chrono::steady_clock::now();
    auto match = triggers::trigger_on_enter(engine);
    if (match) actions::run_trigger(env.deps, *match);
    const auto end = std::chrono::steady_clock::now();
    run_ns.push_back(static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()));

    st.PauseTiming();
    if (env.desk.text(editor.field) != before + "the cat") ++wrong;
    st.ResumeTiming();
  }
  st.counters["run_p50_us"] = twk::bench::percentile(run_ns, 0.50) / 1000.0;
  st.counters["run_p99_us"] = twk::bench::percentile(run_ns, 0.99) / 1000.0;
  st.counters["wrong_results"] = static_cast<double>(wrong);
}
BENCHMARK(BM_FiredTriggerToPastedAnswer)->Unit(benchmark::kMicrosecond)->Iterations(300);

void BM_Calculator(benchmark::State& st) {
  std::vector<std::string> typed;
  typed.reserve(1000);
  for (int i = 0; i < 1000; ++i) {
    switch (i % 5) {
      case 0:
        typed.push_back(std::to_string(i) + "% of " + std::to_string(i * 3 + 7));
        break;
      case 1:
        typed.push_back(std::to_string(i) + "x" + std::to_string(i + 1) + "/7");
        break;
      case 2:
        typed.push_back("sqrt(" + std::to_string(i) + ") + 2^0.5 * (3 - " + std::to_string(i) + ")");
        break;
      case 3:
        typed.push_back("floor(" + std::to_string(i) + " / 7) - ceil(1.5 * " + std::to_string(i) + ")");
        break;
      default:
        typed.push_back("sin(" + std::to_string(i) + ") * cos(pi / 4) + ln(" + std::to_string(i + 1) + ")");
        break;
    }
  }
  const auto& calc = actions::shared_calculator();
  std::size_t failed = 0;
  double total_ns = 0;
  for (auto _ : st) {
    const auto start = std::chrono::steady_clock::now();
    for (const auto& t : typed) {
      auto v = calc.evaluate(actions::rewrite_calculation(t));
      if (!v) ++failed;
      benchmark::DoNotOptimize(v);
    }
    total_ns += static_cast<double>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
  }
  st.counters["per_evaluation_ns"] = total_ns / (static_cast<double>(st.iterations()) * 1000.0);
  st.counters["failed"] = static_cast<double>(failed);
}
BENCHMARK(BM_Calculator)->Unit(benchmark::kMicrosecond);

}  // namespace
