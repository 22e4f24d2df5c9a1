// The one-pass event reader against the general parser on any text: the
// same texts accepted, and the same values kept at every path the stream
// readers use (strings decoded alike, integers read alike). An input with a
// line end is two lines read by one reader, as a stream reads them: the
// second may be read by the shape the first left.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "ai/event_json.h"
#include "base/json.h"
#include "base/utf8.h"

namespace {

using S = std::size_t;

struct Kept {
  bool ok = false;
  std::optional<std::string> error_message, object, content, chunk, text, root;
  int error_kind = 0;  // 0 absent, 1 object, 2 other
  std::optional<std::int64_t> n;
  bool operator==(const Kept&) const = default;
};

twk::ai::EventJson reader() {
  return twk::ai::EventJson({{"error"},
                             {"error", "message"},
                             {"object"},
                             {"choices", S{0}, "delta", "content"},
                             {"chunk"},
                             {"candidates", S{0}, "content", "parts", S{0}, "text"},
                             {"n"},
                             {}});
}

Kept fast(twk::ai::EventJson& e, std::string_view t) {
  Kept k;
  k.ok = e.read(t);
  if (!k.ok) return k;
  using K = twk::ai::EventJson::Kind;
  k.error_kind = e.at(0).kind == K::kAbsent ? 0 : e.at(0).kind == K::kObject ? 1 : 2;
  auto str = [&](std::size_t i) -> std::optional<std::string> {
    if (e.at(i).is_string()) return e.at(i).string;
    return std::nullopt;
  };
  k.error_message = str(1);
  k.object = str(2);
  k.content = str(3);
  k.chunk = str(4);
  k.text = str(5);
  k.root = str(7);
  std::int64_t v = 0;
  if (e.at(6).kind == K::kNumber && twk::ai::event_json_int64(e.at(6).number, v)) k.n = v;
  return k;
}

const twk::Json* member(const twk::Json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}
const twk::Json* first(const twk::Json* j) { return j != nullptr && j->is_array() && !j->empty() ? &(*j)[0] : nullptr; }
std::optional<std::string> str(const twk::Json* j) {
  if (j == nullptr || !j->is_string()) return std::nullopt;
  return j->get<std::string>();
}

Kept slow(std::string_view t) {
  Kept k;
  auto j = twk::parse_json(t);
  k.ok = j.has_value();
  if (!j) return k;
  k.root = str(&*j);
  if (const auto* err = member(*j, "error")) {
    k.error_kind = err->is_object() ? 1 : 2;
    k.error_message = str(member(*err, "message"));
  }
  k.object = str(member(*j, "object"));
  if (const auto* c = first(member(*j, "choices"))) {
    if (const auto* d = member(*c, "delta")) k.content = str(member(*d, "content"));
  }
  k.chunk = str(member(*j, "chunk"));
  if (const auto* c = first(member(*j, "candidates"))) {
    if (const auto* content = member(*c, "content")) {
      if (const auto* part = first(member(*content, "parts"))) k.text = str(member(*part, "text"));
    }
  }
  if (const auto* n = member(*j, "n")) {
    if (n->is_number_unsigned()) {
      if (n->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) k.n = n->get<std::int64_t>();
    } else if (n->is_number_integer()) {
      k.n = n->get<std::int64_t>();
    }
  }
  return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The readers only ever see valid UTF-8 (the line decoder repairs the rest).
  const std::string text = twk::utf8::sanitize(std::string_view(reinterpret_cast<const char*>(data), size));
  twk::ai::EventJson e = reader();
  const std::string_view all = text;
  const std::size_t eol = all.find('\n');
  for (const std::string_view line : {all.substr(0, eol), eol == std::string_view::npos ? all : all.substr(eol + 1)}) {
    if (!(fast(e, line) == slow(line))) std::abort();
  }
  return 0;
}
