// The bridge message reader takes whatever a page sends. Every input must
// give either a message or a refusal; a message's parts must survive being
// written back out (events and replies are written with them).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/bridge_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Any bytes as a string value (invalid UTF-8 and control characters
  // among them) are written as dump_compact writes them.
  const twk::OrderedJson raw(std::string{input});
  if (twk::host::write_compact(raw) != twk::dump_compact(raw)) __builtin_trap();
  for (bool binary : {false, true}) {
    twk::host::ReadResult r = twk::host::read_bridge_message(input, binary);
    if (!r.message) {
      if (r.error.empty()) __builtin_trap();
      (void)twk::host::error_message(r.id, r.error);
      continue;
    }
    const auto& m = *r.message;
    if (const auto* json = std::get_if<twk::Json>(&m.args)) {
      const std::string text = twk::dump_compact(*json);
      // The fast writer gives the very same text.
      if (twk::host::write_compact(*json) != text) __builtin_trap();
      (void)twk::host::event_message(m.name, text, m.target);
    }
    if (m.id) (void)twk::host::reply_message(*m.id, twk::OrderedJson(m.name));
  }
  return 0;
}
