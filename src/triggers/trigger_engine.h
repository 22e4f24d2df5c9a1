// The trigger engine: the text typed most recently in any application, the
// recognition of trigger patterns at its end, and the pending match of a
// trigger that takes the text typed after its pattern.
//
// Pure logic on one TriggerState: no input or output, no thread, no lock.
// Every operation runs with the state's mutex held by its caller (the input
// listener's hook thread, the time-out poller, the trigger commands), and
// typing a character runs on the keyboard hook for every key of the desktop:
// in the steady state it neither allocates nor scans the whole buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "triggers/trigger_config.h"

namespace twk::triggers {

using platform::Instant;

// The typed text is cut to its last 300 bytes (at a character boundary).
inline constexpr std::size_t kTypedCapBytes = 300;
inline constexpr std::size_t kTypedReserveBytes = 350;
// A pending match fires after this pause in typing (the time-out poller).
inline constexpr platform::Millis kPendingFiresAfterPause{2500};

// A fired trigger, and the form of the pending match.
struct TriggerMatch {
  TriggerConfig trigger;
  // Following text: what was typed after the pattern (cleaned). The
  // double-space actions: all typed text, trimmed. Absent otherwise.
  std::optional<std::string> text;
  // Natural-language triggers only: what was typed before the pattern, trimmed.
  std::optional<std::string> context;
  // Typed characters the pipeline erases with Backspace.
  std::size_t erase_count = 0;
  // Characters from the pattern to the end, plus the space before it.
  std::size_t pattern_erase_count = 0;

  bool operator==(const TriggerMatch&) const = default;
};

// Tells the trigger indicator to show the hint of a pending trigger, or to
// clear it.
struct TriggerHint {
  bool show = false;
  std::string pattern;
  std::string text;

  static TriggerHint clear() { return {}; }
  static TriggerHint shown(std::string pattern, std::string text) {
    return {true, std::move(pattern), std::move(text)};
  }
  bool operator==(const TriggerHint&) const = default;
};

// Hint texts of a pending natural-language trigger.
inline constexpr std::string_view kHintPressSpaceTwice = "Press space twice to confirm";
inline constexpr std::string_view kHintRunsOnPause = "Runs when you pause typing";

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

}  // namespace twk::triggers
