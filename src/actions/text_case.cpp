#include "actions/text_case.h"

#include <algorithm>

#include "base/utf8.h"

namespace twk::actions {

LoweredText::LoweredText(std::string_view original) : original_(original) {
  lowered_.reserve(original.size());
  for (std::size_t i = 0; i < original.size();) {
    const std::size_t at = i;
    const std::size_t lower_at = lowered_.size();
    append_unicode_lower(lowered_, utf8::decode(original, i));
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
