// The captured-markup steps on clipboard HTML of growing size, with and
// without characters whose lower case changes byte length (Turkish text),
// and the word tests on one instruction.
#include <benchmark/benchmark.h>

#include <string>

#include "actions/errors.h"
#include "actions/intent.h"
#include "actions/markup.h"

namespace {

using namespace twk::actions;

std::string make_html(std::size_t bytes, bool turkish) {
  const std::string piece =
      turkish ? "<p>İstanbul'da <b>İyi</b> günler &amp; selamlar</p><img src=\"cid:1\"><script>x()</script>\n"
              : "<p>Hello there, <b>bold</b> &amp; more text</p><img src=\"cid:1\"><script>x()</script>\n";
  std::string html = "Version:0.9\r\n<html><body><!--StartFragment-->";
  while (html.size() < bytes) html += piece;
  return html + "<!--EndFragment--></body></html>";
}

void run_capture(benchmark::State& state, bool turkish) {
  const std::string clip = make_html(static_cast<std::size_t>(state.range(0)), turkish);
  for (auto _ : state) {
    std::string markup = extract_html_fragment(clip);
    for (const char* tag : {"script", "style", "head"}) markup = strip_html_element(markup, tag);
    const CapturedMarkup captured = mark_images(markup);
    const std::string text = markup_to_text(captured.marked_markup);
    std::string html = markup_for_paste(text, captured.images);
    benchmark::DoNotOptimize(html);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(clip.size()));
}

void BM_CaptureRoundTrip(benchmark::State& state) { run_capture(state, false); }
void BM_CaptureRoundTripTurkish(benchmark::State& state) { run_capture(state, true); }
BENCHMARK(BM_CaptureRoundTrip)->Arg(4 << 10)->Arg(256 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureRoundTripTurkish)->Arg(4 << 10)->Arg(256 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_RefersToExistingText(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(refers_to_existing_text("please make this shorter and friendlier for the email?"));
  }
}
BENCHMARK(BM_RefersToExistingText);

void BM_ClassifyServiceError(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(classify_service_error("OpenAI API error (HTTP 500 Internal Server Error): overloaded"));
  }
}
BENCHMARK(BM_ClassifyServiceError);

}  // namespace
