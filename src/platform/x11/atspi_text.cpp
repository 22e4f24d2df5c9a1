#include "platform/x11/atspi_text.h"

#include <atspi/atspi.h>

#include <algorithm>

#include "base/utf8.h"
#include "platform/automation.h"

namespace twk::platform::x11 {

namespace {

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

bool is_line_break(char16_t unit) { return unit == u'\n' || unit == u'\r' || unit == u'\u2029'; }

}  // namespace

std::size_t utf16_offset_of_char(std::u16string_view text, std::size_t char_offset) {
  std::size_t unit = 0;
  for (std::size_t c = 0; c < char_offset && unit < text.size(); ++c) {
    const bool pair = is_high_surrogate(text[unit]) && unit + 1 < text.size() && is_low_surrogate(text[unit + 1]);
    unit += pair ? 2 : 1;
  }
  return unit;
}

std::size_t char_offset_of_utf16(std::u16string_view text, std::size_t unit_offset) {
  unit_offset = std::min(unit_offset, text.size());
  std::size_t chars = 0;
  for (std::size_t unit = 0; unit < unit_offset; ++chars) {
    const bool pair = is_high_surrogate(text[unit]) && unit + 1 < text.size() && is_low_surrogate(text[unit + 1]);
    unit += pair ? 2 : 1;
  }
  return chars;
}

std::optional<std::u16string> readable_text(std::string_view bytes, std::size_t chars) {
  // No character takes more than 4 bytes: a longer answer is not scanned.
  if (bytes.size() > chars * 4) return std::nullopt;
  // A character is counted at each byte that does not continue one.
  std::size_t count = 0;
  for (const char b : bytes) {
    if ((static_cast<unsigned char>(b) & 0xC0) != 0x80) ++count;
  }
  if (count > chars) return std::nullopt;
  std::u16string text = utf8::to_utf16(bytes);
  if (text.find(kObjectReplacement) != std::u16string::npos) return std::nullopt;
  return text;
}

std::u16string paragraph_around(std::u16string_view text, std::size_t unit_caret) {
  unit_caret = std::min(unit_caret, text.size());
  std::size_t start = unit_caret;
  while (start > 0 && !is_line_break(text[start - 1])) --start;
  std::size_t end = unit_caret;
  while (end < text.size() && !is_line_break(text[end])) ++end;
  return std::u16string(text.substr(start, end - start));
}

std::int32_t control_type_of_role(int role) {
  switch (role) {
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_EDITBAR:
    case ATSPI_ROLE_TERMINAL:
      return uia::kEdit;
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_DOCUMENT_EMAIL:
      return uia::kDocument;
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
      return uia::kButton;
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
      return uia::kText;
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
      return uia::kWindow;
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_SCROLL_PANE:
    case ATSPI_ROLE_VIEWPORT:
      return uia::kPane;
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_GROUPING:
      return uia::kGroup;
    default:
      return uia::kCustom;
  }
}

bool is_plain_text_role(int role) { return role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_TEXT; }

}  // namespace twk::platform::x11
