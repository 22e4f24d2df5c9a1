// Unicode text helpers for the word and markup tests of the actions:
// full lower-casing, white space, words, and case-insensitive search that
// answers positions in the original text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/strings.h"

namespace twk::actions {

using twk::is_white_space;
using twk::unicode_lower;

// The maximal runs of characters that are not white space, in order.
using twk::split_words;

// A lower-cased copy of a text for searching, with the positions it finds
// given in the original text. A match counts only when it starts and ends
// where whole characters of the original start and end, so every position
// handed back is a character boundary of the original, also where lower-casing
// changes the byte length of a character (U+0130, the Kelvin sign).
class LoweredText {
 public:
  explicit LoweredText(std::string_view original);

  // Where a match stands in the original: [begin, end). The two may be
  // further apart than the pattern is long when lower-casing changed lengths.
  struct Match {
    std::size_t begin;
    std::size_t end;
  };

  // The first match at or after `from` (a position in the original) of
  // `pattern`, which must be lower case and well-formed; nothing when none.
  std::optional<Match> find(std::string_view pattern, std::size_t from) const;

  // True when lower-casing kept every character's byte length, so the copy
  // and the original share all positions.
  bool same_layout() const { return shifts_.empty(); }

 private:
  // A character whose lower form has another byte length (a dotted capital
  // I, a Kelvin sign, an ill-formed byte); all others keep their length, so
  // positions between shifts differ by a constant.
  struct Shift {
    std::size_t orig_start;
    std::size_t orig_len;
    std::size_t lower_start;
    std::size_t lower_len;
  };

  // The position in the copy of a character boundary of the original.
  std::size_t to_lower(std::size_t orig) const;
  // The position in the original of a position in the copy, or nothing when
  // it falls inside the lower form of one character.
  std::optional<std::size_t> to_original(std::size_t lower) const;

  std::string_view original_;
  std::string lowered_;
  std::vector<Shift> shifts_;  // ascending; empty when the layout is the same
};

}  // namespace twk::actions
