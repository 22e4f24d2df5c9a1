#include "triggers/trigger_engine.h"

#include <cstring>
#include <unordered_map>

#include "base/strings.h"
#include "base/utf8.h"

namespace twk::triggers {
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

// --- the compiled list ---

CompiledTriggers::CompiledTriggers(TriggerList triggers) : triggers_(std::move(triggers)) {
  group_of_.assign(triggers_.size(), kNone);
  std::unordered_map<std::string, std::uint32_t> by_pattern;
  std::vector<std::vector<std::uint32_t>> rules;
  for (std::uint32_t i = 0; i < triggers_.size(); ++i) {
    const TriggerConfig& t = triggers_[i];
    if (!t.enabled) continue;
    const bool tracked = t.scope == TriggerScope::kFollowingText;
    std::string lower = ascii_lower(t.pattern);
    if (lower.empty()) {
      if (!tracked && empty_plain_ == kNone) empty_plain_ = i;
      continue;
    }
    // Longer than the typed text can ever be: it never occurs.
    if (lower.size() > kTypedCapBytes) continue;
    const auto [it, added] = by_pattern.try_emplace(lower, static_cast<std::uint32_t>(groups_.size()));
    if (added) {
      groups_.push_back(Group{std::move(lower)});
      rules.emplace_back();
    }
    const std::uint32_t g = it->second;
    group_of_[i] = g;
    Group& group = groups_[g];
    if (tracked) {
      if (group.first_tracked == kNone) {
        group.first_tracked = i;
        ++tracked_groups_;
      }
      if (t.instant_delimiters || t.confirm_suffixes) rules[g].push_back(i);
    } else if (group.first_plain == kNone) {
      group.first_plain = i;
    }
  }
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    groups_[g].rules_begin = static_cast<std::uint32_t>(rule_members_.size());
    rule_members_.insert(rule_members_.end(), rules[g].begin(), rules[g].end());
    groups_[g].rules_end = static_cast<std::uint32_t>(rule_members_.size());
  }
  std::vector<std::string_view> patterns;
  patterns.reserve(groups_.size());
  for (const Group& g : groups_) patterns.push_back(g.pattern);
  automaton_ = PatternAutomaton(patterns);
}

std::size_t CompiledTriggers::memory_bytes() const {
  std::size_t n = automaton_.memory_bytes() + groups_.capacity() * sizeof(Group) +
                  (rule_members_.capacity() + group_of_.capacity()) * sizeof(std::uint32_t);
  for (const Group& g : groups_) n += g.pattern.capacity() > 15 ? g.pattern.capacity() + 1 : 0;
  return n;
}

std::shared_ptr<const CompiledTriggers> prepare_triggers(TriggerList triggers) {
  return std::make_shared<const CompiledTriggers>(std::move(triggers));
}

// --- the state ---

TriggerState::TriggerState(TriggerList triggers, Instant now)
    : TriggerState(prepare_triggers(std::move(triggers)), now) {}

TriggerState::TriggerState(std::shared_ptr<const CompiledTriggers> compiled, Instant now) : last_key_(now) {
  typed_.reserve(kTypedReserveBytes);
  typed_lower_.reserve(kTypedReserveBytes);
  install(std::move(compiled));
}

void TriggerState::install(std::shared_ptr<const CompiledTriggers> compiled) {
  // No list at all matches like an empty one.
  compiled_ = compiled ? std::move(compiled) : prepare_triggers({});
  group_offset_.assign(compiled_->groups_.size(), kNoOffset);
  live_groups_.clear();
  // Room for every group that can be live: a key never allocates here.
  live_groups_.reserve(compiled_->tracked_groups_);
  rescan();
}

void TriggerState::clear_buffers() {
  typed_.clear();
  typed_lower_.clear();
  for (const std::uint32_t g : live_groups_) group_offset_[g] = kNoOffset;
  live_groups_.clear();
  base_ = 0;
  at_ = PatternAutomaton::kRoot;
}

void TriggerState::set_group_offset(std::uint32_t g, std::int64_t offset) {
  if (group_offset_[g] == kNoOffset) live_groups_.push_back(g);
  group_offset_[g] = offset;
}

void TriggerState::rescan() {
  for (const std::uint32_t g : live_groups_) group_offset_[g] = kNoOffset;
  live_groups_.clear();
  const PatternAutomaton& a = compiled_->automaton_;
  PatternAutomaton::State st = PatternAutomaton::kRoot;
  const std::string_view lower = typed_lower_;
  for (std::size_t k = 0; k < lower.size(); ++k) {
    st = a.step(st, static_cast<unsigned char>(lower[k]));
    const std::int64_t end = base_ + static_cast<std::int64_t>(k) + 1;
    ring_[static_cast<std::size_t>(end - 1) % kRingSize] = st;
    // Occurrences ending further on come later: the last one stays.
    a.for_each_match(st, [&](std::uint32_t g) {
      if (group(g).first_tracked != CompiledTriggers::kNone) {
        set_group_offset(g, end - static_cast<std::int64_t>(group(g).pattern.size()));
      }
    });
  }
  at_ = st;
}

void TriggerState::positions_after_push(std::size_t added, std::size_t cut) {
  // The last occurrence either ends at the new end of the text, or is the
  // one known before (gone with the cut if it started there: an earlier
  // occurrence would start even further in front). Offsets count from the
  // last clearing, so a cut moves none of them.
  base_ += static_cast<std::int64_t>(cut);
  const PatternAutomaton& a = compiled_->automaton_;
  const std::string_view lower = typed_lower_;
  const std::size_t size = lower.size();
  PatternAutomaton::State st = at_;
  for (std::size_t k = size - added; k < size; ++k) {
    st = a.step(st, static_cast<unsigned char>(lower[k]));
    ring_[static_cast<std::size_t>(base_ + static_cast<std::int64_t>(k)) % kRingSize] = st;
  }
  at_ = a.clamp(st, size);
  const std::int64_t end = base_ + static_cast<std::int64_t>(size);
  a.for_each_match(at_, [&](std::uint32_t g) {
    if (group(g).first_tracked != CompiledTriggers::kNone) {
      set_group_offset(g, end - static_cast<std::int64_t>(group(g).pattern.size()));
    }
  });
  if (cut != 0) drop_groups_before_base();
}

void TriggerState::drop_groups_before_base() {
  for (std::size_t k = 0; k < live_groups_.size();) {
    const std::uint32_t g = live_groups_[k];
    if (group_offset_[g] >= base_) {
      ++k;
      continue;
    }
    group_offset_[g] = kNoOffset;
    live_groups_[k] = live_groups_.back();
    live_groups_.pop_back();
  }
}

void TriggerState::forget_front(std::size_t cut) {
  typed_.erase(0, cut);
  typed_lower_.erase(0, cut);
  base_ += static_cast<std::int64_t>(cut);
  // The longest pattern start that ends the text, now no longer than it.
  at_ = compiled_->automaton_.clamp(at_, typed_.size());
  drop_groups_before_base();
}

void TriggerState::positions_after_backspace() {
  const std::string_view lower = typed_lower_;
  const std::size_t size = lower.size();
  // The state after the new last byte, as it was when that byte came,
  // shortened to the text that is left in front of it.
  at_ = size == 0 ? PatternAutomaton::kRoot
                  : compiled_->automaton_.clamp(
                        ring_[static_cast<std::size_t>(base_ + static_cast<std::int64_t>(size) - 1) % kRingSize], size);
  // A shorter text holds no new occurrence; only an occurrence that lost its
  // last character must be searched again.
  for (std::size_t k = 0; k < live_groups_.size();) {
    const std::uint32_t g = live_groups_[k];
    const std::string& pattern = group(g).pattern;
    if (group_position(g) + pattern.size() <= size) {
      ++k;
      continue;
    }
    if (const auto p = last_occurrence(lower, pattern)) {
      group_offset_[g] = base_ + static_cast<std::int64_t>(*p);
      ++k;
      continue;
    }
    group_offset_[g] = kNoOffset;
    live_groups_[k] = live_groups_.back();
    live_groups_.pop_back();
  }
}

std::optional<std::size_t> TriggerState::tracked_hit(std::uint32_t g, char32_t ch, bool ends_with_two_spaces) const {
  const Group& grp = group(g);
  const std::string_view typed = typed_;
  const std::string_view after = typed.substr(group_position(g) + grp.pattern.size());
  const std::string_view trimmed = trim(after);
  const bool two_chars = has_at_least_chars(trimmed, 2);
  // Double-space rule: the same for every trigger of the group, so the
  // earliest one takes it.
  if (space_twice && after.size() >= 2 && ends_with_two_spaces && two_chars) return grp.first_tracked;
  const auto& members = compiled_->rule_members_;
  for (std::uint32_t k = grp.rules_begin; k < grp.rules_end; ++k) {
    const TriggerConfig& t = trigger(members[k]);
    // Delimiter rule: a delimiter typed after some text confirms at once.
    if (t.instant_delimiters && !trimmed.empty() && has_at_least_chars(after, 2) &&
        is_delimiter(ch, *t.instant_delimiters)) {
      return members[k];
    }
    // Suffix rule: a confirm word typed at the end.
    if (t.confirm_suffixes && two_chars) {
      for (const auto& s : *t.confirm_suffixes) {
        if (ends_with_ascii_ci(after, s)) return members[k];
      }
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> TriggerState::find_winner(char32_t ch) const {
  const std::string_view typed = typed_;
  std::optional<std::size_t> winner;
  std::size_t winner_len = 0;
  // Longest pattern first; of equal ones the earlier in the list.
  auto consider = [&](std::size_t i, std::size_t len) {
    if (!winner || len > winner_len || (len == winner_len && i < *winner)) {
      winner = i;
      winner_len = len;
    }
  };
  // Other scopes: the pattern ends the text and stands at its start or
  // after a space or a line feed.
  auto at_word_start = [&](std::size_t start) {
    return start == 0 || typed[start - 1] == ' ' || typed[start - 1] == '\n';
  };
  compiled_->automaton_.for_each_match(at_, [&](std::uint32_t g) {
    const Group& grp = group(g);
    if (grp.first_plain != CompiledTriggers::kNone && at_word_start(typed.size() - grp.pattern.size())) {
      consider(grp.first_plain, grp.pattern.size());
    }
  });
  if (compiled_->empty_plain_ != CompiledTriggers::kNone && at_word_start(typed.size())) {
    consider(compiled_->empty_plain_, 0);
  }
  // Following text: the patterns typed before, with what follows them.
  const bool ends_with_two_spaces = typed.ends_with("  ");
  for (const std::uint32_t g : live_groups_) {
    if (const auto i = tracked_hit(g, ch, ends_with_two_spaces)) consider(*i, group(g).pattern.size());
  }
  return winner;
}

TriggerMatch TriggerState::fire(std::size_t winner) const {
  const TriggerConfig& t = trigger(winner);
  const std::string_view typed = typed_;
  const std::size_t plen = t.pattern.size();
  // Non-following scopes end the text; following text has its last occurrence.
  const std::size_t pos =
      t.scope == TriggerScope::kFollowingText ? group_position(compiled_->group_of_[winner]) : typed.size() - plen;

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
  const TriggerConfig& t = trigger(i);
  const std::string_view typed = typed_;
  if (!pending_) pending_.emplace();
  if (pending_source_ != i) {
    pending_->trigger = t;
    pending_source_ = i;
  }
  const std::string_view text = trim(typed.substr(pos + t.pattern.size()));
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
  std::size_t candidate_len = 0;
  for (const std::uint32_t g : live_groups_) {
    const Group& grp = group(g);
    const std::size_t pos = group_position(g);
    const std::size_t plen = grp.pattern.size();
    const std::string_view text = trim(typed.substr(pos + plen));
    const bool long_enough = minimum == Minimum::kBytes ? text.size() >= 2 : has_at_least_chars(text, 2);
    if (!long_enough) continue;
    // Longest pattern first; of equal ones the earlier in the list.
    if (!candidate || plen > candidate_len || (plen == candidate_len && grp.first_tracked < *candidate)) {
      candidate = grp.first_tracked;
      candidate_pos = pos;
      candidate_len = plen;
    }
  }

  const bool had = pending_.has_value();
  if (candidate) {
    const bool same_id = had && pending_->trigger.id == trigger(*candidate).id;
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
  const std::size_t before = s.typed_.size();
  append_char(s.typed_, s.typed_lower_, ch);
  const std::size_t added = s.typed_.size() - before;
  for (std::size_t k = before; k < s.typed_.size(); ++k) {
    s.typed_at_[static_cast<std::size_t>(s.base_ + static_cast<std::int64_t>(k)) % TriggerState::kRingSize] = now;
  }
  s.last_key_ = now;
  s.dirty = false;

  std::size_t cut = 0;
  if (s.typed_.size() > kTypedCapBytes) {
    cut = s.typed_.size() - kTypedCapBytes;
    while (cut < s.typed_.size() && is_continuation(s.typed_[cut])) ++cut;
    s.typed_.erase(0, cut);
    s.typed_lower_.erase(0, cut);
  }
  s.positions_after_push(added, cut);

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

void reset_trigger_buffer(TriggerState& s) {
  s.clear_buffers();
  if (s.pending_) {
    s.dirty = true;
    s.pending_.reset();
    s.pending_source_ = TriggerState::kNoSource;
  }
}

void trigger_forget_typed_until(TriggerState& s, Instant until) {
  // The text is in the order it was typed (a backspace takes from its end):
  // the keys after `until` are its end. The ring holds every byte's key.
  const std::size_t size = s.typed_.size();
  std::size_t keep = 0;
  while (keep < size && s.typed_at_[static_cast<std::size_t>(s.base_ + static_cast<std::int64_t>(size - keep - 1)) %
                                    TriggerState::kRingSize] > until) {
    ++keep;
  }
  if (keep == 0) {
    reset_trigger_buffer(s);
    return;
  }
  if (keep == size) return;
  s.forget_front(size - keep);
  s.refresh_pending(TriggerState::Minimum::kBytes);
}

void set_triggers(TriggerState& s, TriggerList triggers) { set_triggers(s, prepare_triggers(std::move(triggers))); }

void set_triggers(TriggerState& s, std::shared_ptr<const CompiledTriggers> compiled) {
  // The pending match keeps its own copy of its trigger.
  s.pending_source_ = TriggerState::kNoSource;
  s.install(std::move(compiled));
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
  const CompiledTriggers& c = *s.compiled_;
  for (std::size_t i = 0; i < c.triggers_.size(); ++i) {
    const TriggerConfig& t = c.triggers_[i];
    if (!t.enabled || t.scope != TriggerScope::kFollowingText) continue;
    // A fresh search of the whole text from the end.
    const std::string lower = ascii_lower(t.pattern);
    const auto fresh = last_occurrence(s.typed_lower_, lower);
    const std::uint32_t g = c.group_of_[i];
    const std::size_t kept = lower.empty()                  ? s.typed_lower_.size()
                             : g == CompiledTriggers::kNone ? TriggerState::kNoPosition
                                                            : s.group_position(g);
    if (kept != fresh.value_or(TriggerState::kNoPosition)) return false;
  }
  // The live list holds exactly the groups with a position, once each.
  std::vector<bool> listed(s.group_offset_.size(), false);
  for (const std::uint32_t g : s.live_groups_) {
    if (listed[g] || s.group_offset_[g] == TriggerState::kNoOffset) return false;
    listed[g] = true;
  }
  for (std::size_t g = 0; g < listed.size(); ++g) {
    if (!listed[g] && s.group_offset_[g] != TriggerState::kNoOffset) return false;
  }
  // The automaton's state equals a run over the whole text.
  PatternAutomaton::State st = PatternAutomaton::kRoot;
  for (const char ch : s.typed_lower_) st = c.automaton_.step(st, static_cast<unsigned char>(ch));
  return st == s.at_;
}

}  // namespace twk::triggers
