// Streamed answers: how fast the event-stream decoder and the format readers
// go compared with a plain copy of the same bytes, and how long a chunk takes
// from its last byte to its piece callback, early and late in a long answer.
//
//   bench_stream_decoder --benchmark_min_time=0.2
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ai/sse.h"

namespace {

using twk::ai::ProviderStreamFormat;
using twk::ai::ProviderStreamReader;
using twk::ai::ServiceStreamReader;
using twk::ai::SseLineDecoder;

constexpr int kChunks = 5000;

const char* const kWords[] = {"The ",   "quick ", "brown ", "fox ", "jumps ", "über ", "the ",    "lazy ",
                              "dog — ", "naïve ", "café ",  "😀 ",   "and ",   "then ", "some.\\n"};

// A recorded-style OpenAI-compatible stream of kChunks content chunks.
std::string openai_stream() {
  std::string s = ": OPENROUTER PROCESSING\n\n";
  for (int i = 0; i < kChunks; ++i) {
    s += "data: {\"id\":\"chatcmpl-9\",\"object\":\"chat.completion.chunk\",\"created\":1700000000,"
         "\"model\":\"gpt-4.1-nano\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"";
    s += kWords[i % std::size(kWords)];
    s += "\"},\"finish_reason\":null}]}\n\n";
  }
  s += "data: [DONE]\n\n";
  return s;
}

// A Gemini stream whose every line also differs outside its text (token
// counts that grow), so no line has the shape of the one before.
std::string gemini_stream() {
  std::string s;
  for (int i = 0; i < kChunks; ++i) {
    s += "data: {\"candidates\": [{\"content\": {\"parts\": [{\"text\": \"";
    s += kWords[i % std::size(kWords)];
    s += "\"}],\"role\": \"model\"},\"index\": 0}],\"usageMetadata\": {\"promptTokenCount\": 9,"
         "\"candidatesTokenCount\": " +
         std::to_string(i + 1) + ",\"totalTokenCount\": " + std::to_string(i + 10) +
         "},\"modelVersion\": \"gemini-2.0-flash\"}\r\n\r\n";
  }
  return s;
}

// The own service's format, CRLF-framed.
std::string service_stream() {
  std::string s;
  for (int i = 0; i < kChunks; ++i) {
    s += "data: {\"chunk\":\"";
    s += kWords[i % std::size(kWords)];
    s += "\"}\r\n\r\n";
  }
  s += "data: {\"done\":true,\"creditsRemaining\":41}\r\n\r\n";
  return s;
}

std::vector<std::string_view> pieces_of(const std::string& s, std::size_t size) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < s.size(); i += size) out.push_back(std::string_view(s).substr(i, size));
  return out;
}

const std::string& openai_body() {
  static const std::string s = openai_stream();
  return s;
}
const std::string& gemini_body() {
  static const std::string s = gemini_stream();
  return s;
}
const std::string& service_body() {
  static const std::string s = service_stream();
  return s;
}

void BM_PlainByteCopy(benchmark::State& state) {
  const auto pieces = pieces_of(openai_body(), static_cast<std::size_t>(state.range(0)));
  std::string copy;
  copy.reserve(openai_body().size());
  for (auto _ : state) {
    copy.clear();  // keeps its capacity: a plain copy, no allocation
    for (auto p : pieces) copy.append(p);
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * openai_body().size()));
}

void BM_LineDecoder(benchmark::State& state) {
  const auto pieces = pieces_of(openai_body(), static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    SseLineDecoder d;
    std::size_t lines = 0;
    for (auto p : pieces) d.feed(p, [&](std::string_view) { ++lines; });
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * openai_body().size()));
}

void BM_OpenAiReader(benchmark::State& state) {
  const auto pieces = pieces_of(openai_body(), static_cast<std::size_t>(state.range(0)));
  std::size_t got = 0;
  for (auto _ : state) {
    got = 0;
    ProviderStreamReader r(ProviderStreamFormat::kOpenAiCompatible,
                           [&](std::string_view, const std::string&) { ++got; });
    for (auto p : pieces) r.feed(p);
    r.finish();
    benchmark::DoNotOptimize(r.text().size());
  }
  if (got != kChunks) state.SkipWithError("lost chunks");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * openai_body().size()));
  state.counters["chunks/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kChunks, benchmark::Counter::kIsRate);
}

void BM_GeminiReaderEveryLineItsOwnShape(benchmark::State& state) {
  const auto pieces = pieces_of(gemini_body(), static_cast<std::size_t>(state.range(0)));
  std::size_t got = 0;
  for (auto _ : state) {
    got = 0;
    ProviderStreamReader r(ProviderStreamFormat::kGemini, [&](std::string_view, const std::string&) { ++got; });
    for (auto p : pieces) r.feed(p);
    r.finish();
    benchmark::DoNotOptimize(r.text().size());
  }
  if (got != kChunks) state.SkipWithError("lost chunks");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * gemini_body().size()));
}

void BM_ServiceReader(benchmark::State& state) {
  const auto pieces = pieces_of(service_body(), static_cast<std::size_t>(state.range(0)));
  std::size_t got = 0;
  for (auto _ : state) {
    got = 0;
    ServiceStreamReader r([&](std::string_view, const std::string&) { ++got; });
    for (auto p : pieces) r.feed(p);
    r.finish();
    benchmark::DoNotOptimize(r.text().size());
  }
  if (got != kChunks) state.SkipWithError("lost chunks");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * service_body().size()));
}

// From a chunk's last byte to its piece callback, with `range(0)` chunks
// already received: flat when nothing re-reads what came before.
void BM_ChunkLatencyAfter(benchmark::State& state) {
  const std::string event =
      "data: {\"id\":\"chatcmpl-9\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":"
      "{\"content\":\"word \"},\"finish_reason\":null}]}\n\n";
  std::size_t got = 0;
  ProviderStreamReader r(ProviderStreamFormat::kOpenAiCompatible, [&](std::string_view, const std::string&) { ++got; });
  for (int64_t i = 0; i < state.range(0); ++i) r.feed(event);
  const std::string_view head = std::string_view(event).substr(0, event.size() - 1);
  const std::string_view last = std::string_view(event).substr(event.size() - 1);
  for (auto _ : state) {
    state.PauseTiming();
    r.feed(head);  // everything but the blank line's last byte
    state.ResumeTiming();
    r.feed(last);
  }
  benchmark::DoNotOptimize(got);
}

BENCHMARK(BM_PlainByteCopy)->Arg(64)->Arg(1460)->Arg(16384);
BENCHMARK(BM_LineDecoder)->Arg(64)->Arg(1460)->Arg(16384);
BENCHMARK(BM_OpenAiReader)->Arg(64)->Arg(1460)->Arg(16384);
BENCHMARK(BM_GeminiReaderEveryLineItsOwnShape)->Arg(16384);
BENCHMARK(BM_ServiceReader)->Arg(64)->Arg(1460)->Arg(16384);
BENCHMARK(BM_ChunkLatencyAfter)->Arg(10)->Arg(1000)->Arg(20000);

}  // namespace
