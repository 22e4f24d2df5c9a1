// Text recognition of a 1,920 x 1,080 screenshot with a paragraph of 12 pt
// text (tests/fixtures/ocr/screenshot.png), three ways in one run:
//
// - BM_TesseractCommand: the `tesseract` command (Debian package
//   tesseract-ocr) on the same PNG, text to stdout, as a child process;
// - BM_FirstReading: a new engine and one reading: what the first region
//   read of a run costs (the engine is made at the first reading);
// - BM_LaterReading: a reading on the kept engine: every later region read.
//
// Each runs once per repetition; use --benchmark_repetitions=5 and read the
// medians. BM_FirstReading's counter `engine_heap_mib` is the heap the made
// engine holds (before any image). BM_TesseractCommand/1 runs the command
// with OMP_THREAD_LIMIT=1, as our engine runs; /0 as a user would.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "clipboard/ocr.h"
#include "clipboard/tesseract_engine.h"
#include "unit/clipboard/ocr_fixtures.h"

namespace twk::clipboard {
namespace {

namespace fx = ocr_fixtures;

const platform::ClipboardImage& screenshot() {
  static const platform::ClipboardImage img = [] {
    auto loaded = fx::load_png("screenshot");
    if (!loaded) {
      std::fprintf(stderr, "%s\n", loaded.error().c_str());
      std::abort();
    }
    return std::move(loaded).value();
  }();
  return img;
}

// Heap bytes in use (small blocks and mapped ones), in MiB.
double heap_mib() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

void check_text(benchmark::State& state, const Result<std::string>& text) {
  if (!text) {
    state.SkipWithError(text.error().c_str());
  } else if (fx::words(*text) != fx::words(fx::read_text("screenshot.txt"))) {
    state.SkipWithError(("unexpected text: " + *text).c_str());
  }
}

// range(0) 1: with OMP_THREAD_LIMIT=1, as our engine runs (one thread).
void BM_TesseractCommand(benchmark::State& state) {
  const std::string command = std::string(state.range(0) == 1 ? "OMP_THREAD_LIMIT=1 " : "") + "tesseract '" +
                              fx::path("screenshot.png") + "' stdout >/dev/null 2>&1";
  for (auto _ : state) {
    // NOLINTNEXTLINE(cert-env33-c, concurrency-mt-unsafe): the command under comparison
    if (std::system(command.c_str()) != 0) state.SkipWithError("the tesseract command failed (tesseract-ocr)");
  }
}

void BM_FirstReading(benchmark::State& state) {
  const auto& img = screenshot();
  for (auto _ : state) {
    const double before = heap_mib();
    TesseractRecognizer engine(TesseractOptions{std::nullopt, {"eng"}});
    engine.prepare();
    state.counters["engine_heap_mib"] = heap_mib() - before;
    check_text(state, recognize_text(engine, img.rgba, img.width, img.height));
  }
}

void BM_LaterReading(benchmark::State& state) {
  const auto& img = screenshot();
  static TesseractRecognizer engine(TesseractOptions{std::nullopt, {"eng"}});
  check_text(state, recognize_text(engine, img.rgba, img.width, img.height));  // makes the engine
  for (auto _ : state) check_text(state, recognize_text(engine, img.rgba, img.width, img.height));
}

BENCHMARK(BM_TesseractCommand)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstReading)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LaterReading)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace twk::clipboard
