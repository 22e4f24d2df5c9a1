// Showing a pop-up that exists already (or, for the notification, that is
// rebuilt on every request): real time from the request to the window shown
// in the window model, median and 99th percentile. The window model runs
// headless on its own event loop thread, mirrored into the simulated
// desktop, so every window operation is a real round trip to the loop; the
// pop-ups' timers run on the virtual clock and cost no real time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "../support/percentile.h"
#include "support/window_rig.h"
#include "windows/clipboard_panel.h"
#include "windows/notification_popup.h"
#include "windows/typing_popup.h"

namespace {

using namespace twk;
using twk::bench::percentile;

// The windows' rig of the unit tests, without the test framework; the
// benchmark's own thread stays out of simulated time, so the pop-ups' timers
// run whenever the loop is idle.
struct Desk : twk::testing::WindowRig {
  Desk() : WindowRig(Options{.body_in_sim_time = false, .state_on_sim_clock = false}) {}
};

template <class Prepare, class Show>
void measure(benchmark::State& st, Desk& desk, const char* label, Prepare prepare, Show show) {
  std::vector<double> us;
  std::size_t not_shown = 0;
  for (auto _ : st) {
    st.PauseTiming();
    prepare();
    desk.events.clear();
    st.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    (void)show();
    const auto end = std::chrono::steady_clock::now();
    us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    st.PauseTiming();
    if (!desk.visible(label)) ++not_shown;
    st.ResumeTiming();
  }
  st.counters["show_p50_us"] = percentile(us, 0.50);
  st.counters["show_p99_us"] = percentile(us, 0.99);
  st.counters["not_shown"] = static_cast<double>(not_shown);
}

// The typing pop-up open: a show moves it and sends its four lines.
void BM_TypingPopupShowAgain(benchmark::State& st) {
  Desk desk;
  (void)windows::show_typing_window(desk.env, "Processing (Fix)...", false);
  measure(
      st, desk, "typing", [] {}, [&] { return windows::show_typing_window(desk.env, "Polishing text...", false); });
}
BENCHMARK(BM_TypingPopupShowAgain)->Unit(benchmark::kMicrosecond)->Iterations(500);

// The parked clipboard panel: uncloak, centre, show, focus.
void BM_ClipboardPanelOpenParked(benchmark::State& st) {
  Desk desk;
  windows::ClipboardPanel panel(desk.env);
  (void)panel.show(true);
  measure(
      st, desk, "clipboard", [&] { (void)desk.model.hide("clipboard"); }, [&] { return panel.show(false); });
}
BENCHMARK(BM_ClipboardPanelOpenParked)->Unit(benchmark::kMicrosecond)->Iterations(500);

// The notification: the older one closed, a new one built and shown.
void BM_NotificationShow(benchmark::State& st) {
  Desk desk;
  const windows::NotificationRequest request{"Done!", "Your text was replaced.", "success", false, true};
  measure(
      st, desk, "notification", [] {}, [&] { return windows::show_notification_window(desk.env, request); });
}
BENCHMARK(BM_NotificationShow)->Unit(benchmark::kMicrosecond)->Iterations(500);

}  // namespace
