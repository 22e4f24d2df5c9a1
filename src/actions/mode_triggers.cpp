#include "actions/mode_triggers.h"

#include "actions/keyboard_routines.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "capture/input_focus.h"
#include "capture/input_lock.h"
#include "capture/undo_stack.h"
#include "platform/keys.h"

namespace twk::actions {
namespace {

using namespace std::chrono_literals;
using triggers::TriggerScope;

constexpr auto kSelectionBeforeSelectAll = 30ms;
constexpr auto kSelectionAfterSelectAll = 100ms;
constexpr auto kSelectionAfterDelete = 100ms;
constexpr auto kSelectionAfterCopy = 200ms;
constexpr auto kAfterErase = 60ms;

// The text of the Selection scope: everything selected and deleted, then
// copied (the copy comes after the deletion, as the scope is defined).
std::string take_selection_scope(const capture::CaptureServices& s) {
  capture::release_held_modifiers(s);
  s.clock.sleep_for(kSelectionBeforeSelectAll);
  capture::send_ctrl_chord(s, 'A');
  s.clock.sleep_for(kSelectionAfterSelectAll);
  capture::send_key_press(s, platform::vk::kDelete);
  s.clock.sleep_for(kSelectionAfterDelete);
  capture::send_ctrl_chord(s, 'C');
  s.clock.sleep_for(kSelectionAfterCopy);
  auto text = s.desktop.clipboard.read_text();
  return text ? std::move(text).value() : std::string();
}

// The Sentence scope's text without the trigger just typed at its end.
std::string without_trigger(const std::string& text, std::size_t erase_count) {
  const std::size_t chars = utf8::char_count(text);
  if (chars <= erase_count) return text;
  return std::string(utf8::first_chars(text, chars - erase_count));
}

}  // namespace

std::string mode_trigger_action_text(std::string_view pattern) { return "Auto: " + std::string(pattern); }
std::string mode_trigger_done_text(std::string_view pattern) { return "Auto-trigger: " + std::string(pattern); }

void run_mode_trigger(const ActionRuns& r, const triggers::TriggerMatch& match, const std::string& action_id,
                      const std::optional<std::string>& language) {
  const auto& s = r.capture;
  const std::string& pattern = match.trigger.pattern;
  {
    OrderedJson start = OrderedJson::object();
    start["action"] = mode_trigger_action_text(pattern);
    start["trigger"] = true;
    r.app.events.emit("action-start", start);
  }

  // What was taken out of the field and must go back on a failure.
  std::string taken;
  const WindowHandle target = trigger_window(r, match.typed_in);
  auto fail_run = [&](ActionError error) {
    put_back_removed_text(r, target, taken);
    report(r, std::move(error));
  };

  std::string text;
  std::size_t erase_count = 0;
  switch (match.trigger.scope) {
    case TriggerScope::kSentence: {
      set_typing_outcome(TypingOutcome::kReplacesAbove);
      {
        auto input = s.input_lock.acquire();
        taken = take_field_text(r);
      }
      if (trim(taken).empty()) {
        fail_run(ActionError::usage("Type some text first, then the trigger word at the end of it."));
        return;
      }
      text = without_trigger(taken, match.erase_count);
      break;
    }
    case TriggerScope::kFollowingText:
      set_typing_outcome(TypingOutcome::kReplacesAbove);
      if (!match.text) {
        report(r, ActionError::usage("Type your text after " + pattern + ". It runs on its own once you stop typing."));
        return;
      }
      text = *match.text;
      erase_count = match.erase_count;
      break;
    case TriggerScope::kSelection: {
      set_typing_outcome(TypingOutcome::kReplacesSelection);
      {
        auto input = s.input_lock.acquire();
        text = take_selection_scope(s);
      }
      if (trim(text).empty()) {
        report(r, ActionError::usage("Select the text you want changed, then type the trigger."));
        return;
      }
      break;
    }
    case TriggerScope::kStandalone:
      set_typing_outcome(TypingOutcome::kNone);
      return;
  }

  ai::AiRequest request = s.state.with([](core::AppState& st) { return request_credentials(st); });
  if (!may_send_request(request)) {
    fail_run(ActionError::signed_out());
    return;
  }
  request.text = text;
  request.mode = action_id;
  request.language = language;
  const ai::AiResponse answer = ai::run_ai_action_request(request);
  if (!answer.result) {
    fail_run(classify_service_error(answer.error.value_or("Unknown error"), error_source(answer)));
    return;
  }
  const std::string& result = *answer.result;

  bool review = action_id == "ask" || s.state.with([](core::AppState& st) { return st.review_before_insert; });
  core::PasteMark pasted;
  {
    auto input = s.input_lock.acquire();
    if (typed_window_takes_keys(r, target)) {
      if (erase_count >= 1 && erase_count <= kMaxBackspaces) {
        send_backspaces(s, erase_count);
        s.clock.sleep_for(kAfterErase);
      }
      if (!review) pasted = paste_text(r, result);
    } else {
      review = true;
    }
  }
  // Stored under one hold of the lock, announced once it is released (a
  // listener may take it).
  std::uint32_t credits = 0;
  {
    auto st = s.state.lock();
    if (answer.credits_remaining) st->credits_remaining = static_cast<std::uint32_t>(*answer.credits_remaining);
    if (review) st->pending_ai_result = core::AiResultData{text, result, action_id};
    capture::push_undo_entry(*st, core::UndoEntry{text, result, pasted});
    credits = st->credits_remaining;
  }
  r.app.events.emit("credits-update", credits_payload(credits));
  if (review && r.windows.show_trigger_result) r.windows.show_trigger_result(text, result, action_id);

  OrderedJson done = OrderedJson::object();
  done["message"] = mode_trigger_done_text(pattern);
  done["type"] = action_id;
  done["original"] = text;
  done["result"] = result;
  done["trigger"] = true;
  r.app.events.emit("action-done", done);
  if (!review) notify_text_replaced(r);
}

}  // namespace twk::actions
