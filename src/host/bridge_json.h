// A fast reader for the JSON text of pages' bridge messages. It gives the
// very value nlohmann's reader gives (the same types, numbers, strings and,
// for a repeated key, the last value), or nothing when it cannot be sure of
// that: then the caller reads the text with nlohmann's reader, which also
// gives every refusal. Large strings are copied once, at memory speed.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "base/json.h"

namespace twk::host {

// One pass over a message's text, outside and inside its strings.
struct TextScan {
  bool depth_within = true;    // no array or object nests deeper than the limit
  bool negative_zero = false;  // an integer "-0" outside strings (nlohmann reads it as signed)
};

// Strings are skipped a run at a time, so a long text costs little.
TextScan scan_json_text(std::string_view text, std::size_t depth_limit);

// The readable bytes the fast reader needs after the text to read it in
// place; with fewer it reads a padded copy.
std::size_t fast_reader_padding();

// nullopt: the text is not valid JSON for this reader, or holds what it does
// not read the way nlohmann does. `readable_after`: how many bytes after the
// text may be read (not written).
std::optional<Json> fast_parse_json(std::string_view text, const TextScan& scan, std::size_t readable_after = 0);

}  // namespace twk::host
