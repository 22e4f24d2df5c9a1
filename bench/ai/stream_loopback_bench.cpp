// A provider stream read over loopback from the test peer, against a raw read
// of the same bytes from the same server in the same run: the whole exchange
// (request, status, body) in both, so the difference is what reading the
// events costs: line splitting, UTF-8 checks, the event reader and the
// window events (coalesced, sent to a sink that only looks at them).
//
//   bench_stream_loopback --benchmark_min_time=1
//
// Arguments: chunks in the stream, and how the peer sends them: 1 = every
// event flushed on its own (as servers write them), 0 = the whole body in
// one write (bytes that arrive at once).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ai/streams.h"
#include "core/events.h"
#include "peers/peer.h"

namespace {

using twk::ai::HttpClient;
using twk::ai::HttpClientOptions;
using twk::ai::HttpRequest;
using twk::peers::Peer;
using twk::peers::Piece;
using twk::peers::Reply;

const char* const kWords[] = {"The ",   "quick ", "brown ", "fox ", "jumps ", "über ", "the ",    "lazy ",
                              "dog — ", "naïve ", "café ",  "😀 ",   "and ",   "then ", "some.\\n"};

std::string event_of(int i) {
  std::string s =
      "data: {\"id\":\"chatcmpl-9\",\"object\":\"chat.completion.chunk\",\"created\":1700000000,"
      "\"model\":\"gpt-4.1-nano\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"";
  s += kWords[i % std::size(kWords)];
  s += "\"},\"finish_reason\":null}]}\n\n";
  return s;
}

std::vector<Piece> stream_pieces(int chunks, bool per_event) {
  std::vector<Piece> out;
  std::string all;
  for (int i = 0; i < chunks; ++i) {
    if (per_event) {
      out.push_back(Piece{event_of(i)});
    } else {
      all += event_of(i);
    }
  }
  if (per_event) {
    out.push_back(Piece{"data: [DONE]\n\n"});
  } else {
    out.push_back(Piece{all + "data: [DONE]\n\n"});
  }
  return out;
}

std::size_t body_bytes(const std::vector<Piece>& pieces) {
  std::size_t n = 0;
  for (const auto& p : pieces) n += p.data.size();
  return n;
}

// One peer per stream shape, scripted once: every request gets the stream.
struct Server {
  Peer peer;
  std::shared_ptr<HttpClient> http;
  std::size_t bytes = 0;
};

Server& server_for(int chunks, bool per_event) {
  static std::map<std::pair<int, bool>, std::unique_ptr<Server>> servers;
  auto& s = servers[{chunks, per_event}];
  if (!s) {
    // Before any client thread of this benchmark starts.
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);  // NOLINT(concurrency-mt-unsafe)
    s = std::make_unique<Server>();
    auto pieces = stream_pieces(chunks, per_event);
    s->bytes = body_bytes(pieces);
    s->peer.always("POST", "/v1/chat/completions", Reply::sse(std::move(pieces)));
    HttpClientOptions o;
    const std::string origin = s->peer.origin();
    o.endpoints = {origin, origin, origin, origin, origin};
    s->http = std::make_shared<HttpClient>(std::move(o));
  }
  return *s;
}

class NullSink final : public twk::core::EventSink {
 public:
  void emit(std::string_view, const twk::OrderedJson& p) override { benchmark::DoNotOptimize(p.size()); }
  void emit_to(std::string_view, std::string_view, const twk::OrderedJson& p) override {
    benchmark::DoNotOptimize(p.size());
    ++events;
  }
  std::size_t events = 0;
};

void BM_RawRead(benchmark::State& state) {
  Server& s = server_for(static_cast<int>(state.range(0)), state.range(1) != 0);
  HttpRequest req;
  req.method = "POST";
  req.url = s.http->endpoints().openai + "/v1/chat/completions";
  req.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer sk"}};
  req.body = R"({"stream":true})";
  for (auto _ : state) {
    std::size_t got = 0;
    auto out = s.http->send(req, [&](int, std::string_view bytes) {
      got += bytes.size();
      return true;
    });
    if (!out.ok() || got != s.bytes) state.SkipWithError("raw read failed");
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes));
}

void BM_ProviderStream(benchmark::State& state) {
  const int chunks = static_cast<int>(state.range(0));
  Server& s = server_for(chunks, state.range(1) != 0);
  NullSink events;
  std::size_t last_events = 0;
  for (auto _ : state) {
    twk::ai::StreamChunkSink sink(&events, "actions", s.http->clock());
    std::size_t pieces = 0;
    auto out = twk::ai::stream_openai_compatible(
        *s.http, twk::core::Provider::kOpenAi, "sk", "gpt-4.1-nano", std::nullopt, "text", "fix", std::nullopt,
        [&](std::string_view piece, const std::string&) {
          ++pieces;
          sink.add(piece);
        },
        [&] { sink.tick(); });
    sink.flush();
    if (!out.ok() || pieces != static_cast<std::size_t>(chunks)) state.SkipWithError("stream failed");
    last_events = sink.events_sent();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes));
  state.counters["events"] = static_cast<double>(last_events);
}

void Args(benchmark::internal::Benchmark* b) {
  for (int chunks : {5000, 50000}) {
    for (int per_event : {0, 1}) b->Args({chunks, per_event});
  }
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_RawRead)->Apply(Args);
BENCHMARK(BM_ProviderStream)->Apply(Args);

}  // namespace
