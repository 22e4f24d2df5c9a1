// The trigger engine: the text typed most recently in any application, the
// recognition of trigger patterns at its end, and the pending match of a
// trigger that takes the text typed after its pattern.
//
// Pure logic on one TriggerState: no input or output, no thread, no lock.
// Every operation runs with the state's mutex held by its caller (the input
// listener's hook thread, the time-out poller, the trigger commands), and
// typing a character runs on the keyboard hook for every key of the desktop:
// in the steady state it neither allocates nor scans the whole buffer, and
// its cost does not grow with the number of triggers. The patterns are
// matched by an automaton (CompiledTriggers) built from the list once, which
// a caller can build before it takes the mutex (prepare_triggers).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/window_handle.h"
#include "triggers/pattern_automaton.h"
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
  // Fired by Enter: when the field took the Enter as a line break, the run
  // erases that too (neither count holds it).
  bool by_enter = false;
  // The window in front when the consumer took the match, where its keys
  // went: a run that starts with another window in front is dropped (none
  // known: it runs wherever).
  platform::WindowHandle typed_in = platform::kNoWindow;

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

class TriggerState;
bool trigger_positions_consistent(const TriggerState& state);

// A trigger list made ready for matching: the triggers that can match
// grouped by their lower-cased pattern, and the automaton over the patterns.
// Immutable once built; states share it.
class CompiledTriggers {
 public:
  static constexpr std::uint32_t kNone = static_cast<std::uint32_t>(-1);

  explicit CompiledTriggers(TriggerList triggers);

  const TriggerList& triggers() const { return triggers_; }
  std::size_t memory_bytes() const;

 private:
  friend class TriggerState;
  friend bool trigger_positions_consistent(const TriggerState&);

  // The enabled triggers whose lower-cased pattern is one text (non-empty,
  // and no longer than the typed text can be).
  struct Group {
    std::string pattern;                  // lower-cased
    std::uint32_t first_tracked = kNone;  // the earliest FollowingText trigger
    std::uint32_t first_plain = kNone;    // the earliest trigger of another scope
    // Its FollowingText triggers with delimiters or confirm words, in list
    // order: the only ones a key can fire other than by a double space.
    std::uint32_t rules_begin = 0, rules_end = 0;
  };

  TriggerList triggers_;
  std::vector<Group> groups_;  // numbered as the automaton's patterns
  std::vector<std::uint32_t> rule_members_;
  std::vector<std::uint32_t> group_of_;  // per trigger; kNone when disabled, empty or too long
  std::uint32_t tracked_groups_ = 0;
  // The earliest enabled trigger with an empty pattern and another scope
  // than FollowingText (one with FollowingText never fires nor waits).
  std::uint32_t empty_plain_ = kNone;
  PatternAutomaton automaton_;
};

// Builds the matching form of a list; may run without any lock.
std::shared_ptr<const CompiledTriggers> prepare_triggers(TriggerList triggers);

class TriggerState {
 public:
  TriggerState(TriggerList triggers, Instant now);
  TriggerState(std::shared_ptr<const CompiledTriggers> compiled, Instant now);

  // The text typed since the last clearing, and its ASCII-lower-cased form
  // (same bytes, same character boundaries).
  std::string_view typed() const { return typed_; }
  std::string_view typed_lower() const { return typed_lower_; }
  const TriggerList& triggers() const { return compiled_->triggers(); }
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
  friend void set_triggers(TriggerState&, std::shared_ptr<const CompiledTriggers>);
  friend void set_live_translate_language(TriggerState&, std::optional<std::string>);
  friend std::optional<TriggerMatch> trigger_take_timed_out(TriggerState&, Instant);
  friend bool trigger_positions_consistent(const TriggerState&);

  static constexpr std::size_t kNoSource = static_cast<std::size_t>(-1);
  static constexpr std::size_t kNoPosition = static_cast<std::size_t>(-1);
  static constexpr std::int64_t kNoOffset = -1;
  // Automaton states after each byte of the text, by the byte's offset in
  // everything typed since the last clearing (the text never holds more
  // than kTypedCapBytes + 3 bytes).
  static constexpr std::size_t kRingSize = 512;

  using Group = CompiledTriggers::Group;
  const Group& group(std::uint32_t g) const { return compiled_->groups_[g]; }
  const TriggerConfig& trigger(std::size_t i) const { return compiled_->triggers_[i]; }

  void install(std::shared_ptr<const CompiledTriggers> compiled);
  void clear_buffers();
  // Runs the automaton over the whole text: its state, and the last
  // occurrence of every pattern with a FollowingText trigger.
  void rescan();
  // Start of the last occurrence of group g's pattern in the text, or kNoPosition.
  std::size_t group_position(std::uint32_t g) const {
    return group_offset_[g] == kNoOffset ? kNoPosition : static_cast<std::size_t>(group_offset_[g] - base_);
  }
  void set_group_offset(std::uint32_t g, std::int64_t offset);
  // After `added` bytes were appended and `cut` dropped at the front.
  void positions_after_push(std::size_t added, std::size_t cut);
  // After the last character was removed.
  void positions_after_backspace();
  // Drops the first `cut` bytes of the text (a character boundary).
  void forget_front(std::size_t cut);
  // Forgets the pattern occurrences that started before the text's front.
  void drop_groups_before_base();
  // The trigger of group g that the key `ch` fires, if any.
  std::optional<std::size_t> tracked_hit(std::uint32_t g, char32_t ch, bool ends_with_two_spaces) const;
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
  std::shared_ptr<const CompiledTriggers> compiled_;
  // Offset (since the last clearing) of each group's last occurrence, and
  // the groups that have one: the only ones a key has to look at.
  std::vector<std::int64_t> group_offset_;
  std::vector<std::uint32_t> live_groups_;
  std::int64_t base_ = 0;  // offset of typed_[0]
  PatternAutomaton::State at_ = PatternAutomaton::kRoot;
  std::array<PatternAutomaton::State, kRingSize> ring_{};
  // When the key that typed each byte came, indexed as ring_.
  std::array<Instant, kRingSize> typed_at_{};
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
// For a switch to another application at `until`: what was typed up to then
// goes (and the pending match, unless its pattern came after), as with
// reset_trigger_buffer; the keys that came after it, typed into the new
// application before the switch was seen, stay.
void trigger_forget_typed_until(TriggerState& state, Instant until);
// Replaces the list; the text and the pending match stay as they are.
void set_triggers(TriggerState& state, TriggerList triggers);
// The same with a list prepared before the caller took the state's mutex:
// under it only the pattern positions of the current text are worked out.
void set_triggers(TriggerState& state, std::shared_ptr<const CompiledTriggers> compiled);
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
