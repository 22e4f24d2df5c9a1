#include "unit/triggers/reference_engine.h"

#include <cstring>

#include "base/strings.h"
#include "base/utf8.h"

namespace twk::triggers::reference {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Appends `cp` as UTF-8 to both buffers, ASCII-lower-cased in the second.
void append_char(std::string& typed, std::string& lower, char32_t cp) {
  char bytes[4];
  std::size_t n = 0;
  if (cp < 0x80) {
    bytes[n++] = static_cast<char>(cp);
  } else if (cp < 0x800) {
    bytes[n++] = static_cast<char>(0xC0 | (cp >> 6));
    bytes[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    bytes[n++] = static_cast<char>(0xE0 | (cp >> 12));
    bytes[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    bytes[n++] = static_cast<char>(0xF0 | (cp >> 18));
    bytes[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    bytes[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  }
  typed.append(bytes, n);
  if (n == 1) bytes[0] = lower_ascii(bytes[0]);
  lower.append(bytes, n);
}

// Byte offset where the last character of `s` starts.
std::size_t last_char_start(std::string_view s) {
  std::size_t i = s.size();
  if (i == 0) return 0;
  --i;
  while (i > 0 && is_continuation(s[i])) --i;
  return i;
}

// Characters of valid UTF-8 (the buffers always are): every byte that is not
// a continuation byte starts one.
std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += is_continuation(c) ? 0 : 1;
  return n;
}

bool has_at_least_chars(std::string_view s, std::size_t n) {
  if (s.size() < n) return false;  // a character takes at least one byte
  std::size_t count = 0;
  for (char c : s) {
    if (!is_continuation(c) && ++count >= n) return true;
  }
  return count >= n;
}

bool ends_with_ascii_ci(std::string_view s, std::string_view suffix) {
  if (suffix.size() > s.size()) return false;
  const std::size_t off = s.size() - suffix.size();
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (lower_ascii(s[off + i]) != lower_ascii(suffix[i])) return false;
  }
  return true;
}

bool is_delimiter(char32_t ch, std::string_view delimiters) {
  std::size_t i = 0;
  while (i < delimiters.size()) {
    if (utf8::decode(delimiters, i) == ch) return true;
  }
  return false;
}

// The start of the last occurrence of `needle` in `hay`. Tests the first
// byte before calling memcmp: most positions of typed text fail on it.
std::optional<std::size_t> last_occurrence(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return hay.size();
  if (needle.size() > hay.size()) return std::nullopt;
  const char first = needle[0];
  for (std::size_t p = hay.size() - needle.size() + 1; p-- > 0;) {
    if (hay[p] == first && std::memcmp(hay.data() + p, needle.data(), needle.size()) == 0) return p;
  }
  return std::nullopt;
}

// `s` ends with `suffix`. Tests the last byte before calling memcmp: on
// every key most patterns fail on it.
bool ends_with_bytes(std::string_view s, std::string_view suffix) {
  if (suffix.size() > s.size()) return false;
  if (suffix.empty()) return true;
  if (s.back() != suffix.back()) return false;
  return std::memcmp(s.data() + s.size() - suffix.size(), suffix.data(), suffix.size()) == 0;
}

char32_t last_char(std::string_view s) {
  std::size_t i = last_char_start(s);
  return utf8::decode(s, i);
}

// Characters from `pos` to the end, plus one for a space just before `pos`.
std::size_t pattern_erase_count(std::string_view typed, std::size_t pos) {
  return count_chars(typed.substr(pos)) + ((pos > 0 && typed[pos - 1] == ' ') ? 1 : 0);
}

std::optional<std::string> context_before(const TriggerConfig& t, std::string_view typed, std::size_t pos) {
  if (t.action.kind != TriggerAction::Kind::kNaturalLanguage) return std::nullopt;
  std::string_view before = trim(typed.substr(0, pos));
  if (before.empty()) return std::nullopt;
  return std::string(before);
}

std::size_t following_erase_count(const TriggerConfig& t, std::string_view typed, std::size_t pos) {
  return t.action.kind == TriggerAction::Kind::kNaturalLanguage ? count_chars(typed) : count_chars(typed.substr(pos));
}

}  // namespace

TriggerState::TriggerState(TriggerList triggers, Instant now) : triggers_(std::move(triggers)), last_key_(now) {
  typed_.reserve(kTypedReserveBytes);
  typed_lower_.reserve(kTypedReserveBytes);
  compile();
  recompute_positions();
}

void TriggerState::compile() {
  compiled_.clear();
  compiled_.reserve(triggers_.size());
  for (const auto& t : triggers_) {
    compiled_.push_back({ascii_lower(t.pattern), t.enabled, t.enabled && t.scope == TriggerScope::kFollowingText});
  }
  last_pos_.assign(triggers_.size(), kNone);
}

void TriggerState::clear_buffers() {
  typed_.clear();
  typed_lower_.clear();
  typed_at_.clear();
  std::fill(last_pos_.begin(), last_pos_.end(), kNone);
}

void TriggerState::recompute_positions() {
  for (std::size_t i = 0; i < compiled_.size(); ++i) {
    last_pos_[i] = kNone;
    if (!compiled_[i].tracked) continue;
    if (const auto p = last_occurrence(typed_lower_, compiled_[i].lower_pattern)) {
      last_pos_[i] = static_cast<std::int32_t>(*p);
    }
  }
}

void TriggerState::positions_after_push(std::size_t cut) {
  // The last occurrence either ends at the new end of the text, or is the
  // one known before (moved by the cut, or gone with it: an earlier
  // occurrence would start even further in front).
  const std::string_view lower = typed_lower_;
  for (std::size_t i = 0; i < compiled_.size(); ++i) {
    const Compiled& c = compiled_[i];
    if (!c.tracked) continue;
    if (!c.lower_pattern.empty() && ends_with_bytes(lower, c.lower_pattern)) {
      last_pos_[i] = static_cast<std::int32_t>(lower.size() - c.lower_pattern.size());
    } else if (last_pos_[i] != kNone) {
      const auto moved = static_cast<std::int64_t>(last_pos_[i]) - static_cast<std::int64_t>(cut);
      last_pos_[i] = moved < 0 ? kNone : static_cast<std::int32_t>(moved);
    }
  }
}

void TriggerState::positions_after_backspace() {
  // A shorter text holds no new occurrence; only an occurrence that lost its
  // last character must be searched again.
  const std::string_view lower = typed_lower_;
  for (std::size_t i = 0; i < compiled_.size(); ++i) {
    if (!compiled_[i].tracked || last_pos_[i] == kNone) continue;
    if (static_cast<std::size_t>(last_pos_[i]) + compiled_[i].lower_pattern.size() <= lower.size()) continue;
    const auto p = last_occurrence(lower, compiled_[i].lower_pattern);
    last_pos_[i] = p ? static_cast<std::int32_t>(*p) : kNone;
  }
}

std::optional<std::size_t> TriggerState::find_winner(char32_t ch) const {
  const std::string_view typed = typed_;
  const std::string_view lower = typed_lower_;
  const bool ends_with_two_spaces = typed.ends_with("  ");
  std::optional<std::size_t> winner;
  std::size_t winner_len = 0;
  for (std::size_t i = 0; i < compiled_.size(); ++i) {
    const Compiled& c = compiled_[i];
    if (!c.enabled) continue;
    const std::string& lp = c.lower_pattern;
    bool hit = false;
    if (c.tracked) {
      const std::size_t pos = position(i);
      if (pos == kNoPosition) continue;
      const TriggerConfig& t = triggers_[i];
      const std::string_view after = typed.substr(pos + lp.size());
      const std::string_view trimmed = trim(after);
      // Delimiter rule: a delimiter typed after some text confirms at once.
      if (t.instant_delimiters && !trimmed.empty() && has_at_least_chars(after, 2) &&
          is_delimiter(ch, *t.instant_delimiters)) {
        hit = true;
      }
      // Double-space rule.
      if (!hit && space_twice && after.size() >= 2 && ends_with_two_spaces && has_at_least_chars(trimmed, 2)) {
        hit = true;
      }
      // Suffix rule: a confirm word typed at the end.
      if (!hit && t.confirm_suffixes && has_at_least_chars(trimmed, 2)) {
        for (const auto& s : *t.confirm_suffixes) {
          if (ends_with_ascii_ci(after, s)) {
            hit = true;
            break;
          }
        }
      }
    } else {
      // Other scopes: the pattern ends the text and stands at its start or
      // after a space or a line feed.
      if (ends_with_bytes(lower, lp)) {
        const std::size_t start = typed.size() - lp.size();
        hit = start == 0 || typed[start - 1] == ' ' || typed[start - 1] == '\n';
      }
    }
    // Longest pattern first; of equal ones the earlier in the list.
    if (hit && (!winner || lp.size() > winner_len)) {
      winner = i;
      winner_len = lp.size();
    }
  }
  return winner;
}

TriggerMatch TriggerState::fire(std::size_t winner) const {
  const TriggerConfig& t = triggers_[winner];
  const std::string_view typed = typed_;
  const std::size_t plen = compiled_[winner].lower_pattern.size();
  // Non-following scopes end the text; following text has its last occurrence.
  const std::size_t pos = t.scope == TriggerScope::kFollowingText ? position(winner) : typed.size() - plen;

  TriggerMatch m;
  m.trigger = t;
  switch (t.scope) {
    case TriggerScope::kFollowingText: {
      std::string_view text = trim(typed.substr(pos + plen));
      if (t.instant_delimiters && !text.empty() && is_delimiter(last_char(text), *t.instant_delimiters)) {
        text = trim_end(text.substr(0, last_char_start(text)));
      }
      m.text = strip_confirm_suffix(text, t.confirm_suffixes);
      m.erase_count = following_erase_count(t, typed, pos);
      break;
    }
    case TriggerScope::kSentence:
      m.erase_count = utf8::char_count(t.pattern) + (typed.size() > t.pattern.size() ? 1 : 0);
      break;
    case TriggerScope::kSelection:
    case TriggerScope::kStandalone:
      m.erase_count = utf8::char_count(t.pattern);
      break;
  }
  m.context = context_before(t, typed, pos);
  m.pattern_erase_count = pattern_erase_count(typed, pos);
  return m;
}

std::optional<TriggerMatch> TriggerState::fire_double_space(char32_t ch) const {
  const bool translate = live_translate_.has_value();
  if (!translate && !double_space_action) return std::nullopt;
  if (ch != U' ' || pending_ || !std::string_view(typed_).ends_with("  ")) return std::nullopt;
  const std::string_view text = trim(typed_);
  if (!has_at_least_chars(text, 2) || text.starts_with('/')) return std::nullopt;

  TriggerMatch m;
  if (translate) {
    m.trigger.id = "live-translate";
    m.trigger.description = format_braces("Live translate to {}", {*live_translate_});
    m.trigger.action = TriggerAction::ai_translate(*live_translate_);
  } else {
    m.trigger.id = "double-space";
    m.trigger.description = format_braces("Double space: {}", {*double_space_action});
    m.trigger.action = TriggerAction::ai_mode(*double_space_action);
  }
  m.trigger.scope = TriggerScope::kFollowingText;
  m.trigger.enabled = true;
  m.text = std::string(text);
  m.erase_count = count_chars(typed_);
  m.pattern_erase_count = m.erase_count;
  return m;
}

void TriggerState::fill_pending(std::size_t i, std::size_t pos) {
  // Filled in place: while the same trigger stays pending, each key only
  // rewrites strings whose storage is already there.
  const TriggerConfig& t = triggers_[i];
  const std::string_view typed = typed_;
  if (!pending_) pending_.emplace();
  if (pending_source_ != i) {
    pending_->trigger = t;
    pending_source_ = i;
  }
  const std::string_view text = trim(typed.substr(pos + compiled_[i].lower_pattern.size()));
  if (!pending_->text) {
    // Room for the whole typed text: the text grows with every key.
    pending_->text.emplace();
    pending_->text->reserve(kTypedReserveBytes);
  }
  pending_->text->assign(text);
  if (t.action.kind == TriggerAction::Kind::kNaturalLanguage) {
    const std::string_view before = trim(typed.substr(0, pos));
    if (before.empty()) {
      pending_->context.reset();
    } else {
      if (!pending_->context) {
        pending_->context.emplace();
        pending_->context->reserve(kTypedReserveBytes);
      }
      pending_->context->assign(before);
    }
  } else {
    pending_->context.reset();
  }
  pending_->erase_count = following_erase_count(t, typed, pos);
  pending_->pattern_erase_count = pattern_erase_count(typed, pos);
}

void TriggerState::refresh_pending(Minimum minimum) {
  const std::string_view typed = typed_;
  std::optional<std::size_t> candidate;
  std::size_t candidate_pos = 0;
  for (std::size_t i = 0; i < compiled_.size(); ++i) {
    if (!compiled_[i].tracked) continue;
    const std::size_t pos = position(i);
    if (pos == kNoPosition) continue;
    const std::size_t plen = compiled_[i].lower_pattern.size();
    const std::string_view text = trim(typed.substr(pos + plen));
    const bool long_enough = minimum == Minimum::kBytes ? text.size() >= 2 : has_at_least_chars(text, 2);
    if (!long_enough) continue;
    if (!candidate || plen > compiled_[*candidate].lower_pattern.size()) {
      candidate = i;
      candidate_pos = pos;
    }
  }

  const bool had = pending_.has_value();
  if (candidate) {
    const bool same_id = had && pending_->trigger.id == triggers_[*candidate].id;
    fill_pending(*candidate, candidate_pos);
    if (!same_id) dirty = true;
  } else {
    pending_.reset();
    pending_source_ = kNoSource;
    if (had) dirty = true;
  }
}

TriggerState new_trigger_state(TriggerList triggers, Instant now) { return TriggerState(std::move(triggers), now); }

std::optional<TriggerMatch> trigger_push_char(TriggerState& s, char32_t ch, Instant now) {
  if (ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) ch = kReplacement;
  append_char(s.typed_, s.typed_lower_, ch);
  s.typed_at_.resize(s.typed_.size(), now);
  s.last_key_ = now;
  s.dirty = false;

  std::size_t cut = 0;
  if (s.typed_.size() > kTypedCapBytes) {
    cut = s.typed_.size() - kTypedCapBytes;
    while (cut < s.typed_.size() && is_continuation(s.typed_[cut])) ++cut;
    s.typed_.erase(0, cut);
    s.typed_lower_.erase(0, cut);
    s.typed_at_.erase(s.typed_at_.begin(), s.typed_at_.begin() + static_cast<std::ptrdiff_t>(cut));
  }
  s.positions_after_push(cut);

  if (const auto winner = s.find_winner(ch)) {
    s.pending_.reset();
    s.pending_source_ = TriggerState::kNoSource;
    TriggerMatch m = s.fire(*winner);
    s.clear_buffers();
    s.dirty = true;
    return m;
  }
  if (auto m = s.fire_double_space(ch)) {
    s.clear_buffers();
    s.dirty = true;
    return m;
  }
  s.refresh_pending(TriggerState::Minimum::kBytes);
  return std::nullopt;
}

void trigger_on_backspace(TriggerState& s, Instant now) {
  if (!s.typed_.empty()) {
    const std::size_t start = last_char_start(s.typed_);
    s.typed_.erase(start);
    s.typed_lower_.erase(start);
    s.typed_at_.resize(start);
  }
  s.last_key_ = now;
  s.positions_after_backspace();
  s.refresh_pending(TriggerState::Minimum::kChars);
}

std::optional<TriggerMatch> trigger_on_enter(TriggerState& s) {
  if (!s.pending_) {
    s.clear_buffers();
    return std::nullopt;
  }
  const TriggerConfig& t = s.pending_->trigger;
  const bool fires = (t.instant_delimiters && t.instant_delimiters->find('\n') != std::string::npos) ||
                     (t.action.kind == TriggerAction::Kind::kNaturalLanguage && !s.space_twice);
  std::optional<TriggerMatch> out;
  if (fires) {
    out = std::move(s.pending_);
    out->text = strip_confirm_suffix(out->text.value_or(std::string()), out->trigger.confirm_suffixes);
    out->by_enter = true;
  }
  s.pending_.reset();
  s.pending_source_ = TriggerState::kNoSource;
  s.clear_buffers();
  s.dirty = true;
  return out;
}

void trigger_forget_typed_until(TriggerState& s, Instant until) {
  std::size_t keep = 0;
  while (keep < s.typed_.size() && s.typed_at_[s.typed_.size() - keep - 1] > until) ++keep;
  if (keep == 0) {
    reset_trigger_buffer(s);
    return;
  }
  if (keep == s.typed_.size()) return;
  const std::size_t cut = s.typed_.size() - keep;
  s.typed_.erase(0, cut);
  s.typed_lower_.erase(0, cut);
  s.typed_at_.erase(s.typed_at_.begin(), s.typed_at_.begin() + static_cast<std::ptrdiff_t>(cut));
  s.recompute_positions();
  s.refresh_pending(TriggerState::Minimum::kBytes);
}

void reset_trigger_buffer(TriggerState& s) {
  s.clear_buffers();
  if (s.pending_) {
    s.dirty = true;
    s.pending_.reset();
    s.pending_source_ = TriggerState::kNoSource;
  }
}

void set_triggers(TriggerState& s, TriggerList triggers) {
  s.triggers_ = std::move(triggers);
  // The pending match keeps its own copy of its trigger.
  s.pending_source_ = TriggerState::kNoSource;
  s.compile();
  s.recompute_positions();
}

void set_live_translate_language(TriggerState& s, std::optional<std::string> language) {
  if (language && trim(*language).empty()) language.reset();
  s.live_translate_ = std::move(language);
  reset_trigger_buffer(s);
}

void set_double_space_action(TriggerState& s, std::optional<std::string> action) {
  if (action && trim(*action).empty()) action.reset();
  s.double_space_action = std::move(action);
}

std::optional<std::string> trigger_hint_text(const TriggerState& s) {
  const auto& p = s.pending();
  if (!p) return std::nullopt;
  if (p->trigger.action.kind == TriggerAction::Kind::kNaturalLanguage) {
    return std::string(s.space_twice ? kHintPressSpaceTwice : kHintRunsOnPause);
  }
  return p->trigger.description;
}

std::string strip_confirm_suffix(std::string_view text, const std::optional<std::vector<std::string>>& suffixes) {
  std::string_view t = trim(text);
  if (suffixes) {
    for (const auto& suffix : *suffixes) {
      if (ends_with_ascii_ci(t, suffix)) {
        // Not bounded by a word: "go" shortens "mango" to "man".
        t = trim_end(t.substr(0, t.size() - suffix.size()));
        break;
      }
    }
  }
  return std::string(t);
}

std::optional<TriggerMatch> trigger_take_timed_out(TriggerState& s, Instant now) {
  if (!s.pending_) return std::nullopt;
  if (s.pending_->trigger.action.kind == TriggerAction::Kind::kNaturalLanguage && s.space_twice) return std::nullopt;
  if (now - s.last_key_ < kPendingFiresAfterPause) return std::nullopt;
  std::optional<TriggerMatch> out = std::move(s.pending_);
  s.pending_.reset();
  s.pending_source_ = TriggerState::kNoSource;
  s.clear_buffers();
  s.dirty = true;
  return out;
}

std::optional<TriggerHint> take_trigger_hint(TriggerState& s) {
  if (!s.dirty) return std::nullopt;
  s.dirty = false;
  if (!s.pending()) return TriggerHint::clear();
  return TriggerHint::shown(s.pending()->trigger.pattern, trigger_hint_text(s).value_or(std::string()));
}

bool trigger_positions_consistent(const TriggerState& s) {
  for (std::size_t i = 0; i < s.compiled_.size(); ++i) {
    if (!s.compiled_[i].tracked) continue;
    // A fresh search of the whole text from the end.
    const auto fresh = last_occurrence(s.typed_lower_, s.compiled_[i].lower_pattern);
    if (s.position(i) != fresh.value_or(TriggerState::kNoPosition)) return false;
  }
  return true;
}

}  // namespace twk::triggers::reference
