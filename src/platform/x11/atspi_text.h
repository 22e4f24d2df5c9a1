// The pure parts of reading other applications' text through the
// accessibility bus: offsets (the bus counts characters, the capture code
// counts UTF-16 units), the paragraph around the caret where the toolkit
// has none, and the control type a role reads as.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace twk::platform::x11 {

// The UTF-16 offset of the character at `char_offset` (clamped to the end).
std::size_t utf16_offset_of_char(std::u16string_view text, std::size_t char_offset);
// The character offset of the UTF-16 offset `unit_offset` (clamped to the
// end); an offset inside a surrogate pair counts as the pair's character.
std::size_t char_offset_of_utf16(std::u16string_view text, std::size_t unit_offset);

// The UTF-8 `bytes` an application answered for at most `chars` characters,
// as UTF-16; nullopt when they are not a text that can be read as such:
// - more characters than asked (an application may answer a text of any
//   length): dropped before they are converted;
// - an object replacement character (U+FFFC), which stands for an object
//   embedded in the text, whose own text is not there. A browser's editable
//   block answers one for each of its paragraphs after the first, so its
//   text read so is not what a person sees, and an action applied to it
//   would replace the whole selection with the answer to a part of it.
std::optional<std::u16string> readable_text(std::string_view bytes, std::size_t chars);
// The character that stands for an object embedded in a text.
inline constexpr char16_t kObjectReplacement = u'\uFFFC';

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
