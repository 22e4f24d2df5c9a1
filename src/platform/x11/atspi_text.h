// The pure parts of reading other applications' text through the
// accessibility bus: offsets (the bus counts characters, the capture code
// counts UTF-16 units), the paragraph around the caret where the toolkit
// has none, and the control type a role reads as.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace twk::platform::x11 {

// The UTF-16 offset of the character at `char_offset` (clamped to the end).
std::size_t utf16_offset_of_char(std::u16string_view text, std::size_t char_offset);
// The character offset of the UTF-16 offset `unit_offset` (clamped to the
// end); an offset inside a surrogate pair counts as the pair's character.
std::size_t char_offset_of_utf16(std::u16string_view text, std::size_t unit_offset);

// Whether the UTF-8 `bytes` hold at most `chars` characters. An application
// may answer a text of any length for the range asked: a longer answer is
// dropped before it is converted. A character is counted at each byte that
// does not continue one.
bool within_chars(std::string_view bytes, std::size_t chars);

// The line around `unit_caret`: from after the line break before it to the
// next line break at or after it (neither break included). GTK 3 offers no
// paragraph boundary; a line of a text field is what a person calls one.
std::u16string paragraph_around(std::u16string_view text, std::size_t unit_caret);

// The automation control type (uia::k*) of an accessibility role (AtspiRole).
std::int32_t control_type_of_role(int role);

// Whether a role is one of the plain text controls whose edit messages are
// answered (a single-line entry, a text view); a password field is none.
bool is_plain_text_role(int role);

}  // namespace twk::platform::x11
