// The read-back comparison on texts up to 100 KB (equal, contained, the word
// rule, and a search that a naive scan would make quadratic), and one whole
// verified delivery on the simulated desktop, whose fixed pauses cost no real
// time on the fake clock: what remains is our own work and the desktop's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "capture/delivery.h"
#include "capture/input_lock.h"
#include "platform/sim/fake_clock.h"
#include "platform/sim/fixture_apps.h"
#include "platform/threads.h"

namespace {

using namespace twk;

std::string prose(std::size_t bytes, unsigned seed) {
  static const std::vector<std::string> words{"delivery", "result", "window", "paste",  "clipboard", "field",
                                              "Verified", "the",    "of",     "answer", "Größe",     "naïve"};
  std::string out;
  unsigned x = seed;
  while (out.size() < bytes) {
    x = x * 1103515245u + 12345u;
    out += words[(x >> 16) % words.size()];
    out += (x & 0x100) ? " " : "\n";
  }
  return out;
}

void BM_TextsMatchEqual(benchmark::State& state) {
  const std::string a = prose(static_cast<std::size_t>(state.range(0)), 1);
  const std::string b = "  " + a + "\n";
  for (auto _ : state) benchmark::DoNotOptimize(capture::texts_match(b, a));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * a.size()));
}

void BM_TextsMatchContained(benchmark::State& state) {
  const std::string expected = prose(static_cast<std::size_t>(state.range(0)), 2);
  const std::string read = prose(4096, 3) + expected + prose(4096, 4);
  for (auto _ : state) benchmark::DoNotOptimize(capture::texts_match(read, expected));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * read.size()));
}

// Every word of the result is in the field, but in another order and case,
// so only the word rule decides.
void BM_TextsMatchWordRule(benchmark::State& state) {
  const std::string expected = prose(static_cast<std::size_t>(state.range(0)), 5);
  std::string read = expected;
  std::reverse(read.begin(), read.end());
  read += " ";
  for (char c : expected) read += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  for (auto _ : state) benchmark::DoNotOptimize(capture::texts_match(read, expected));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (read.size() + expected.size())));
}

// "aaa...ab" against "aaa...a": the worst case of a naive substring scan.
void BM_TextsMatchAdversarial(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string read(n, 'a');
  const std::string expected = std::string(n / 2, 'a') + "b " + std::string(n / 2, 'a') + "c";
  for (auto _ : state) benchmark::DoNotOptimize(capture::texts_match(read, expected));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (read.size() + expected.size())));
}

BENCHMARK(BM_TextsMatchEqual)->Arg(1 << 10)->Arg(100 << 10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextsMatchContained)->Arg(1 << 10)->Arg(100 << 10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextsMatchWordRule)->Arg(1 << 10)->Arg(10 << 10)->Arg(100 << 10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextsMatchAdversarial)->Arg(10 << 10)->Arg(100 << 10)->Unit(benchmark::kMicrosecond);

// One "fix" delivery of a selected source text into an edit control: the
// copy probe, Delete, clipboard, Ctrl+V and the read-back (an automation
// read on its own thread), about 1.5 s of pauses on the fake clock.
void BM_WholeDelivery(benchmark::State& state) {
  platform::FakeClock clock;
  platform::ThreadSpawner threads{clock};
  {
    platform::sim::SimDesktop desk{clock};
    core::SharedState shared;
    capture::InputLock lock{clock};
    capture::CaptureServices s{desk.desktop(), clock, threads, shared, nullptr, lock};
    auto app = platform::sim::apps::notepad(desk, "");
    shared.with([&](core::AppState& st) {
      st.delivery_target_window = app.window;
      st.last_foreground_window = app.window;
    });
    for (auto _ : state) {
      state.PauseTiming();
      desk.set_text(app.field, "Intro. teh cat sat. Outro");
      desk.select(app.field, 7, 19);
      desk.journal().clear();
      state.ResumeTiming();
      auto outcome = capture::deliver_with_verification(s, "the cat sat.", "fix", "teh cat sat.");
      benchmark::DoNotOptimize(outcome);
    }
    clock.shutdown();
    threads.wait_all_ended();
  }
}
BENCHMARK(BM_WholeDelivery)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
