// Any body, any split: the stream readers give the same pieces, failure,
// balance and answer whether the body comes whole or in pieces. The first
// byte picks the format and the split points.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/sse.h"

namespace {

struct Outcome {
  std::vector<std::pair<std::string, std::string>> pieces;
  std::optional<std::string> failure;
  std::optional<std::int32_t> credits;
  std::string result;
  bool operator==(const Outcome&) const = default;
};

Outcome run(int format, const std::vector<std::string_view>& pieces) {
  Outcome out;
  twk::ai::PieceFn on_piece = [&](std::string_view p, const std::string& acc) { out.pieces.emplace_back(p, acc); };
  if (format == 0) {
    twk::ai::ServiceStreamReader r(on_piece);
    bool going = true;
    for (auto p : pieces) {
      if (going) going = r.feed(p);
    }
    if (going) r.finish();
    out.failure = r.failure();
    out.credits = r.credits_remaining();
    out.result = r.text();
  } else {
    const auto f = format == 1   ? twk::ai::ProviderStreamFormat::kOpenAiCompatible
                   : format == 2 ? twk::ai::ProviderStreamFormat::kAnthropic
                                 : twk::ai::ProviderStreamFormat::kGemini;
    twk::ai::ProviderStreamReader r(f, on_piece);
    bool going = true;
    for (auto p : pieces) {
      if (going) going = r.feed(p);
    }
    if (going) r.finish();
    out.failure = r.failure();
    out.result = r.result();
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int format = data[0] & 3;
  const unsigned step = 1 + (data[0] >> 2);
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  const Outcome whole = run(format, {body});
  std::vector<std::string_view> pieces;
  for (std::size_t i = 0; i < body.size(); i += step) pieces.push_back(body.substr(i, step));
  if (!(run(format, pieces) == whole)) std::abort();
  for (std::size_t i = 0; i < body.size(); i += 1 + body.size() / 8) {
    if (!(run(format, {body.substr(0, i), body.substr(i)}) == whole)) std::abort();
  }
  return 0;
}
