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
  std::vector<std::size_t> orig_starts;
  std::vector<std::size_t> lower_starts;
  for (std::size_t i = 0; i < original.size();) {
    const std::size_t at = i;
    const std::size_t lower_at = lowered_.size();
    append_lower(lowered_, utf8::decode(original, i));
    orig_starts.push_back(at);
    lower_starts.push_back(lower_at);
    if (lowered_.size() - lower_at != i - at) same_layout_ = false;
  }
  if (!same_layout_) {
    orig_starts_ = std::move(orig_starts);
    lower_starts_ = std::move(lower_starts);
  }
}

std::optional<LoweredText::Match> LoweredText::find(std::string_view pattern, std::size_t from) const {
  if (from > original_.size()) return std::nullopt;
  if (same_layout_) {
    // Same positions in both. The copy is well-formed UTF-8 here (an
    // ill-formed byte would have grown into U+FFFD), so a match of a
    // well-formed pattern begins and ends on character boundaries.
    const std::size_t at = lowered_.find(pattern, from);
    if (at == std::string::npos) return std::nullopt;
    return Match{at, at + pattern.size()};
  }
  // Translate `from` to the first original character at or after it.
  const auto first = std::lower_bound(orig_starts_.begin(), orig_starts_.end(), from);
  const std::size_t lower_from =
      first == orig_starts_.end() ? lowered_.size() : lower_starts_[static_cast<std::size_t>(first - orig_starts_.begin())];
  const auto original_at = [&](std::size_t lower_pos) -> std::optional<std::size_t> {
    if (lower_pos == lowered_.size()) return original_.size();
    const auto it = std::lower_bound(lower_starts_.begin(), lower_starts_.end(), lower_pos);
    if (it == lower_starts_.end() || *it != lower_pos) return std::nullopt;  // inside one character's lower form
    return orig_starts_[static_cast<std::size_t>(it - lower_starts_.begin())];
  };
  for (std::size_t p = lowered_.find(pattern, lower_from); p != std::string::npos; p = lowered_.find(pattern, p + 1)) {
    const auto begin = original_at(p);
    const auto end = original_at(p + pattern.size());
    if (begin && end) return Match{*begin, *end};
  }
  return std::nullopt;
}

}  // namespace twk::actions
