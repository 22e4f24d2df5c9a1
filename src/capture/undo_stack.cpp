#include "capture/undo_stack.h"

#include <utf8proc.h>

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
#include "platform/terminal_keys.h"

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
// Shift+Left once per caret stop of the answer, in one batch so nothing the
// user types lands between the presses. False when there is nothing to
// select or too much.
bool send_select_back(const CaptureServices& s, std::string_view inserted) {
  const std::size_t stops = caret_stops(utf8::to_utf16(inserted));
  if (stops == 0 || stops > kUndoSelectLimit) return false;
  std::vector<platform::KeyInput> select{key_event(s, vk::kShift, false)};
  for (std::size_t i = 0; i < stops; ++i) {
    select.push_back(key_event(s, vk::kLeft, false));
    select.push_back(key_event(s, vk::kLeft, true));
  }
  select.push_back(key_event(s, vk::kShift, true));
  send_keys(s, select);
  return true;
}

bool select_answer_back(const CaptureServices& s, std::string_view inserted) {
  if (!send_select_back(s, inserted)) return false;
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

// Whether a caret steps over each character of the text once, in every
// toolkit: no character beyond the Basic Multilingual Plane (one stop in
// some, two in others) and no combining mark (no stop of its own in most).
bool one_stop_per_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const char32_t cp = utf8::decode(text, i);
    if (cp > 0xFFFF) return false;
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
      case UTF8PROC_CATEGORY_MN:
      case UTF8PROC_CATEGORY_MC:
      case UTF8PROC_CATEGORY_ME:
        return false;
      default:
        break;
    }
  }
  return true;
}

bool is_terminal_window(const CaptureServices& s, WindowHandle window) {
  const auto cls = s.desktop.windows.class_name(window, 128);
  return cls && platform::is_terminal_class(*cls);
}

// Why undo must not select the answer back in `front`, a field it cannot
// read, by its caret stops alone; null when nothing can have moved the caret
// since the paste put it after the answer. The undo shortcut's own presses
// (`shortcut_keys`) are the only ones allowed.
const char* blind_select_refusal(const CaptureServices& s, const core::UndoEntry& entry, WindowHandle front,
                                 std::size_t shortcut_keys) {
  if (is_terminal_window(s, front)) return "a terminal's field cannot be selected by keys";
  if (!one_stop_per_character(entry.inserted_text)) return "the answer has characters its caret stops do not count";
  if (caret_stops(utf8::to_utf16(entry.inserted_text)) > kUndoSelectLimit) return "the answer is too long to select";
  const std::optional<std::uint64_t> presses = s.desktop.hooks.person_presses();
  if (!presses || !entry.pasted.presses) return "the presses since the paste cannot be counted";
  if (*presses < *entry.pasted.presses || *presses - *entry.pasted.presses > shortcut_keys) {
    return "a key or button was pressed since the paste";
  }
  const std::uint64_t switches = s.state.with([](core::AppState& st) { return st.foreground_switches; });
  if (switches != entry.pasted.foreground_switches) return "another window was in front since the paste";
  return nullptr;
}

}  // namespace

void push_undo_entry(core::AppState& state, core::UndoEntry entry) { state.push_undo(std::move(entry)); }

void push_undo_entry(core::SharedState& state, core::UndoEntry entry) {
  auto locked = state.lock();
  push_undo_entry(*locked, std::move(entry));
}

void clear_undo_stack(core::AppState& state) { state.undo_stack.clear(); }

core::PasteMark paste_mark(const CaptureServices& s, WindowHandle window) {
  core::PasteMark mark;
  mark.window = window;
  mark.presses = s.desktop.hooks.person_presses();
  mark.foreground_switches = s.state.with([](core::AppState& st) { return st.foreground_switches; });
  return mark;
}

void mark_undo_pasted(core::AppState& state, std::string_view inserted_text, const core::PasteMark& mark) {
  if (mark.window == platform::kNoWindow) return;
  for (auto it = state.undo_stack.rbegin(); it != state.undo_stack.rend(); ++it) {
    if (it->pasted.window == platform::kNoWindow && it->inserted_text == inserted_text) {
      it->pasted = mark;
      return;
    }
  }
}

std::size_t accelerator_key_count(std::string_view accelerator) {
  std::size_t keys = 0;
  for (std::string_view part : split(accelerator, '+')) keys += trim(part).empty() ? 0 : 1;
  return keys;
}

std::size_t undo_depth(core::SharedState& state) {
  return state.with([](const core::AppState& st) { return st.undo_stack.size(); });
}

UndoOutcome undo_last_insertion(const CaptureServices& s, const UndoHooks& hooks, std::size_t shortcut_keys) {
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
  if (hooks.usage) hooks.usage(kUsageSurface, kUsageMode);
  InputLock::Guard phase = s.input_lock.acquire();
  (void)s.desktop.clipboard.write_text(entry->replaced_text);
  // What the field showed and what undo did, in the log (never its text):
  // the one trace of an undo that left the field as it was.
  auto leave_on_clipboard = [&](std::string_view why) {
    core::write_log_line("[undo] " + std::string(why) + ": left on the clipboard");
    if (hooks.notify) hooks.notify(std::string(kUndoLeftTitle), std::string(kUndoLeftMessage));
  };
  if (entry->pasted.window == platform::kNoWindow) {
    leave_on_clipboard("the answer was never pasted");
    return UndoOutcome::kUndone;
  }
  auto simulator = s.desktop.keyboard.create_simulator();
  if (!simulator) return UndoOutcome::kUndone;
  wait_shortcut_released(s);
  // Keys go to the window in front: only the one the answer went into.
  const WindowHandle front = s.desktop.windows.foreground_window();
  if (front != entry->pasted.window) {
    leave_on_clipboard("the window the answer went into is not in front");
    return UndoOutcome::kUndone;
  }
  // The field is read before any key: only the answer itself is ever
  // replaced, and nothing the user selected or typed since is moved. The
  // read looks back far enough for the answer in any line-break form.
  const std::size_t tail = 2 * entry->inserted_text.size() + 2;
  switch (find_answer(read_caret_text(s, tail), entry->inserted_text)) {
    case AnswerAt::kSelected:
      core::write_log_line("[undo] the answer is selected: pasted over it");
      paste_with_ctrl_v(s, **simulator);
      break;
    case AnswerAt::kUnknown: {
      // Nothing reads the field: the caret is taken to be where the paste
      // left it, right after the answer, only while nothing can have moved it.
      if (const char* refused = blind_select_refusal(s, *entry, front, shortcut_keys)) {
        leave_on_clipboard(std::string("the field cannot be read and ") + refused);
        break;
      }
      // The selected answer is deleted before the paste: some toolkits'
      // paste keeps a selection and pastes beside it (Tk's on X11).
      if (!entry->inserted_text.empty()) {
        (void)send_select_back(s, entry->inserted_text);
        s.clock.sleep_for(kUndoKeyPause);
        send_key_press(s, vk::kDelete);
        s.clock.sleep_for(kUndoKeyPause);
      }
      core::write_log_line(
          "[undo] the field cannot be read, nothing was pressed since the paste: selected back "
          "by its caret stops, deleted and pasted over");
      paste_with_ctrl_v(s, **simulator);
      break;
    }
    case AnswerAt::kBeforeCaret:
      // An empty answer has nothing to select: the text goes in at the caret.
      if (entry->inserted_text.empty() || select_answer_back(s, entry->inserted_text)) {
        core::write_log_line("[undo] the answer is before the caret: selected back and pasted over");
        paste_with_ctrl_v(s, **simulator);
      } else {
        leave_on_clipboard("the answer before the caret could not be selected back");
      }
      break;
    case AnswerAt::kElsewhere:
      leave_on_clipboard("the answer is not at the caret");
      break;
  }
  return UndoOutcome::kUndone;
}

void register_undo_commands(core::commands::CommandTable& table, const CaptureServices& services, UndoHooks hooks) {
  table.add("get_undo_depth", core::commands::CommandKind::kSync, {},
            [&state = services.state] { return static_cast<std::uint32_t>(undo_depth(state)); });
  // A click on an Undo button is a press of the person's: none is allowed.
  core::register_undo_last(table, services.threads,
                           [&services, hooks = std::move(hooks)] { (void)undo_last_insertion(services, hooks, 0); });
}

}  // namespace twk::capture
