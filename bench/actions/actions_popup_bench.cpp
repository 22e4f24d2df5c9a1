// Opening the quick-actions pop-up, as the shortcut does it: "teh cat"
// selected in the simulated editor, then the opening (close the old window,
// place and build the new one, fill the capture state, start the capture)
// and the capture for the pop-up (the editor's selection through its control,
// the state, the pop-up activated, "actions-context" emitted). The headless
// window model runs on its own event-loop thread as in the program; every
// fixed pause (the 100 ms close settle, the 60 ms delayed show, the 250 ms
// settle before the page hears the text) is on the virtual clock and costs
// no real time. Reports the real time from the press to the window shown and
// the text handed to the page (median and 99th percentile) and the
// allocations per opening.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "../support/counting_allocator.h"
#include "../support/percentile.h"
#include "actions/quick_actions.h"
#include "capture/app_context.h"
#include "capture/input_lock.h"
#include "core/state/process_values.h"
#include "platform/sim/fixture_apps.h"
#include "support/window_rig.h"
#include "windows/actions_window.h"
#include "windows/window_style.h"

namespace {

using namespace twk;
using twk::bench::g_allocations;
using twk::bench::percentile;

class NoUi final : public actions::ActionUi {
 public:
  void clear_typing_outcome() override {}
  bool typing_popup_exists() override { return false; }
  void close_typing_popup() override {}
  void show_error_notification(std::string, std::string) override {}
};

// The program's pieces around the pop-up, on the simulated desktop.
struct World {
  twk::testing::WindowRig rig;
  twk::testing::SimEnv& sim = rig.sim;
  host::WindowModel& model = rig.model;
  core::SharedState& state = rig.state;
  core::RecordingEventSink& events = rig.events;
  windows::WindowEnv& env = rig.env;
  capture::InputLock input_lock{sim.clock};
  capture::CaptureServices services{sim.desk.desktop(),
                                    sim.clock,
                                    sim.threads,
                                    state,
                                    [this](std::string_view label) -> std::optional<platform::WindowHandle> {
                                      auto s = model.state(label);
                                      if (!s) return std::nullopt;
                                      return s->handle;
                                    },
                                    input_lock};
  NoUi ui;
  platform::WorkerPool tasks{sim.threads, "tasks", 1};
  platform::WorkerPool blocking{sim.threads, "quick-blocking", 2};
  ai::StreamTaskContext streams{state, events, sim.clock, {}};
  capture::DeliveryEnv delivery{services, nullptr, &events, {}};
  actions::ActionRuns runs{
      services, actions::ActionContext{state, events, ui, sim.threads}, tasks, streams, delivery, {}, {}};
  actions::QuickActions quick{runs, blocking, {}, {}};
  windows::ActionsWindow popup{env};

  World() {
    quick.windows.exists = [this](std::string_view label) { return model.exists(label); };
    quick.windows.activate_actions = [this] {
      if (auto w = windows::WindowRef::find(env, windows::kActionsLabel)) windows::set_popup_window_style(env, *w);
    };
    windows::ActionsWindowHooks& h = popup.hooks();
    h.remember_foreground_app = [this] { capture::remember_foreground_app(services); };
    // The capture runs to its end inside the opening, so one call covers the
    // whole road to the page.
    h.start_capture = [this] { actions::capture_actions_context(quick); };
  }
  ~World() {
    rig.end([this] {
      tasks.stop();
      blocking.stop();
    });
  }
};

void BM_OpenActionsPopup(benchmark::State& st) {
  World w;
  auto editor = platform::sim::apps::notepad(w.sim.desk, "teh cat");
  std::vector<double> open_ns;
  std::uint64_t allocations = 0;
  std::size_t wrong = 0;
  for (auto _ : st) {
    st.PauseTiming();
    w.sim.desk.bring_to_front(editor.window);
    w.sim.desk.select(editor.field, 0, 7);
    w.sim.desk.journal().clear();
    w.events.clear();
    st.ResumeTiming();

    const std::uint64_t allocs_before = g_allocations.load(std::memory_order_relaxed);
    const auto start = std::chrono::steady_clock::now();
    (void)w.popup.show_actions_popup_and_capture();
    const auto end = std::chrono::steady_clock::now();
    allocations += g_allocations.load(std::memory_order_relaxed) - allocs_before;
    open_ns.push_back(static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()));

    st.PauseTiming();
    const auto shown = w.model.state(windows::kActionsLabel);
    const auto emitted = w.events.emitted();
    const bool handed =
        !emitted.empty() && emitted.back().event == "actions-context" && emitted.back().payload["text"] == "teh cat";
    if (!shown || !shown->visible || !handed) ++wrong;
    st.ResumeTiming();
  }
  st.counters["open_p50_us"] = percentile(open_ns, 0.50) / 1000.0;
  st.counters["open_p99_us"] = percentile(open_ns, 0.99) / 1000.0;
  st.counters["allocs_per_open"] =
      open_ns.empty() ? 0 : static_cast<double>(allocations) / static_cast<double>(open_ns.size());
  st.counters["wrong_openings"] = static_cast<double>(wrong);
}
BENCHMARK(BM_OpenActionsPopup)->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace
