// The command layer's own cost per call: finding a command among all of
// them, reading its arguments and forming the reply, on the caller's thread.
#include <benchmark/benchmark.h>

#include "core/commands/catalogue.h"
#include "core/commands/command_table.h"
#include "core/commands/dispatcher.h"
#include "core/state/records.h"
#include "platform/sim/fake_clock.h"

namespace {

using namespace twk;
using namespace twk::core::commands;

// A table of every catalogue name, each with a body that reads nothing.
CommandTable full_table() {
  CommandTable t;
  for (const CommandSpec& c : command_catalogue()) {
    if (c.keys.empty()) t.add(std::string(c.name), CommandKind::kSync, {}, [] {});
  }
  t.add("set_live_translate", CommandKind::kSync, {"enabled", "language"},
        [](bool, const std::optional<std::string>& language) { return language.value_or(""); });
  t.add("update_shortcuts", CommandKind::kSync, {"shortcuts"},
        [](const std::vector<core::ShortcutConfig>& s) { return s.size(); });
  t.add("set_sounds", CommandKind::kSync, {"enabled"}, [](bool) {});
  return t;
}

void BM_FindAmongAllCommands(benchmark::State& state) {
  const CommandTable t = full_table();
  for (auto _ : state) benchmark::DoNotOptimize(t.find("take_pending_palette_voice_text"));
}
BENCHMARK(BM_FindAmongAllCommands);

void BM_SyncCallWithTwoArguments(benchmark::State& state) {
  platform::FakeClock clock;
  platform::ThreadSpawner threads(clock);
  platform::WorkerPool tasks(threads, "task", 1), blocking(threads, "blocking", 1);
  const CommandTable t = full_table();
  Dispatcher d(t, tasks, blocking);
  const Payload payload = Json{{"enabled", true}, {"language", "German"}};
  for (auto _ : state) {
    d.invoke("set_live_translate", payload, [](Reply r) { benchmark::DoNotOptimize(r); });
  }
}
BENCHMARK(BM_SyncCallWithTwoArguments);

void BM_ReadListOfRecords(benchmark::State& state) {
  const CommandTable t = full_table();
  Json list = Json::array();
  for (int i = 0; i < state.range(0); ++i) {
    list.push_back({{"id", "s" + std::to_string(i)},
                    {"hotkey", "Ctrl+Shift+" + std::to_string(i % 10)},
                    {"mode", "fix"},
                    {"language", nullptr}});
  }
  const Payload payload = Json{{"shortcuts", list}};
  const Command* c = t.find("update_shortcuts");
  for (auto _ : state) benchmark::DoNotOptimize(c->invoke(payload));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadListOfRecords)->Arg(1)->Arg(50);

// A refused 1 MiB string: the error stays short and costs no copy of it.
void BM_TypeErrorForAHugeString(benchmark::State& state) {
  const CommandTable t = full_table();
  const Payload payload = Json{{"enabled", std::string(1 << 20, 'x')}};
  const Command* c = t.find("set_sounds");
  for (auto _ : state) benchmark::DoNotOptimize(c->invoke(payload));
}
BENCHMARK(BM_TypeErrorForAHugeString);

}  // namespace
