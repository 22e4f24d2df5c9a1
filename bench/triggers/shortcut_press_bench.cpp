// A global-shortcut press on the simulated hotkey service, from the
// desktop's press to the flow started on the task pool: the press handler
// (log line, usage event, hand-off) and the pool picking the task up. Real
// time per press.
#include <benchmark/benchmark.h>

#include <atomic>

#include "core/state/app_state.h"
#include "platform/event_loop.h"
#include "platform/sim/sim_desktop.h"
#include "platform/threads.h"
#include "platform/worker_pool.h"
#include "triggers/accelerator_hotkey.h"
#include "triggers/builtin_shortcuts.h"
#include "triggers/shortcuts.h"

namespace {

using namespace twk;

void BM_ShortcutPressToTaskStarted(benchmark::State& st) {
  platform::RealClock& clock = platform::real_clock();
  platform::ThreadSpawner threads(clock);
  platform::EventLoop loop(clock);
  platform::WorkerPool tasks(threads, "tasks", 1);
  platform::sim::SimDesktop desk(clock);
  desk.set_hotkey_loop(loop);
  core::SharedState state;
  state.with([](core::AppState& s) { s.builtin_shortcuts = triggers::default_builtin_shortcuts(); });
  triggers::GlobalShortcuts shortcuts({state, desk.desktop().hotkeys, threads, tasks, nullptr});
  std::atomic<std::uint64_t> started{0};
  shortcuts.flows().open_clipboard_panel = [&started] { started.fetch_add(1, std::memory_order_release); };
  shortcuts.register_all({});
  const auto hotkey = *triggers::parse_hotkey("Ctrl+Shift+V");
  std::uint64_t want = 0;
  for (auto _ : st) {
    desk.press_hotkey(hotkey, platform::HotkeyState::kPressed);
    loop.run_pending();
    ++want;
    while (started.load(std::memory_order_acquire) < want) {
    }
  }
  tasks.stop();
  threads.wait_all_ended();
}
BENCHMARK(BM_ShortcutPressToTaskStarted)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
