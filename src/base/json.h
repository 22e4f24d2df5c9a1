// JSON in the two key orders the system uses: `Json` keeps object keys in
// lexicographic byte order (request bodies, the own-key settings file),
// `OrderedJson` keeps declaration order (command replies, records).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace twk {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Parses without throwing; nullopt for anything that is not one complete JSON text.
std::optional<Json> parse_json(std::string_view text);
std::optional<OrderedJson> parse_ordered_json(std::string_view text);

// Compact form ({"a":1,"b":[true]}); invalid UTF-8 in strings becomes U+FFFD
// instead of throwing.
std::string dump_compact(const Json& value);
std::string dump_compact(const OrderedJson& value);

// Appends `s` as one JSON string, byte for byte as dump_compact and
// dump_pretty write it: quotes, backslashes and control characters escaped
// (\b \f \n \r \t, else \u00xx), other text as it is, and a string that
// is not valid UTF-8 written by dump_compact (each ill-formed sequence
// replaced by U+FFFD). Runs that need no escape are copied whole.
void append_json_string(std::string& out, std::string_view s);

// Pretty form with two-space indent, for settings files a person may read.
std::string dump_pretty(const Json& value);
std::string dump_pretty(const OrderedJson& value);

// Typed field reads that never throw: the field's value when present and of
// the wanted kind, else nullopt.
std::optional<std::string> get_string(const Json& obj, std::string_view key);
std::optional<bool> get_bool(const Json& obj, std::string_view key);
std::optional<double> get_number(const Json& obj, std::string_view key);

}  // namespace twk
