// UTF-8 helpers shared by every subsystem: validation, cutting by characters
// (never inside one), UTF-16 conversion and escaping for the log.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace twk::utf8 {

// True when `s` is well-formed UTF-8 (no overlongs, no surrogates, <= U+10FFFF).
bool valid(std::string_view s);

// Number of characters (code points) in valid UTF-8; invalid bytes count as one each.
std::size_t char_count(std::string_view s);

// The first `n` characters of `s` (all of it when shorter).
std::string_view first_chars(std::string_view s, std::size_t n);

// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view prefix_bytes(std::string_view s, std::size_t max_bytes);

// The longest suffix of at most `max_bytes` bytes that starts on a character boundary.
std::string_view suffix_bytes(std::string_view s, std::size_t max_bytes);

// Replaces every ill-formed sequence with U+FFFD.
std::string sanitize(std::string_view s);

// UTF-8 <-> UTF-16. Ill-formed input becomes U+FFFD; lone surrogates in
// UTF-16 become U+FFFD in UTF-8.
std::u16string to_utf16(std::string_view s);
std::string from_utf16(std::u16string_view s);

// Decodes one code point at `i`, advancing it; ill-formed bytes give U+FFFD and advance by one.
char32_t decode(std::string_view s, std::size_t& i);
void append(std::string& out, char32_t cp);

// Control characters (U+0000-001F, U+007F-009F) written as \n, \r, \t or \xNN / \u{NN};
// everything else unchanged. Used so that one log call is one line.
std::string escape_controls(std::string_view s);

// True when `s` holds a control character as defined above.
bool has_control(std::string_view s);

}  // namespace twk::utf8
