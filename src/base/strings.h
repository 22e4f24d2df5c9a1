// Small text helpers used across subsystems.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace twk {

// Percent-encodes every byte of the UTF-8 text but the unreserved
// characters (A-Z a-z 0-9 - . _ ~), with upper-case hex digits, so the
// value stays one path segment or one query value.
std::string percent_encode(std::string_view value);

// Trims Unicode white space (ASCII included) at both ends.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// The Unicode White_Space property.
bool is_white_space(char32_t cp);

// Full Unicode lower-casing: every character takes its lower-case mapping,
// and U+0130 (capital I with dot) becomes "i" + U+0307, so the result may be
// longer or shorter than the input. Greek capital sigma always becomes the
// medial form. Ill-formed bytes become U+FFFD.
std::string unicode_lower(std::string_view s);
// The same for one character, appended to `out`.
void append_unicode_lower(std::string& out, char32_t cp);

// Full Unicode upper-casing of one character, appended to `out`: it may
// become several ("\u00DF" gives "SS").
void append_unicode_upper(std::string& out, char32_t cp);

// ASCII-only case mapping; other bytes unchanged.
std::string ascii_lower(std::string_view s);
bool starts_with_ascii_ci(std::string_view s, std::string_view prefix);

std::vector<std::string_view> split(std::string_view s, char sep);
// The runs of text between Unicode white space (no empty words).
std::vector<std::string_view> split_words(std::string_view s);

// Every CR LF pair, then every lone CR, becomes LF.
std::string normalize_newlines(std::string_view text);

// Replaces every "{}" in order with the arguments (the message templates).
std::string format_braces(std::string_view pattern, std::initializer_list<std::string_view> args);

}  // namespace twk
