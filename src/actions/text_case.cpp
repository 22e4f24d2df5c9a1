#include "actions/text_case.h"

#include <utf8proc.h>

#include <algorithm>

#include "base/utf8.h"

namespace twk::actions {
namespace {

constexpr char32_t kCapitalIWithDot = 0x0130;

// Appends the full lower-case form of one character.
void append_lower(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp - 'A' + 'a' : cp));
    return;
  }
  if (cp == kCapitalIWithDot) {  // the one character whose lower case is two characters
    out.push_back('i');
    utf8::append(out, 0x0307);
    return;
  }
  utf8::append(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
}

}  // namespace

std::string unicode_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) append_lower(out, utf8::decode(s, i));
  return out;
}

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  std::size_t word_start = std::string_view::npos;
  while (i < s.size()) {
    const std::size_t at = i;
    const bool space = is_white_space(utf8::decode(s, i));
    if (space && word_start != std::string_view::npos) {
      words.push_back(s.substr(word_start, at - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = at;
    }
  }
  if (word_start != std::string_view::npos) words.push_back(s.substr(word_start));
  return words;
}

LoweredText::LoweredText(std::string_view original) : original_(original) {
  lowered_.reserve(original.size());
  for (std::size_t i = 0; i < original.size();) {
    const std::size_t at = i;
    const std::size_t lower_at = lowered_.size();
    append_lower(lowered_, utf8::decode(original, i));
    if (lowered_.size() - lower_at != i - at) shifts_.push_back({at, i - at, lower_at, lowered_.size() - lower_at});
  }
}

std::size_t LoweredText::to_lower(std::size_t orig) const {
  // The last shift that starts before `orig` ends at or before it, since
  // `orig` is a character boundary.
  const auto after = std::upper_bound(shifts_.begin(), shifts_.end(), orig,
                                      [](std::size_t o, const Shift& s) { return o <= s.orig_start; });
  if (after == shifts_.begin()) return orig;
  const Shift& s = *(after - 1);
  return s.lower_start + s.lower_len + (orig - s.orig_start - s.orig_len);
}

std::optional<std::size_t> LoweredText::to_original(std::size_t lower) const {
  const auto after = std::upper_bound(shifts_.begin(), shifts_.end(), lower,
                                      [](std::size_t l, const Shift& s) { return l < s.lower_start; });
  if (after == shifts_.begin()) return lower;
  const Shift& s = *(after - 1);
  if (lower == s.lower_start) return s.orig_start;
  if (lower < s.lower_start + s.lower_len) return std::nullopt;  // inside one character's lower form
  return s.orig_start + s.orig_len + (lower - s.lower_start - s.lower_len);
}

std::optional<LoweredText::Match> LoweredText::find(std::string_view pattern, std::size_t from) const {
  if (from > original_.size()) return std::nullopt;
  // Outside the shifted characters the copy is well-formed UTF-8 with the
  // original's boundaries, so a match of a well-formed pattern can only be cut
  // inside the lower form of a shifted character; those matches do not count.
  for (std::size_t p = lowered_.find(pattern, to_lower(from)); p != std::string::npos;
       p = lowered_.find(pattern, p + 1)) {
    const auto begin = to_original(p);
    const auto end = to_original(p + pattern.size());
    if (begin && end) return Match{*begin, *end};
  }
  return std::nullopt;
}

}  // namespace twk::actions
