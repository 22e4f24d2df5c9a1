#include "actions/natural_trigger.h"

#include <optional>

#include "actions/intent.h"
#include "actions/keyboard_routines.h"
#include "actions/markup.h"
#include "base/strings.h"
#include "capture/app_context.h"
#include "capture/clipboard_ops.h"
#include "capture/input_focus.h"
#include "capture/input_lock.h"
#include "capture/rich_probes.h"
#include "capture/undo_stack.h"
#include "core/log.h"
#include "core/state/process_values.h"
#include "platform/keys.h"

namespace twk::actions {
namespace {

namespace vk = platform::vk;
using namespace std::chrono_literals;
using capture::release_held_modifiers;

// Time for the target application to act on each step.
constexpr auto kCaptureAfterClear = 30ms;
constexpr auto kCaptureAfterRelease = 30ms;
constexpr auto kCaptureAfterSelect = 120ms;
constexpr auto kCaptureAfterCopy = 200ms;
constexpr auto kProbeLimit = 400ms;
constexpr auto kCollapseAfterRelease = 20ms;
constexpr auto kCollapseAfterRight = 40ms;
constexpr auto kDisagreementSettle = 60ms;
constexpr auto kAfterNaturalErase = 60ms;
constexpr auto kReselectAfterRelease = 30ms;
constexpr auto kReselectAfterSelect = 100ms;
constexpr auto kMarkupAfterWrite = 80ms;
constexpr auto kMarkupAfterRelease = 50ms;
constexpr auto kMarkupAfterPaste = 220ms;

constexpr std::string_view kImageNote =
    " IMPORTANT: the text contains tokens that look like \u27E6TARNWICK_IMG_0\u27E7 - copy each one through to your "
    "output exactly as it appears, character for character. Do not translate, move, remove, or otherwise alter them.";

platform::KeyInput chord_key(const capture::CaptureServices& s, std::uint32_t key, bool up, bool extended) {
  platform::KeyInput e = capture::key_event(s, key, up);
  if (extended) e.flags |= platform::key_flag::kExtended;
  return e;
}

// Ctrl+Shift+Home: everything from the start of the field to the caret.
void select_to_start(const capture::CaptureServices& s) {
  capture::send_keys(s, {chord_key(s, vk::kControl, false, false), chord_key(s, vk::kShift, false, false),
                         chord_key(s, vk::kHome, false, true), chord_key(s, vk::kHome, true, true),
                         chord_key(s, vk::kShift, true, false), chord_key(s, vk::kControl, true, false)});
}

// Right without Shift: the selection collapses to its end.
void collapse_selection(const capture::CaptureServices& s) {
  release_held_modifiers(s);
  s.clock.sleep_for(kCollapseAfterRelease);
  capture::send_key_press(s, vk::kRight);
  s.clock.sleep_for(kCollapseAfterRight);
}

// Where the last occurrence of `key` (lower case) begins in `text`, letter
// case ignored; npos when it does not occur. Positions of the lower-cased
// copy are positions in the text when lower-casing keeps the length;
// otherwise only ASCII letters are folded, which keeps every position.
std::size_t last_occurrence_ci(std::string_view text, std::string_view key) {
  std::string lower = unicode_lower(text);
  if (lower.size() != text.size()) lower = ascii_lower(text);
  return lower.rfind(key);
}

// The text before the last occurrence of the pattern key (all of it when
// it does not occur), trimmed.
std::string before_pattern(std::string_view text, std::string_view key) {
  const std::size_t at = last_occurrence_ci(text, key);
  return std::string(trim(at == std::string_view::npos ? text : text.substr(0, at)));
}

struct AboveCaret {
  std::string text;  // empty: nothing captured
  std::optional<CapturedMarkup> markup;
  bool failed = false;  // reported; the run ends
};

// Selects and copies the text above the caret. Holds the input lock.
AboveCaret capture_text_above_caret(const ActionRuns& r, std::string_view key) {
  const auto& s = r.capture;
  auto input = s.input_lock.acquire();
  (void)s.desktop.clipboard.clear();
  s.clock.sleep_for(kCaptureAfterClear);
  release_held_modifiers(s);
  s.clock.sleep_for(kCaptureAfterRelease);
  select_to_start(s);
  s.clock.sleep_for(kCaptureAfterSelect);
  capture::send_ctrl_chord(s, 'C');
  s.clock.sleep_for(kCaptureAfterCopy);
  auto read = s.desktop.clipboard.read_text();
  const std::string plain = read ? std::move(read).value() : std::string();

  AboveCaret out;
  if (!capture::probe_rich_image(s.threads, s.desktop.clipboard, kProbeLimit)) {
    out.text = before_pattern(plain, key);
    if (out.text.empty()) collapse_selection(s);
    return out;
  }
  auto fail_image = [&](bool right_arrow_only) {
    if (right_arrow_only) {
      press_right_arrow(s);
    } else {
      collapse_selection(s);
    }
    input.release();
    report(r, ActionError::image_in_selection());
    out.failed = true;
    return out;
  };
  const std::optional<std::string> html = capture::probe_html_text(s.threads, s.desktop.clipboard, kProbeLimit);
  if (!html) return fail_image(false);
  std::string fragment = extract_html_fragment(*html);
  for (const std::string_view tag : {"script", "style", "head"}) fragment = strip_html_element(fragment, tag);
  CapturedMarkup marked = mark_images(fragment);
  if (marked.images.empty()) return fail_image(false);
  std::string candidate = before_pattern(markup_to_text(marked.marked_markup), key);
  if (candidate.empty()) return fail_image(true);
  out.text = std::move(candidate);
  out.markup = std::move(marked);
  return out;
}

core::PasteMark paste_markup(const ActionRuns& r, const std::string& answer, const CapturedMarkup& markup) {
  const auto& s = r.capture;
  (void)s.desktop.clipboard.write_html(markup_for_paste(answer, markup.images), answer);
  s.clock.sleep_for(kMarkupAfterWrite);
  release_held_modifiers(s);
  s.clock.sleep_for(kMarkupAfterRelease);
  const core::PasteMark mark = capture::paste_mark(s, s.desktop.windows.foreground_window());
  if (capture::target_needs_wm_paste(s)) capture::wm_paste_to_target(s);
  capture::send_ctrl_chord(s, 'V');
  s.clock.sleep_for(kMarkupAfterPaste);
  return mark;
}

}  // namespace

std::string context_fence(std::string_view custom_prompt) {
  if (custom_prompt.empty()) return {};
  return "CONTEXT - style guidance only, never material to quote or answer from:\n<<<TARNWICK_CONTEXT\n" +
         std::string(custom_prompt) + "\nTARNWICK_CONTEXT>>>\n\n";
}

std::string build_instruction_prompt(std::string_view fence, std::string_view instruction,
                                     std::string_view existing_text) {
  std::string out = std::string(fence) + "INSTRUCTION: " + std::string(instruction) + "\n---\nTEXT:";
  if (!existing_text.empty()) {
    out += ' ';
    out += existing_text;
  }
  return out;
}

std::string natural_usage_message(std::string_view pattern_key, bool require_double_space) {
  const std::string key(pattern_key);
  return "Type what you want done after \"" + key + "\", then " +
         (require_double_space ? "press space twice to confirm" : "keep typing your instruction") +
         ". For example: " + key + " fix this.";
}

void run_natural_language_trigger(const ActionRuns& r, const triggers::TriggerMatch& match) {
  const auto& s = r.capture;
  const std::string key = unicode_lower(trim(match.trigger.pattern));
  const std::string instruction(match.text ? trim(*match.text) : std::string_view());
  if (instruction.empty()) {
    const bool double_space = s.state.with([](core::AppState& st) { return st.require_double_space; });
    report(r, ActionError::usage(natural_usage_message(key, double_space)));
    return;
  }
  const std::string action = key + " " + instruction;
  const WindowHandle target = trigger_window(r, match.typed_in);
  {
    OrderedJson start = OrderedJson::object();
    start["action"] = action;
    start["trigger"] = true;
    r.app.events.emit("action-start", start);
  }

  std::string existing = match.context.value_or(std::string());
  const bool refers = refers_to_existing_text(instruction);
  const bool rewrite = (existing.empty() && refers) || mentions_whole_text(instruction);
  set_typing_outcome(rewrite ? TypingOutcome::kReplacesAbove : TypingOutcome::kAddsBelow);

  bool captured = false;
  std::optional<CapturedMarkup> markup;
  if (rewrite) {
    AboveCaret got = capture_text_above_caret(r, key);
    if (got.failed) return;
    if (!got.text.empty()) {
      existing = std::move(got.text);
      markup = std::move(got.markup);
      captured = true;
    }
  }
  // Ends a run that captured: the selection collapses, so that the next key
  // the user types does not replace the text above the caret.
  auto end_with = [&](ActionError error) {
    if (captured) {
      auto input = s.input_lock.acquire();
      collapse_selection(s);
    }
    report(r, std::move(error));
  };

  std::string custom_prompt;
  ai::AiRequest request = s.state.with([&](core::AppState& st) {
    custom_prompt = st.trigger_custom_prompt;
    return request_credentials(st);
  });
  if (!may_send_request(request)) {
    end_with(ActionError::signed_out());
    return;
  }
  std::string instruction_text = instruction;
  if (markup) instruction_text += kImageNote;
  core::process_flags().typing_persona_active.store(!custom_prompt.empty());
  request.text = build_instruction_prompt(context_fence(custom_prompt), instruction_text, existing);
  request.mode = "natural";
  request.custom_prompt = !custom_prompt.empty();
  const ai::AiResponse answer = ai::run_ai_action_request(request);
  if (!answer.result) {
    end_with(classify_service_error(answer.error.value_or("Unknown error"), error_source(answer)));
    return;
  }
  const std::string& result = *answer.result;
  const bool verdict_false = answer.targets_existing_text == false;

  bool replace = false;
  bool shown = false;
  core::PasteMark pasted;
  {
    auto input = s.input_lock.acquire();
    if (typed_window_takes_keys(r, target)) {
      if (captured && verdict_false) {
        core::write_log_line(
            "[action] mode-disagreement failed: heuristic said rewrite, model said new - chose the safe one");
        collapse_selection(s);
        s.clock.sleep_for(kDisagreementSettle);
        set_typing_outcome(TypingOutcome::kAddsBelow);
      } else {
        replace = captured;
      }
      const std::size_t count = refers && !verdict_false ? match.erase_count : match.pattern_erase_count;
      if (!replace && match.erase_count >= 1 && match.erase_count <= kMaxBackspaces && count > 0) {
        send_backspaces(s, std::min(count, kMaxBackspaces));
        s.clock.sleep_for(kAfterNaturalErase);
      }
      if (replace) {
        release_held_modifiers(s);
        s.clock.sleep_for(kReselectAfterRelease);
        select_to_start(s);
        s.clock.sleep_for(kReselectAfterSelect);
      }
      pasted = markup ? paste_markup(r, result, *markup) : paste_text(r, result);
    } else {
      shown = true;
    }
  }
  if (shown && r.windows.show_trigger_result) r.windows.show_trigger_result(existing, result, "natural");
  std::uint32_t credits = 0;
  {
    auto st = s.state.lock();
    if (answer.credits_remaining) st->credits_remaining = static_cast<std::uint32_t>(*answer.credits_remaining);
    capture::push_undo_entry(*st, core::UndoEntry{existing, result, pasted});
    credits = st->credits_remaining;
  }
  // Announced once the lock is released: a listener may take it.
  r.app.events.emit("credits-update", credits_payload(credits));
  OrderedJson done = OrderedJson::object();
  done["message"] = action;
  done["type"] = "natural";
  done["original"] = existing;
  done["result"] = result;
  done["trigger"] = true;
  r.app.events.emit("action-done", done);
  if (replace) notify_text_replaced(r);
}

}  // namespace twk::actions
