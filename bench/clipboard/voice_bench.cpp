// Voice dictation's two costs. The paste road with every fixed pause on the
// virtual clock, so what is measured is our own time around the 1,280 ms of
// waits. The upload of a 60 s WAV spoken by espeak-ng (about 2.6 MB) to the
// loopback peer through the own-service route, against a plain POST of the
// same bytes (the transport's floor, which copies its body once), with the
// peak of this process's heap during one upload. The peer runs in a child process so
// that its copy of the request does not count as ours.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "capture/input_lock.h"
#include "clipboard/voice_dictation.h"
#include "clipboard/voice_transcribe.h"
#include "core/events.h"
#include "peers/peer.h"
#include "platform/sim/fixture_apps.h"
#include "support/sim_env.h"
#include "support/spoken_wav.h"
#include "support/temp_dir.h"

namespace twk::clipboard {
namespace {

// --- the paste road ---

struct NoUi final : capture::DeliveryUi {
  bool exists(std::string_view) override { return false; }
  void show(std::string_view) override {}
  void hide(std::string_view) override {}
  void close(std::string_view) override {}
  platform::WindowHandle instance(std::string_view) override { return platform::kNoWindow; }
  void close_instance(std::string_view, platform::WindowHandle) override {}
  void focus(std::string_view) override {}
  void place_on_top(std::string_view, double, double) override {}
  Status show_ai_result_window(const core::AiResultData&) override { return {}; }
  capture::LogicalArea window_monitor_area(platform::WindowHandle) override { return {}; }
};

void BM_PasteRoad(benchmark::State& state) {
  std::int64_t virtual_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto env = std::make_unique<testing::SimEnv>();
      core::SharedState shared;
      capture::InputLock lock{env->clock};
      capture::CaptureServices services{env->desk.desktop(), env->clock, env->threads, shared, nullptr, lock};
      NoUi ui;
      core::RecordingEventSink events;
      capture::DeliveryEnv delivery{services, &ui, &events, {}};
      auto app = platform::sim::apps::notepad(env->desk, "");
      shared.with([&](core::AppState& s) { s.voice_target_window = app.window; });
      VoiceDictation voice{VoiceDeps{delivery, nullptr, nullptr, nullptr, nullptr, nullptr}};
      voice.install_workers(delivery.hooks);
      state.ResumeTiming();

      voice.complete("Meet me at the station at noon, and bring the tickets.", std::string("paste"));
      env->clock.advance_ms(2000);
      // The last effect: the pause after Ctrl+V begins (virtual time).
      virtual_ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(env->desk.journal().entries().back().at).count();
      benchmark::DoNotOptimize(events.named("action-complete").size());

      state.PauseTiming();
      env->clock.shutdown();
      env->threads.wait_all_ended();
    }
    state.ResumeTiming();
  }
  state.counters["last_key_ms"] = static_cast<double>(virtual_ms);
}
BENCHMARK(BM_PasteRoad)->Unit(benchmark::kMicrosecond);

// --- the upload ---

// The peer in a child process, answering the transcription route; it ends
// when this process closes its end of the pipe.
struct PeerProcess {
  pid_t pid = -1;
  int port = 0;
  int keep_alive = -1;
};

const PeerProcess& peer_process() {
  static const PeerProcess p = [] {
    PeerProcess out;
    int port_pipe[2];
    int alive_pipe[2];
    if (::pipe(port_pipe) != 0 || ::pipe(alive_pipe) != 0) return out;
    out.pid = ::fork();
    if (out.pid == 0) {
      ::close(port_pipe[0]);
      ::close(alive_pipe[1]);
      peers::Peer::Options o;
      o.control = true;
      peers::Peer peer(o);
      const int port = peer.port();
      (void)!::write(port_pipe[1], &port, sizeof port);
      char c = 0;
      while (::read(alive_pipe[0], &c, 1) > 0) {
      }
      peer.stop();
      ::_exit(0);
    }
    ::close(port_pipe[1]);
    ::close(alive_pipe[0]);
    out.keep_alive = alive_pipe[1];
    if (::read(port_pipe[0], &out.port, sizeof out.port) != sizeof out.port) out.port = 0;
    ::close(port_pipe[0]);
    return out;
  }();
  return p;
}

std::shared_ptr<const std::vector<std::uint8_t>> sixty_seconds() {
  static const auto wav = [] {
    testing::TempDir dir;
    if (!testing::speak_seconds_to_wav(60, dir / "60s.wav")) return std::make_shared<const std::vector<std::uint8_t>>();
    return std::make_shared<const std::vector<std::uint8_t>>(testing::read_bytes(dir / "60s.wav"));
  }();
  return wav;
}

std::shared_ptr<ai::HttpClient> client_to(int port) {
  ai::HttpClientOptions o;
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  o.endpoints = ai::AiEndpoints{origin, origin, origin, origin, origin};
  return std::make_shared<ai::HttpClient>(std::move(o));
}

void forget_requests(const ai::HttpClient& http) {
  ai::HttpRequest r;
  r.method = "POST";
  r.url = http.endpoints().service_base_url + "/__peer/reset";
  (void)http.send(r);
  // The reset forgets the routes too.
  r.url = http.endpoints().service_base_url + "/__peer/script";
  for (const char* path : {"/api/transcribe", "/plain"}) {
    r.body = std::string(R"({"method":"POST","path":")") + path +
             R"(","always":true,"replies":[{"status":200,"body":"{\"text\":\"ok\"}"}]})";
    (void)http.send(r);
  }
}

// The heap in use (every arena, mapped blocks included), sampled every
// 200 us on a thread of its own while one upload runs: its peak above the
// level before the upload. A copy of the recording held during the send
// shows as its size.
class HeapPeak {
 public:
  HeapPeak() : base_(in_use()), peak_(base_) {
    sampler_ = std::thread([this] {
      while (!stop_.load()) {
        peak_ = std::max(peak_.load(), in_use());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  // kB above the level at the start.
  long finish() {
    stop_ = true;
    sampler_.join();
    peak_ = std::max(peak_.load(), in_use());
    return static_cast<long>((peak_.load() - base_) / 1024);
  }

 private:
  static std::size_t in_use() {
    const struct mallinfo2 m = ::mallinfo2();
    return m.uordblks + m.hblkhd;
  }
  std::size_t base_;
  std::atomic<std::size_t> peak_;
  std::atomic<bool> stop_{false};
  std::thread sampler_;
};

// Runs `upload` (true when it succeeded) once per iteration against a fresh
// peer record, with the heap peak and the bytes of the 60 s recording.
template <class Upload>
void upload_loop(benchmark::State& state, const ai::HttpClient& http, std::size_t bytes, Upload upload) {
  long peak_growth_kb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    forget_requests(http);
    HeapPeak heap;
    state.ResumeTiming();
    const bool ok = upload();
    state.PauseTiming();
    peak_growth_kb = std::max(peak_growth_kb, heap.finish());
    if (!ok) {
      state.SkipWithError("the upload failed");
      break;
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
  state.counters["heap_peak_kb"] = static_cast<double>(peak_growth_kb);
}

// The peer's client, or null (and the benchmark skipped) without a peer or
// without speech.
std::shared_ptr<ai::HttpClient> upload_client(benchmark::State& state,
                                              const std::shared_ptr<const std::vector<std::uint8_t>>& wav) {
  const PeerProcess& peer = peer_process();
  if (peer.port == 0 || wav->empty()) {
    state.SkipWithError("no peer process or no espeak-ng");
    return nullptr;
  }
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);  // NOLINT(concurrency-mt-unsafe): no other thread reads it yet
  return client_to(peer.port);
}

void BM_UploadSixtySecondWav(benchmark::State& state) {
  const auto wav = sixty_seconds();
  const auto http = upload_client(state, wav);
  if (!http) return;
  const auto info = testing::read_wav_info(*wav);
  const VoiceRecording recording{wav, "audio.wav", info ? info->duration_ms() : 60000, std::string("en")};
  upload_loop(state, *http, wav->size(),
              [&] { return service_transcribe_audio(*http, "bench-token", recording).ok(); });
  state.counters["wav_kb"] = static_cast<double>(wav->size()) / 1024.0;
  state.counters["audio_s"] = info ? static_cast<double>(info->duration_ms()) / 1000.0 : 0;
}
BENCHMARK(BM_UploadSixtySecondWav)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the same bytes as one plain body, already in a string.
void BM_PlainPostSameBytes(benchmark::State& state) {
  const auto wav = sixty_seconds();
  const auto http = upload_client(state, wav);
  if (!http) return;
  ai::HttpRequest req;
  req.method = "POST";
  req.url = http->endpoints().service_base_url + "/plain";
  req.headers = {{"Content-Type", "application/octet-stream"}};
  req.body = std::string(wav->begin(), wav->end());
  upload_loop(state, *http, wav->size(), [&] { return http->send(req).response.status == 200; });
}
BENCHMARK(BM_PlainPostSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace twk::clipboard
