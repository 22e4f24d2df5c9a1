#include "capture/undo_stack.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "base/utf8.h"
#include "capture/caret_text.h"
#include "capture/focused_control.h"
#include "capture/input_focus.h"
#include "capture/input_lock.h"
#include "core/commands/command_table.h"
#include "core/commands/core_commands.h"
#include "core/log.h"
#include "platform/keys.h"

namespace twk::capture {
namespace {

using Key = platform::InputSimulator::Key;
using Modifier = platform::InputSimulator::Modifier;
namespace vk = platform::vk;

constexpr std::string_view kUsageSurface = "undo";
constexpr std::string_view kUsageMode = "undo";

// Ctrl down, V clicked (as the character, mapped to the layout's key),
// Ctrl up, with the pauses between. Failures of single events are ignored:
// the text is on the clipboard for the user either way.
void paste_with_ctrl_v(const CaptureServices& s, platform::InputSimulator& keys) {
  (void)keys.press(Key{Modifier::kControl});
  s.clock.sleep_for(kUndoKeyPause);
  (void)keys.click(Key{U'v'});
  s.clock.sleep_for(kUndoKeyPause);
  (void)keys.release(Key{Modifier::kControl});
}

// Caret stops in `text`: one per code point, a CR LF pair counting once (what
// one Left press steps over in an edit field).
std::size_t caret_stops(std::u16string_view text) {
  std::size_t stops = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool pair_high =
        text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
    if (pair_high || (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')) ++i;
    ++stops;
  }
  return stops;
}

// Whether `text` ends with `tail`, line breaks compared in any form.
bool ends_with_text(std::u16string_view text, std::string_view tail) {
  const std::string t = normalize_newlines(utf8::from_utf16(text));
  const std::string w = normalize_newlines(tail);
  return t.size() >= w.size() && t.compare(t.size() - w.size(), w.size(), w) == 0;
}

// Whether a key a shortcut is made of is down: the modifiers, letters,
// digits and function keys.
bool shortcut_key_down(platform::KeyboardInput& kb) {
  std::vector<std::uint32_t> asked{vk::kControl, vk::kShift, vk::kMenu, vk::kLWin, vk::kRWin};
  asked.insert(asked.end(), vk::kLetterKeys.begin(), vk::kLetterKeys.end());
  asked.insert(asked.end(), vk::kDigitKeys.begin(), vk::kDigitKeys.end());
  asked.insert(asked.end(), vk::kFunctionKeys.begin(), vk::kFunctionKeys.end());
  return !kb.keys_down(asked).empty();
}

// The person still holds the undo shortcut when it fires. Keys sent then
// join theirs (Shift+Left under a held Ctrl selects by words, Ctrl+V under a
// held Shift is another chord), and on a desktop whose shortcuts are key
// grabs they go to the grab, not to the field, whose own focus is away until
// the release. So nothing is read or pressed before the keys are up (or
// the bound passed); after a release the application is given a moment to
// take its focus back.
void wait_shortcut_released(const CaptureServices& s) {
  auto& kb = s.desktop.keyboard;
  if (!shortcut_key_down(kb)) return;
  const platform::Instant until = s.clock.now() + kUndoReleaseLimit;
  do {
    s.clock.sleep_for(kUndoKeyPause);
  } while (shortcut_key_down(kb) && s.clock.now() < until);
  s.clock.sleep_for(kUndoAfterRelease);
}

// Where undo finds the answer it is to take back.
enum class AnswerAt {
  kUnknown,      // the field cannot be read: the replaced text goes in at the caret
  kSelected,     // the answer is the selection: the paste replaces it
  kBeforeCaret,  // nothing selected, the answer just before the caret
  kElsewhere,    // neither: no key, the replaced text waits on the clipboard
};

AnswerAt find_answer(const std::optional<CaretText>& field, std::string_view inserted) {
  if (!field) return AnswerAt::kUnknown;
  if (!field->selected.empty()) {
    return normalized_text_equals(utf8::from_utf16(field->selected), inserted) ? AnswerAt::kSelected
                                                                               : AnswerAt::kElsewhere;
  }
  return ends_with_text(field->before, inserted) ? AnswerAt::kBeforeCaret : AnswerAt::kElsewhere;
}

// Selects the answer back from the caret (Shift+Left once per caret stop, in
// one batch so nothing the user types lands between the presses) and
// confirms that exactly the answer is selected. When it is not, Right puts
// the caret back where it was and nothing is pasted.
bool select_answer_back(const CaptureServices& s, std::string_view inserted) {
  const std::size_t stops = caret_stops(utf8::to_utf16(inserted));
  if (stops == 0 || stops > kUndoSelectLimit) return false;
  std::vector<platform::KeyInput> select{key_event(s, vk::kShift, false)};
  for (std::size_t i = 0; i < stops; ++i) {
    select.push_back(key_event(s, vk::kLeft, false));
    select.push_back(key_event(s, vk::kLeft, true));
  }
  select.push_back(key_event(s, vk::kShift, true));
  send_keys(s, select);
  // The application takes the presses in its own time: the selection is
  // read until it holds the answer, within a bound.
  const platform::Instant until = s.clock.now() + kUndoSelectConfirmLimit;
  do {
    s.clock.sleep_for(kUndoKeyPause);
    const auto now = read_caret_text(s, 2 * inserted.size() + 2);
    if (now && normalized_text_equals(utf8::from_utf16(now->selected), inserted)) return true;
  } while (s.clock.now() < until);
  send_key_press(s, vk::kRight);
  return false;
}

}  // namespace

void push_undo_entry(core::AppState& state, core::UndoEntry entry) { state.push_undo(std::move(entry)); }

void push_undo_entry(core::SharedState& state, core::UndoEntry entry) {
  auto locked = state.lock();
  push_undo_entry(*locked, std::move(entry));
}

void clear_undo_stack(core::AppState& state) { state.undo_stack.clear(); }

std::size_t undo_depth(core::SharedState& state) {
  return state.with([](const core::AppState& st) { return st.undo_stack.size(); });
}

UndoOutcome undo_last_insertion(const CaptureServices& s, const UndoUsage& usage) {
  std::optional<core::UndoEntry> entry;
  {
    auto st = s.state.lock();
    const platform::Instant now = s.clock.now();
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - st->action_started_at);
    if (since < kUndoQuietPeriod) return UndoOutcome::kIgnored;
    // Moved before the stack is looked at: a request on an empty stack
    // starts a new quiet period too.
    st->action_started_at = now;
    if (st->undo_stack.empty()) return UndoOutcome::kEmpty;
    entry = std::move(st->undo_stack.back());
    st->undo_stack.pop_back();
  }
  // The clipboard and the keys form one input phase: a delivery that is
  // pasting right now finishes first, and nothing else writes the clipboard
  // between our write and our Ctrl+V. The state lock is released before the
  // wait, so the flow holding the input lock can still reach the state.
  if (usage) usage(kUsageSurface, kUsageMode);
  InputLock::Guard phase = s.input_lock.acquire();
  (void)s.desktop.clipboard.write_text(entry->replaced_text);
  auto simulator = s.desktop.keyboard.create_simulator();
  if (!simulator) return UndoOutcome::kUndone;
  wait_shortcut_released(s);
  // The field is read before any key: only the answer itself is ever
  // replaced, and nothing the user selected or typed since is moved. The
  // read looks back far enough for the answer in any line-break form.
  const std::size_t tail = 2 * entry->inserted_text.size() + 2;
  // What the field showed and what undo did, in the log (never its text):
  // the one trace of an undo that left the field as it was.
  switch (find_answer(read_caret_text(s, tail), entry->inserted_text)) {
    case AnswerAt::kSelected:
      core::write_log_line("[undo] the answer is selected: pasted over it");
      paste_with_ctrl_v(s, **simulator);
      break;
    case AnswerAt::kUnknown:
      core::write_log_line("[undo] the field cannot be read: pasted at the caret");
      paste_with_ctrl_v(s, **simulator);
      break;
    case AnswerAt::kBeforeCaret:
      // An empty answer has nothing to select: the text goes in at the caret.
      if (entry->inserted_text.empty() || select_answer_back(s, entry->inserted_text)) {
        core::write_log_line("[undo] the answer is before the caret: selected back and pasted over");
        paste_with_ctrl_v(s, **simulator);
      } else {
        core::write_log_line("[undo] the answer before the caret could not be selected back: left on the clipboard");
      }
      break;
    case AnswerAt::kElsewhere:
      core::write_log_line("[undo] the answer is not at the caret: left on the clipboard");
      break;
  }
  return UndoOutcome::kUndone;
}

void register_undo_commands(core::commands::CommandTable& table, const CaptureServices& services, UndoUsage usage) {
  table.add("get_undo_depth", core::commands::CommandKind::kSync, {},
            [&state = services.state] { return static_cast<std::uint32_t>(undo_depth(state)); });
  core::register_undo_last(table, services.threads,
                           [&services, usage = std::move(usage)] { (void)undo_last_insertion(services, usage); });
}

}  // namespace twk::capture
