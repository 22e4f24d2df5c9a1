// Command round trips through the bridge: a client on a loopback socket
// sends a call frame, the real server and bridge hand it to the dispatcher
// on the event loop, and the reply comes back. Reports calls per second and
// latency percentiles (microseconds) per round trip.
//
//   build/bench/host/bridge_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/paths.h"
#include "host/build_config.h"
#include "host/host.h"
#include "support/temp_dir.h"
#include "unit/host/support/host_fixture.h"
#include "unit/host/support/raw_ws.h"

namespace {

using namespace twk;
using Clock = std::chrono::steady_clock;

struct Rig {
  Rig() {
    core::set_roaming_root(dir.path());
    host::HostSettings s;
    s.port = 0;
    s.data_dir = core::app_data_dir();
    host = std::make_unique<host::Host>(config, loop.loop(), commands.dispatcher(), s);
    (void)host->start();
    (void)host->build_main_window();
  }
  ~Rig() {
    host->stop();
    loop.stop();
  }
  testing::RawWs connect() {
    const std::string url = host->windows().page_url("main").value();
    const std::string secret = url.substr(url.find("#twk=") + 5);
    auto ws = testing::RawWs::connect(host->port(), "/__twk/bridge?s=" + secret,
                                      "http://127.0.0.1:" + std::to_string(host->port()));
    (void)ws.read_text();  // hello
    return ws;
  }

  testing::TempDir dir;
  host::BuildConfig config = host::load_build_config().value();
  testing::LoopThread loop;
  testing::CommandRig commands;
  std::unique_ptr<host::Host> host;
};

Rig& rig() {
  static Rig r;
  return r;
}

void report(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  auto pct = [&](double p) {
    return us[std::min(us.size() - 1, static_cast<std::size_t>(p * static_cast<double>(us.size())))];
  };
  state.counters["p50_us"] = pct(0.50);
  state.counters["p90_us"] = pct(0.90);
  state.counters["p99_us"] = pct(0.99);
  state.counters["max_us"] = us.back();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// One call at a time: latency of a sync command (runs on the event loop).
void BM_SyncRoundTrip(benchmark::State& state) {
  auto ws = rig().connect();
  std::vector<double> us;
  std::uint64_t id = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ws.send_text(R"({"kind":"call","id":)" + std::to_string(++id) + R"(,"cmd":"test_sum","args":{"a":1,"b":2}})");
    auto reply = ws.read_text();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (!reply) state.SkipWithError("no reply");
  }
  report(state, us);
}
BENCHMARK(BM_SyncRoundTrip)->UseRealTime();

// An async command (task pool) with a payload of the given size.
void BM_AsyncEcho(benchmark::State& state) {
  auto ws = rig().connect();
  const std::string value(static_cast<std::size_t>(state.range(0)), 'x');
  std::vector<double> us;
  std::uint64_t id = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ws.send_text(R"({"kind":"call","id":)" + std::to_string(++id) + R"(,"cmd":"async_echo","args":{"value":")" + value +
                 "\"}}");
    auto reply = ws.read_text();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (!reply) state.SkipWithError("no reply");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * 2);
  report(state, us);
}
BENCHMARK(BM_AsyncEcho)->Arg(64)->Arg(64 << 10)->Arg(4 << 20)->UseRealTime();

// Throughput with several calls in flight, as a busy page makes them.
void BM_PipelinedSync(benchmark::State& state) {
  auto ws = rig().connect();
  const int depth = static_cast<int>(state.range(0));
  std::uint64_t id = 0;
  for (auto _ : state) {
    for (int i = 0; i < depth; ++i) {
      ws.send_text(R"({"kind":"call","id":)" + std::to_string(++id) + R"(,"cmd":"test_sum","args":{"a":1,"b":2}})");
    }
    for (int i = 0; i < depth; ++i) {
      if (!ws.read_text()) state.SkipWithError("no reply");
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * depth);
}
BENCHMARK(BM_PipelinedSync)->Arg(16)->UseRealTime();

}  // namespace
