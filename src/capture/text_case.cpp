#include "capture/text_case.h"

#include <utf8proc.h>

#include "base/utf8.h"

namespace twk::capture {

std::string lower_full(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = utf8::decode(text, i);
    if (c == 0x0130) {
      // The one character whose lower case is two: i and a combining dot.
      utf8::append(out, U'i');
      utf8::append(out, 0x0307);
      continue;
    }
    utf8::append(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
  }
  return out;
}

}  // namespace twk::capture
