// The bridge message reader takes whatever a page sends. Every input must
// give either a message or a refusal; a message's parts must survive being
// written back out (events and replies are written with them). The fast
// JSON reader must give nlohmann's value (types included) or nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/bridge_json.h"
#include "host/bridge_protocol.h"

namespace {

// Equal values of equal types all the way down (Json's == takes 1 and 1u,
// or 0 and -0.0, as equal).
bool same(const twk::Json& a, const twk::Json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
      if (ia.key() != ib.key() || !same(ia.value(), ib.value())) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_number_float()) return twk::dump_compact(a) == twk::dump_compact(b);
  return a == b;
}

void check_fast_reader(std::string_view input) {
  const twk::host::TextScan scan = twk::host::scan_json_text(input, twk::host::kMaxJsonDepth);
  if (scan.depth_within != twk::host::json_depth_within(input, twk::host::kMaxJsonDepth)) __builtin_trap();
  const auto slow = twk::parse_json(input);
  const auto fast = twk::host::fast_parse_json(input, scan);
  if (fast && (!slow || !same(*fast, *slow))) __builtin_trap();
  // Read in place, with room after the text: the same answer.
  std::string padded(input);
  padded.append(twk::host::fast_reader_padding(), '\0');
  const auto in_place =
      twk::host::fast_parse_json(std::string_view(padded.data(), input.size()), scan, twk::host::fast_reader_padding());
  if (in_place.has_value() != fast.has_value() || (fast && !same(*fast, *in_place))) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Any bytes as a string value (invalid UTF-8 and control characters
  // among them) are written as dump_compact writes them.
  const twk::OrderedJson raw(std::string{input});
  if (twk::host::write_compact(raw) != twk::dump_compact(raw)) __builtin_trap();
  check_fast_reader(input);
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
