// Reading another application's selection through the accessibility bus
// (run it inside tests/x11/session.sh): a GTK 3 entry with a word selected,
// read the way the text detection reads it (the focused element, then its
// first selection), as the median and 99th percentile in milliseconds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "../support/percentile.h"
#include "platform/x11/x11_accessibility.h"
#include "x11/support/x11_session.h"

namespace {

using namespace twk;
using namespace std::chrono_literals;

void BM_GtkSelectionThroughAccessibility(benchmark::State& st) {
  if (!x11test::in_session()) {
    st.SkipWithError("run inside tests/x11/session.sh");
    return;
  }
  auto opened = platform::x11::X11Accessibility::open();
  if (!opened.ok()) {
    st.SkipWithError(opened.error().c_str());
    return;
  }
  auto layer = std::move(opened).value();
  x11test::Child gtk({"/usr/bin/python3", x11test::apps_dir() + "/gtk_text.py", "TwkBenchA11y", "entry",
                      "hello world, a field read again and again", "6", "11"});
  const auto pid = static_cast<std::uint32_t>(gtk.pid());
  layer->set_foreground_pid([pid] { return pid; });
  auto read = [&]() -> std::optional<std::u16string> {
    auto client = layer->create_client();
    auto element = client ? client->focused_element() : nullptr;
    if (!element) return std::nullopt;
    return element->first_selection_text(platform::uia::kTextPattern2);
  };
  if (!x11test::wait_for([&] { return read() == u"world"; })) {
    st.SkipWithError("the GTK entry never answered");
    return;
  }
  std::vector<double> ms;
  for (auto _ : st) {
    const auto start = std::chrono::steady_clock::now();
    auto text = read();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (text != u"world") st.SkipWithError("the selection changed");
  }
  st.counters["p50_ms"] = bench::percentile(ms, 0.5);
  st.counters["p99_ms"] = bench::percentile(ms, 0.99);
}
BENCHMARK(BM_GtkSelectionThroughAccessibility)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace
