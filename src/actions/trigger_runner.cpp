#include "actions/trigger_runner.h"

#include "actions/calculator.h"
#include "actions/keyboard_routines.h"
#include "actions/mode_triggers.h"
#include "actions/natural_trigger.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "capture/caret_text.h"
#include "capture/clipboard_ops.h"
#include "capture/input_lock.h"
#include "capture/undo_stack.h"
#include "core/log.h"
#include "core/notifications.h"
#include "platform/guard.h"

namespace twk::actions {
namespace {

using Kind = triggers::TriggerAction::Kind;
using triggers::TriggerMatch;
using triggers::TriggerScope;

constexpr std::string_view kWebSearchPage = "https://www.google.com/search?q=";
constexpr std::string_view kMapSearchPage = "https://www.google.com/maps/search/";
constexpr std::string_view kVideoSearchPage = "https://www.youtube.com/results?search_query=";

void emit_done(const ActionRuns& r, std::string message) {
  OrderedJson done = OrderedJson::object();
  done["message"] = std::move(message);
  done["trigger"] = true;
  r.app.events.emit("action-done", done);
}

// Erases what the user typed for the trigger, when the count is in range.
void erase_typed(const ActionRuns& r, std::size_t count) {
  if (count < 1 || count > kMaxBackspaces) return;
  send_backspaces(r.capture, count);
}

// The field's text without the trigger just typed at its end: the pattern
// and the character before it.
std::string without_typed_pattern(const std::string& text, std::string_view pattern) {
  const std::size_t n = utf8::char_count(pattern) + 1;
  const std::size_t chars = utf8::char_count(text);
  if (chars <= n) return text;
  return std::string(utf8::first_chars(text, chars - n));
}

std::string fill_placeholder(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, at)) {
    out.append(text.substr(at, hit - at));
    out.append(to);
    at = hit + from.size();
  }
  out.append(text.substr(at));
  return out;
}

void run_custom_instruction(const ActionRuns& r, const TriggerMatch& match) {
  const auto& s = r.capture;
  const WindowHandle target = trigger_window(r, match.typed_in);
  // What was taken out of the field and goes back when the request fails.
  std::string taken;
  std::string text;
  switch (match.trigger.scope) {
    case TriggerScope::kSentence: {
      auto input = s.input_lock.acquire();
      taken = take_field_text(r);
      text = without_typed_pattern(taken, match.trigger.pattern);
      break;
    }
    case TriggerScope::kFollowingText: {
      text = match.text.value_or(std::string());
      auto input = s.input_lock.acquire();
      erase_typed(r, match.erase_count);
      break;
    }
    case TriggerScope::kSelection:
    case TriggerScope::kStandalone:
      break;
  }

  ai::AiRequest request = s.state.with([](core::AppState& st) { return request_credentials(st); });
  request.text = fill_placeholder(match.trigger.action.payload, "{{text}}", text);
  request.mode = "custom";
  const ai::AiResponse answer = ai::run_ai_action_request(request);
  if (!answer.result) {
    put_back_removed_text(r, target, taken);
    report(r, classify_service_error(answer.error.value_or("Unknown error"), error_source(answer)));
    return;
  }
  const std::string& result = *answer.result;
  core::PasteMark pasted;
  bool shown = false;
  {
    auto input = s.input_lock.acquire();
    if (typed_window_takes_keys(r, target)) {
      pasted = paste_text(r, result);
    } else {
      shown = true;
    }
  }
  if (shown && r.windows.show_trigger_result) r.windows.show_trigger_result(text, result, "custom");
  s.state.with([&](core::AppState& st) { capture::push_undo_entry(st, core::UndoEntry{text, result, pasted}); });
  OrderedJson done = OrderedJson::object();
  done["message"] = "Custom trigger: " + match.trigger.pattern;
  done["type"] = "custom";
  done["original"] = text;
  done["result"] = result;
  done["trigger"] = true;
  r.app.events.emit("action-done", done);
}

void run_calculation(const ActionRuns& r, const TriggerMatch& match) {
  if (!match.text) return;
  const auto& s = r.capture;
  const std::string& typed = *match.text;
  auto input = s.input_lock.acquire();
  const bool erased = match.erase_count >= 1 && match.erase_count <= kMaxBackspaces;
  erase_typed(r, match.erase_count);
  const Result<double> value = shared_calculator().evaluate(rewrite_calculation(typed));
  if (value) {
    const std::string formatted = format_calculation(*value);
    capture::type_text(s, formatted);
    input.release();
    emit_done(r, typed + " = " + formatted);
    return;
  }
  // What was erased goes back as typed (nothing was when the count was out
  // of range); the log never holds it.
  if (erased) capture::type_text(s, match.trigger.pattern + typed);
  input.release();
  core::write_log_line("[action] calculate failed: " + std::to_string(utf8::char_count(typed)) +
                       " chars: " + value.error());
  report(r, ActionError::usage(calculation_failed_message(typed)));
}

void run_conversion(const ActionRuns& r, const TriggerMatch& match) {
  if (!match.text) return;
  const auto& s = r.capture;
  const WindowHandle target = trigger_window(r, match.typed_in);
  {
    auto input = s.input_lock.acquire();
    erase_typed(r, match.erase_count);
  }
  ai::AiRequest request = s.state.with([](core::AppState& st) { return request_credentials(st); });
  if (!may_send_request(request)) {
    report(r, ActionError::signed_out());
    return;
  }
  request.text = "Convert this and respond with ONLY the result, nothing else: " + *match.text;
  request.mode = "natural";
  const ai::AiResponse answer = ai::run_ai_action_request(request);
  if (!answer.result) {
    report(r, classify_service_error(answer.error.value_or("Conversion failed"), error_source(answer)));
    return;
  }
  const std::string converted(trim(*answer.result));
  {
    auto input = s.input_lock.acquire();
    if (typed_window_takes_keys(r, target)) {
      capture::type_text(s, converted);
      return;
    }
  }
  if (r.windows.show_trigger_result) r.windows.show_trigger_result(*match.text, converted, "natural");
}

void run_web_search(const TriggerRunDeps& d, const TriggerMatch& match) {
  if (!match.text) return;
  const ActionRuns& r = d.runs;
  {
    auto input = r.capture.input_lock.acquire();
    erase_typed(r, match.erase_count);
  }
  (void)d.opener.open(search_url(match.trigger.action.payload, *match.text));
  emit_done(r, "Opened: " + *match.text);
}

void run_reminder(const TriggerRunDeps& d, const TriggerMatch& match) {
  if (!match.text) return;
  const ActionRuns& r = d.runs;
  {
    auto input = r.capture.input_lock.acquire();
    erase_typed(r, match.erase_count);
  }
  core::show_system_notification(d.notifier, r.capture.state, "Tarnwick Reminder", *match.text,
                                 /*respect_switch=*/true);
  emit_done(r, "Reminder set: " + *match.text);
}

}  // namespace

std::string trigger_usage_label(const triggers::TriggerAction& action) {
  switch (action.kind) {
    case Kind::kAiMode:
      return action.payload;
    case Kind::kAiTranslate:
      return "translate:" + action.payload;
    case Kind::kAiCustomPrompt:
      return "custom_prompt";
    case Kind::kNaturalLanguage:
      return "natural";
    case Kind::kCalculate:
    case Kind::kConvert:
    case Kind::kWebSearch:
    case Kind::kRemind:
      break;
  }
  return "utility";
}

std::string percent_encode_query(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    const bool kept = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                      b == '.' || b == '_' || b == '~';
    if (kept) {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

std::string search_url(std::string_view engine, std::string_view text) {
  const std::string encoded = percent_encode_query(text);
  if (engine == "maps") return std::string(kMapSearchPage) + encoded;
  if (engine == "youtube") return std::string(kVideoSearchPage) + encoded;
  return std::string(kWebSearchPage) + encoded;
}

std::string calculation_failed_message(std::string_view typed) {
  return "Tarnwick could not work out \"" + std::string(typed) +
         "\" as a calculation, so your text is back as you typed it. Check the numbers and try again.";
}

namespace {

// A match fired by Enter: where the field took the Enter as a line break,
// that is erased too. The field is asked once it handled the Enter (a busy
// application takes it a moment later), by its edit messages, else by
// automation. Where Enter inserted nothing (a one-line field, one where
// Enter sends) or neither can read the field, nothing more is erased: a
// character the user typed before the trigger is never erased.
TriggerMatch with_enter_settled(const ActionRuns& r, TriggerMatch match) {
  if (!match.by_enter || match.erase_count == 0) return match;
  if (capture::enter_left_line_break(r.capture).value_or(false)) {
    ++match.erase_count;
    ++match.pattern_erase_count;
  }
  return match;
}

}  // namespace

void run_trigger(const TriggerRunDeps& d, const TriggerMatch& fired) {
  const ActionRuns& r = d.runs;
  const TriggerMatch match = with_enter_settled(r, fired);
  // Its keys went to a window that is no longer the one in front: a run
  // started now would erase and type in another. (Asked after the Enter's
  // settling, which takes a moment; from here on the run acts only in the
  // window its keys were typed in.)
  if (match.typed_in != platform::kNoWindow && r.capture.desktop.windows.foreground_window() != match.typed_in) {
    core::write_log_line("[trigger] dropped: another window came to the front after it was typed");
    return;
  }
  if (d.send_usage) {
    Json props = Json::object();
    props["surface"] = "typed_trigger";
    props["mode"] = trigger_usage_label(match.trigger.action);
    d.send_usage("action_used", std::move(props));
  }
  const bool signed_out = r.capture.state.with([](core::AppState& s) { return s.auth_token.empty(); });
  if (signed_out) {
    report(r, ActionError::signed_out());
    return;
  }
  {
    OrderedJson fired = OrderedJson::object();
    fired["id"] = match.trigger.id;
    fired["pattern"] = match.trigger.pattern;
    r.app.events.emit("trigger-fired", fired);
  }
  const auto& action = match.trigger.action;
  switch (action.kind) {
    case Kind::kAiMode:
      run_mode_trigger(r, match, action.payload, std::nullopt);
      return;
    case Kind::kAiTranslate:
      run_mode_trigger(r, match, "translate", action.payload);
      return;
    case Kind::kNaturalLanguage:
      run_natural_language_trigger(r, match);
      return;
    case Kind::kAiCustomPrompt:
      run_custom_instruction(r, match);
      return;
    case Kind::kCalculate:
      run_calculation(r, match);
      return;
    case Kind::kConvert:
      run_conversion(r, match);
      return;
    case Kind::kWebSearch:
      run_web_search(d, match);
      return;
    case Kind::kRemind:
      run_reminder(d, match);
      return;
  }
}

void trigger_exec_thread(const TriggerRunDeps& d, const TriggerMatch& match) {
  platform::guarded_noexcept("trigger-exec", [&] { run_trigger(d, match); });
}

}  // namespace twk::actions
