// Command round trips through the bridge: a client on a loopback socket
// sends a call frame, the real server and bridge hand it to the dispatcher
// on the event loop, and the reply comes back. Reports calls per second and
// latency percentiles (microseconds) per round trip.
//
//   build/bench/host/bridge_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/paths.h"
#include "host/bridge_protocol.h"
#include "host/build_config.h"
#include "host/host.h"
#include "host/server.h"
#include "support/temp_dir.h"
#include "unit/host/support/host_fixture.h"
#include "unit/host/support/raw_ws.h"

extern char** environ;

namespace {

using namespace twk;
using Clock = std::chrono::steady_clock;

struct Rig {
  explicit Rig(host::ServerLimits limits = {}) {
    core::set_roaming_root(dir.path());
    host::HostSettings s;
    s.port = 0;
    s.data_dir = core::app_data_dir();
    s.limits = limits;
    commands.table().add("sync_length", core::commands::CommandKind::kSync, {"text"},
                         [](const std::string& text) -> std::uint64_t { return text.size(); });
    host = std::make_unique<host::Host>(config, loop.loop(), commands.dispatcher(), s);
    (void)host->start();
    (void)host->build_main_window();
    host::WindowRecipe other;
    other.label = "ai-result";
    other.page = "index.html";
    (void)host->windows().build(other);
  }
  ~Rig() {
    host->stop();
    loop.stop();
  }
  testing::RawWs connect(const std::string& label = "main") {
    const std::string url = host->windows().page_url(label).value();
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

// The same, with a network thread that sleeps as soon as it has nothing to
// do: what polling a while after each message saves.
Rig& sleeping_rig() {
  static Rig r([] {
    host::ServerLimits l;
    l.network_poll_after_work = std::chrono::microseconds(0);
    return l;
  }());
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

// Echo calls with a payload of the state's size, one at a time: the same
// frames for the bridge and for the bare reference server.
void echo_rounds(benchmark::State& state, testing::RawWs& ws) {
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

// An async command (task pool) with a payload of the given size.
void BM_AsyncEcho(benchmark::State& state) {
  auto ws = rig().connect();
  echo_rounds(state, ws);
}
BENCHMARK(BM_AsyncEcho)->Arg(64)->Arg(64 << 10)->Arg(4 << 20)->UseRealTime();

void BM_AsyncEchoSleepingNetworkThread(benchmark::State& state) {
  auto ws = sleeping_rig().connect();
  echo_rounds(state, ws);
}
BENCHMARK(BM_AsyncEchoSleepingNetworkThread)->Arg(64)->UseRealTime();

// The reference: npm's ws as a bare echo server (bench/host/ws_echo.mjs),
// run by node from the source folder.
struct EchoServer {
  EchoServer() {
    int out[2], in[2];
    if (::pipe(out) != 0 || ::pipe(in) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    std::string script = std::string(TWK_SOURCE_DIR) + "/bench/host/ws_echo.mjs";
    char node[] = "node";
    char* argv[] = {node, script.data(), nullptr};
    if (posix_spawnp(&pid, "node", &actions, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    stdin_fd = in[1];
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (line.rfind("PORT ", 0) == 0) port = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
  }
  ~EchoServer() {
    if (stdin_fd >= 0) ::close(stdin_fd);  // the server ends at the end of its input
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
  pid_t pid = -1;
  int stdin_fd = -1;
  std::uint16_t port = 0;
};

EchoServer& echo_server() {
  static EchoServer s;
  return s;
}

// The same text frame as BM_AsyncEcho sends, echoed by the bare server.
void BM_BareWsEcho(benchmark::State& state) {
  if (echo_server().port == 0) {
    state.SkipWithError("node and ws are needed for the reference (npm ci)");
    return;
  }
  auto ws = testing::RawWs::connect(echo_server().port, "/", "");
  echo_rounds(state, ws);
}
BENCHMARK(BM_BareWsEcho)->Arg(64)->Arg(64 << 10)->Arg(4 << 20)->UseRealTime();

// Small calls of one window while another window's 30 MB message is read,
// parsed and echoed: the latency of the small calls.
void small_calls_beside_a_large_message(benchmark::State& state, Rig& r, const std::string& frame);

void small_calls_beside_a_30mb_message(benchmark::State& state, Rig& r) {
  const std::string value(std::size_t{30} * 1000 * 1000, 'x');
  small_calls_beside_a_large_message(state, r,
                                     R"({"kind":"call","id":1,"cmd":"async_echo","args":{"value":")" + value + "\"}}");
}

// The same beside a 31 MB message whose reading used to be the event loop's:
// to a sync command (its text argument), to no command, with a window
// operation. The small calls are sync: they need the loop. Also the
// process's peak memory beyond what it held before, as a multiple of the
// message (the client's own masked copy of the frame included).
void BM_SmallSyncCallsBesideA31MBMessage(benchmark::State& state) {
  const std::string text(std::size_t{31} * 1000 * 1000, 'x');
  const std::string frames[] = {
      R"({"kind":"call","id":1,"cmd":"sync_length","args":{"text":")" + text + "\"}}",
      R"({"kind":"call","id":1,"cmd":"no_such_command","args":{"text":")" + text + "\"}}",
      R"({"kind":"host","id":1,"op":"window.title","args":{"title":")" + text + "\"}})",
  };
  small_calls_beside_a_large_message(state, rig(), frames[state.range(0)]);
}
BENCHMARK(BM_SmallSyncCallsBesideA31MBMessage)->Arg(0)->Arg(1)->Arg(2)->Iterations(3)->UseRealTime();

long resident_kib(const char* field);
void reset_peak();

void small_calls_beside_a_large_message(benchmark::State& state, Rig& r, const std::string& frame) {
  auto big = r.connect("main");
  auto small = r.connect("ai-result");
  reset_peak();
  const long before = resident_kib("VmRSS:");
  std::vector<double> us;
  std::uint64_t id = 0;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    std::thread sender([&] {
      big.send_text(frame);
      (void)big.read_text(std::chrono::milliseconds(60000));
      done = true;
    });
    while (!done.load()) {
      const auto t0 = Clock::now();
      small.send_text(R"({"kind":"call","id":)" + std::to_string(++id) + R"(,"cmd":"test_sum","args":{"a":1,"b":2}})");
      auto reply = small.read_text(std::chrono::milliseconds(60000));
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      if (!reply) state.SkipWithError("no reply");
    }
    sender.join();
  }
  state.counters["peak_x"] =
      static_cast<double>(resident_kib("VmHWM:") - before) * 1024.0 / static_cast<double>(frame.size());
  report(state, us);
  state.counters["small_calls"] = static_cast<double>(us.size());
}
void BM_SmallCallsBesideA30MBMessage(benchmark::State& state) { small_calls_beside_a_30mb_message(state, rig()); }
BENCHMARK(BM_SmallCallsBesideA30MBMessage)->Iterations(3)->UseRealTime();

void BM_SmallCallsBesideA30MBMessageSleepingNetworkThread(benchmark::State& state) {
  small_calls_beside_a_30mb_message(state, sleeping_rig());
}
BENCHMARK(BM_SmallCallsBesideA30MBMessageSleepingNetworkThread)->Iterations(3)->UseRealTime();

long resident_kib(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, field, std::strlen(field)) == 0) kib = std::atol(line + std::strlen(field));
  }
  std::fclose(f);
  return kib;
}

void reset_peak() {
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);  // the peak resident size starts again from the current one
    std::fclose(f);
  }
}

// The memory a 30 MB text call takes while it is read, and while it is run
// and answered, beyond the received frame itself: the peak resident size
// over the size before (with the frame), as a multiple of the message's
// size. Read, run and written as the bridge does it, on this thread.
void BM_MemoryPeakOfA30MBCall(benchmark::State& state) {
  core::commands::CommandTable table;
  table.add("async_echo", core::commands::CommandKind::kAsync, {"value"}, [](Json value) -> Json { return value; });
  constexpr double kSize = 30.0 * 1000 * 1000;
  double reading_x = 0;
  double answering_x = 0;
  for (auto _ : state) {
    std::string frame = R"({"kind":"call","id":1,"cmd":"async_echo","args":{"value":")" +
                        std::string(std::size_t{30} * 1000 * 1000, 'x') + "\"}}";
    frame.reserve(frame.size() + host::kMessageSlack);
    reset_peak();
    const long before = resident_kib("VmRSS:");
    std::string reply;
    {
      host::ReadResult r = host::read_bridge_message(frame, false, host::kMessageSlack);
      reading_x = static_cast<double>(resident_kib("VmHWM:") - before) * 1024.0 / kSize;
      frame = std::string();  // the server frees the frame once it is read
      reset_peak();
      core::commands::Payload payload = std::move(r.message->args);
      core::commands::Reply answer = table.find("async_echo")->invoke_taking(payload);
      reply = host::reply_message(1, std::move(answer));
    }
    answering_x = static_cast<double>(resident_kib("VmHWM:") - before) * 1024.0 / kSize;
    benchmark::DoNotOptimize(reply);
  }
  state.counters["reading_x"] = reading_x;
  state.counters["answering_x"] = answering_x;
}
BENCHMARK(BM_MemoryPeakOfA30MBCall)->Iterations(1)->UseRealTime();

// The recorded audio of byok_transcribe as the voice page sends it (an
// array of byte values, 31 MB of text): the peak resident size while it is
// read, beyond the received frame, as a multiple of the message's size.
void BM_MemoryPeakOfA31MBAudioCall(benchmark::State& state) {
  double reading_x = 0;
  double ms = 0;
  for (auto _ : state) {
    std::string frame = R"({"kind":"call","id":1,"cmd":"byok_transcribe","args":{"audio":[1)";
    while (frame.size() < std::size_t{31} * 1000 * 1000) frame += ",255,7,42";
    frame += R"(],"filename":"audio.webm","language":null}})";
    frame.reserve(frame.size() + host::kMessageSlack);
    reset_peak();
    const long before = resident_kib("VmRSS:");
    const auto t0 = Clock::now();
    host::ReadResult r = host::read_bridge_message(frame, false, host::kMessageSlack);
    ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    reading_x = static_cast<double>(resident_kib("VmHWM:") - before) * 1024.0 / static_cast<double>(frame.size());
    if (!r.message) state.SkipWithError("not read");
    benchmark::DoNotOptimize(r);
  }
  state.counters["reading_x"] = reading_x;
  state.counters["read_ms"] = ms;
}
BENCHMARK(BM_MemoryPeakOfA31MBAudioCall)->Iterations(1)->UseRealTime();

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
