// The bridge message reader takes whatever a page sends. Every input must
// give either a message or a refusal; a message's parts must survive being
// written back out (events and replies are written with them).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/bridge_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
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
      (void)twk::host::event_message(m.name, text, m.target);
    }
    if (m.id) (void)twk::host::reply_message(*m.id, twk::OrderedJson(m.name));
  }
  return 0;
}
