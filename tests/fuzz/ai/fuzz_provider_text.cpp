// Answer clean-up on any text: reasoning blocks removed without growth, caps
// never exceeded and never cutting a character in two.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ai/providers.h"
#include "base/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string stripped = twk::ai::strip_reasoning_blocks(text);
  if (stripped.size() > text.size()) std::abort();
  const std::string capped = twk::ai::cap_text_2mib(text);
  if (capped.size() > twk::ai::kMaxAnswerBytes) std::abort();
  if (twk::utf8::valid(text) && !twk::utf8::valid(capped)) std::abort();
  (void)twk::ai::body_error_message(text);
  (void)twk::ai::parse_byok_provider(text);
  return 0;
}
