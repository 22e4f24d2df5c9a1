// The trigger engine as it matched before the pattern automaton: every key
// visits every trigger. Kept only for the tests, which run random key streams
// through it and through the engine and compare every result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "triggers/trigger_engine.h"

namespace twk::triggers::reference {

using twk::triggers::Instant;
using twk::triggers::kHintPressSpaceTwice;
using twk::triggers::kHintRunsOnPause;
using twk::triggers::kPendingFiresAfterPause;
using twk::triggers::kTypedCapBytes;
using twk::triggers::kTypedReserveBytes;
using twk::triggers::TriggerHint;
using twk::triggers::TriggerMatch;

class TriggerState {
 public:
  TriggerState(TriggerList triggers, Instant now);

  // The text typed since the last clearing, and its ASCII-lower-cased form
  // (same bytes, same character boundaries).
  std::string_view typed() const { return typed_; }
  std::string_view typed_lower() const { return typed_lower_; }
  const TriggerList& triggers() const { return triggers_; }
  const std::optional<TriggerMatch>& pending() const { return pending_; }
  const std::optional<std::string>& live_translate() const { return live_translate_; }
  Instant last_key() const { return last_key_; }

  // The pending match changed since the last hint was sent.
  bool dirty = false;
  // A double space confirms any following-text match, and natural-language
  // matches wait for it instead of firing on Enter or a pause.
  bool space_twice = true;
  // The action id run by a double space; none means off.
  std::optional<std::string> double_space_action;

 private:
  friend std::optional<TriggerMatch> trigger_push_char(TriggerState&, char32_t, Instant);
  friend void trigger_on_backspace(TriggerState&, Instant);
  friend std::optional<TriggerMatch> trigger_on_enter(TriggerState&);
  friend void reset_trigger_buffer(TriggerState&);
  friend void trigger_forget_typed_until(TriggerState&, Instant);
  friend void set_triggers(TriggerState&, TriggerList);
  friend void set_live_translate_language(TriggerState&, std::optional<std::string>);
  friend std::optional<TriggerMatch> trigger_take_timed_out(TriggerState&, Instant);
  friend bool trigger_positions_consistent(const TriggerState&);

  static constexpr std::int32_t kNone = -1;
  static constexpr std::size_t kNoSource = static_cast<std::size_t>(-1);

  // What matching needs of each trigger, worked out once per list.
  // Kept apart from the records so that the loop over the list on every
  // key touches a few bytes per trigger.
  struct Compiled {
    std::string lower_pattern;
    bool enabled = false;
    bool tracked = false;  // enabled and FollowingText: its last occurrence is kept
  };
  static constexpr std::size_t kNoPosition = static_cast<std::size_t>(-1);

  void compile();
  void clear_buffers();
  void recompute_positions();
  // Last occurrence of trigger i's pattern in typed_lower_, or kNoPosition.
  std::size_t position(std::size_t i) const {
    // An empty pattern occurs at the very end.
    if (compiled_[i].lower_pattern.empty()) return typed_lower_.size();
    return last_pos_[i] == kNone ? kNoPosition : static_cast<std::size_t>(last_pos_[i]);
  }
  // After a character was appended and `cut` bytes dropped at the front.
  void positions_after_push(std::size_t cut);
  // After the last character was removed.
  void positions_after_backspace();
  std::optional<std::size_t> find_winner(char32_t ch) const;
  TriggerMatch fire(std::size_t winner) const;
  std::optional<TriggerMatch> fire_double_space(char32_t ch) const;
  enum class Minimum { kBytes, kChars };
  void refresh_pending(Minimum minimum);
  void fill_pending(std::size_t i, std::size_t pos);

  std::optional<TriggerMatch> pending_;
  std::size_t pending_source_ = kNoSource;  // index of the trigger the pending match copies
  std::string typed_;
  std::string typed_lower_;
  std::vector<Instant> typed_at_;  // each byte's key
  TriggerList triggers_;
  std::vector<Compiled> compiled_;
  std::vector<std::int32_t> last_pos_;
  std::optional<std::string> live_translate_;
  Instant last_key_;
};

TriggerState new_trigger_state(TriggerList triggers, Instant now);

// A typed character (U+FFFD stands in for a value that is no character).
// Answers the fired match, if any.
std::optional<TriggerMatch> trigger_push_char(TriggerState& state, char32_t ch, Instant now);
void trigger_on_backspace(TriggerState& state, Instant now);
std::optional<TriggerMatch> trigger_on_enter(TriggerState& state);
// For keys and clicks that move the caret: empties the text, drops the
// pending match.
void reset_trigger_buffer(TriggerState& state);
// For a switch to another application at `until`: only the keys after it stay.
void trigger_forget_typed_until(TriggerState& state, Instant until);
// Replaces the list; the text and the pending match stay as they are.
void set_triggers(TriggerState& state, TriggerList triggers);
// A language that trims to nothing switches live translation off.
void set_live_translate_language(TriggerState& state, std::optional<std::string> language);
// The settings command's write: an id that trims to nothing is stored as
// none, any other unchanged. The text and the pending match stay.
void set_double_space_action(TriggerState& state, std::optional<std::string> action);
std::optional<std::string> trigger_hint_text(const TriggerState& state);
std::string strip_confirm_suffix(std::string_view text, const std::optional<std::vector<std::string>>& suffixes);

// The time-out poller's check: the pending match, taken out unchanged, when
// it may fire by a pause (not a natural-language match that waits for a
// double space) and the last key lies kPendingFiresAfterPause or more back.
// Empties the text and sets `dirty`; no hint is due for it.
std::optional<TriggerMatch> trigger_take_timed_out(TriggerState& state, Instant now);

// The hint to send after an operation, when `dirty` is set (which it
// clears): show the pending trigger's pattern and hint text, or clear.
std::optional<TriggerHint> take_trigger_hint(TriggerState& state);

// Tests and fuzzing: the kept pattern positions equal a fresh search.
bool trigger_positions_consistent(const TriggerState& state);

}  // namespace twk::triggers::reference
