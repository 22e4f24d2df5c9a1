#include "host/bridge_json.h"

#include <simdjson.h>

#include <cmath>
#include <cstring>
#include <string>

namespace twk::host {
namespace {

// A parser per message thread; one grown by a large message gives its
// memory back at once.
constexpr std::size_t kKeptCapacity = 1u << 20;

bool valid_utf8(std::string_view s) { return simdjson::validate_utf8(s.data(), s.size()); }

// The value as nlohmann reads it: non-negative integers unsigned, negative
// ones signed; strings checked to be UTF-8 (an escape could make them
// otherwise).
bool build(simdjson::dom::element e, Json& out) {
  using simdjson::dom::element_type;
  switch (e.type()) {
    case element_type::OBJECT: {
      out = Json::object();
      auto& obj = out.get_ref<Json::object_t&>();
      for (auto field : simdjson::dom::object(e)) {
        if (!valid_utf8(field.key)) return false;
        Json value;
        if (!build(field.value, value)) return false;
        obj[std::string(field.key)] = std::move(value);  // a repeated key: the last value
      }
      return true;
    }
    case element_type::ARRAY: {
      out = Json::array();
      auto& arr = out.get_ref<Json::array_t&>();
      for (auto item : simdjson::dom::array(e)) {
        arr.emplace_back();
        if (!build(item, arr.back())) return false;
      }
      return true;
    }
    case element_type::STRING: {
      const std::string_view s = e.get_string().value_unsafe();
      if (!valid_utf8(s)) return false;
      out = std::string(s);
      return true;
    }
    case element_type::INT64: {
      const std::int64_t v = e.get_int64().value_unsafe();
      if (v >= 0) {
        out = static_cast<std::uint64_t>(v);
      } else {
        out = v;
      }
      return true;
    }
    case element_type::UINT64:
      out = e.get_uint64().value_unsafe();
      return true;
    case element_type::DOUBLE: {
      const double d = e.get_double().value_unsafe();
      if (!std::isfinite(d)) return false;
      out = d;
      return true;
    }
    case element_type::BOOL:
      out = e.get_bool().value_unsafe();
      return true;
    case element_type::NULL_VALUE:
      out = nullptr;
      return true;
  }
  return false;
}

}  // namespace

TextScan scan_json_text(std::string_view text, std::size_t depth_limit) {
  TextScan scan;
  const char* const begin = text.data();
  const std::size_t size = text.size();
  std::size_t depth = 0;
  std::size_t i = 0;
  while (i < size) {
    const char c = begin[i];
    if (c == '"') {
      // Inside a string: the next backslash before the next quote escapes
      // one byte; the quote itself ends the string.
      ++i;
      const char* quote = nullptr;
      for (;;) {
        if (quote == nullptr || quote < begin + i) {
          quote = i < size ? static_cast<const char*>(std::memchr(begin + i, '"', size - i)) : nullptr;
          if (quote == nullptr) return scan;  // an unterminated string runs to the end
        }
        const auto* backslash = static_cast<const char*>(std::memchr(begin + i, '\\', quote - (begin + i)));
        if (backslash == nullptr) {
          i = static_cast<std::size_t>(quote - begin) + 1;
          break;
        }
        i = static_cast<std::size_t>(backslash - begin) + 2;
        if (i > size) return scan;
      }
      continue;
    }
    if (c == '[' || c == '{') {
      if (++depth > depth_limit) {
        scan.depth_within = false;
        return scan;
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    } else if (c == '-' && i + 1 < size && begin[i + 1] == '0') {
      // "-0.5" and "-0e1" are doubles to both readers.
      const char next = i + 2 < size ? begin[i + 2] : '\0';
      if (next != '.' && next != 'e' && next != 'E') scan.negative_zero = true;
    }
    ++i;
  }
  return scan;
}

std::size_t fast_reader_padding() { return simdjson::SIMDJSON_PADDING; }

std::optional<Json> fast_parse_json(std::string_view text, const TextScan& scan, std::size_t readable_after) {
  // nlohmann reads "-0" as a signed integer, simdjson as 0: leave those to it.
  if (scan.negative_zero || !scan.depth_within) return std::nullopt;
  // An empty text is no JSON to either reader; simdjson would copy from a
  // null pointer (zero bytes, but undefined all the same).
  if (text.empty()) return std::nullopt;
  thread_local simdjson::dom::parser parser;
  std::optional<Json> out;
  {
    simdjson::dom::element root;
    const bool padded = readable_after >= simdjson::SIMDJSON_PADDING;
    if (!parser.parse(text.data(), text.size(), /*realloc_if_needed=*/!padded).get(root)) {
      Json value;
      if (build(root, value)) out = std::move(value);
    }
  }
  if (parser.capacity() > kKeptCapacity) parser = simdjson::dom::parser{};
  return out;
}

}  // namespace twk::host
