#include "actions/launcher_runners.h"

#include "actions/catalogue.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "capture/clipboard_ops.h"
#include "capture/delivery.h"
#include "capture/input_focus.h"
#include "capture/result_fallback.h"
#include "core/log.h"
#include "platform/guard.h"

namespace twk::actions {
namespace {

constexpr std::string_view kInstructionSeparator = "\n---\n";

bool launcher_request_allowed(const ai::AiRequest& request) {
  return !request.auth_token.empty() ||
         ai::uses_own_key(request.byok_enabled, request.byok_provider, request.byok_api_key, request.byok_base_url);
}

void emit_start(const ActionRuns& r, std::string action) {
  OrderedJson p = OrderedJson::object();
  p["action"] = std::move(action);
  r.app.events.emit("action-start", p);
}

void store_credits(const ActionRuns& r, const ai::AiResponse& answer) {
  if (!answer.credits_remaining) return;
  const auto credits = static_cast<std::uint32_t>(*answer.credits_remaining);
  r.capture.state.with([credits](core::AppState& st) { st.credits_remaining = credits; });
  // Announced once the lock is released: a listener may take it.
  r.app.events.emit("credits-update", credits_payload(credits));
}

void close_typing_before_result(const ActionRuns& r) {
  if (!r.app.ui.typing_popup_exists()) return;
  r.app.ui.close_typing_popup();
  r.capture.clock.sleep_for(kAfterTypingPopupClosed);
}

void start_typing_popup(const LauncherRunEnv& env, std::string label) {
  if (env.show_typing_popup) env.show_typing_popup(std::move(label));
  env.runs.capture.clock.sleep_for(kAfterTypingPopupStarted);
}

// One request; answers the result, or has reported the failure.
std::optional<std::string> request_once(const ActionRuns& r, const ai::AiRequest& request) {
  if (!launcher_request_allowed(request)) {
    report(r, ActionError::signed_out());
    return std::nullopt;
  }
  const ai::AiResponse answer = ai::run_ai_action_request(request);
  if (answer.error) {
    report(r, classify_service_error(*answer.error, error_source(answer)));
    return std::nullopt;
  }
  if (!answer.result) {
    report(r, ActionError::internal(kEmptyResultDetail));
    return std::nullopt;
  }
  store_credits(r, answer);
  return answer.result;
}

ai::AiRequest request_data(const ActionRuns& r) {
  auto st = r.capture.state.lock();
  return request_credentials(*st);
}

// The working text of a free instruction given no text: the launcher's
// source, refreshed from the selection where that makes sense.
std::string working_text(const ActionRuns& r) {
  const capture::CaptureServices& s = r.capture;
  const auto [context, is_selection] = s.state.with([](core::AppState& st) {
    return std::pair{st.context_text, st.context_is_selection};
  });
  const bool blank = trim(context).empty();
  if (!is_selection && blank) {
    core::log_capture("palette-none", 0);
    return {};
  }
  std::string copy = capture::copy_selection_from_foreground(s, false).text;
  const bool copy_blank = trim(copy).empty();
  if (is_selection && !blank) {
    if (!copy_blank) {
      core::log_capture("palette-refreshed", utf8::char_count(copy));
      return copy;
    }
    core::log_capture("palette-cached", utf8::char_count(context));
    return context;
  }
  if (copy_blank) return {};
  core::log_capture("palette-clipboard", utf8::char_count(copy));
  return copy;
}

}  // namespace

bool running_flag_refuses(bool running, platform::Instant started, platform::Instant now) {
  if (!running) return false;
  return std::chrono::duration_cast<std::chrono::seconds>(now - started) <= kBusyHoldSeconds;
}

bool claim_running_flag(const ActionRuns& r) {
  auto st = r.capture.state.lock();
  const platform::Instant now = r.capture.clock.now();
  if (running_flag_refuses(st->action_running, st->action_started_at, now)) {
    // The busy report takes no lock of the state.
    report(r, ActionError::busy());
    return false;
  }
  st->action_running = true;
  st->action_started_at = now;
  return true;
}

void clear_running_flag(const ActionRuns& r) {
  r.capture.state.with([](core::AppState& st) { st.action_running = false; });
}

void finish_run(const ActionRuns& r) {
  clear_running_flag(r);
  platform::guarded_noexcept_quietly([&r] {
    if (r.app.ui.typing_popup_exists()) r.app.ui.close_typing_popup();
  });
}

void run_palette_text_action(const LauncherRunEnv& env, const std::string& text, const std::string& mode,
                             const std::optional<std::string>& language) {
  const ActionRuns& r = env.runs;
  const capture::CaptureServices& s = r.capture;
  if (trim(text).empty()) return;
  if (!claim_running_flag(r)) return;
  emit_start(r, std::string(action_progress_text(mode)));
  capture::restore_focus_to_source(s);
  s.clock.sleep_for(kAfterFocusRestored);
  start_typing_popup(env, "Processing (" + mode + ")...");

  ai::AiRequest request = request_data(r);
  request.text = text;
  request.mode = mode;
  request.language = language;
  if (auto result = request_once(r, request)) {
    close_typing_before_result(r);
    if (capture::wait_target_and_detect_text(s, text)) {
      capture::show_result_fallback(r.delivery, *result, text, mode);
    } else {
      const auto outcome = capture::deliver_with_verification(s, *result, mode, text).outcome;
      capture::deliver_palette_result(r.delivery, outcome, *result, text, mode);
    }
  }
  finish_run(r);
}

std::string instruction_prompt(std::string_view instruction, std::string_view text) {
  std::string_view i = trim(instruction);
  std::string_view t = trim(text);
  if (const auto at = i.find(kInstructionSeparator); at != std::string_view::npos) {
    const std::string_view after = trim(i.substr(at + kInstructionSeparator.size()));
    i = trim(i.substr(0, at));
    if (t.empty() && !after.empty()) t = after;
  }
  return "INSTRUCTION: " + std::string(i) + "\n---\nTEXT: " + std::string(t);
}

std::string instruction_display_text(std::string_view instruction, std::string_view source) {
  if (trim(source).empty()) return std::string(utf8::first_chars(instruction, kInstructionAloneShown));
  return std::string(trim(instruction)) + "\n\n---\n" + std::string(utf8::first_chars(source, kInstructionSourceShown));
}

void run_palette_action(const LauncherRunEnv& env, const std::string& instruction,
                        const std::optional<std::string>& text) {
  const ActionRuns& r = env.runs;
  const capture::CaptureServices& s = r.capture;
  if (trim(instruction).empty()) return;
  if (!claim_running_flag(r)) return;
  emit_start(r, "Ask AI");
  capture::restore_focus_to_source(s);
  s.clock.sleep_for(kAfterFocusRestored);
  const std::string source = text ? std::string(trim(*text)) : working_text(r);
  start_typing_popup(env, "Processing your request…");

  ai::AiRequest request = request_data(r);
  request.text = instruction_prompt(instruction, source);
  request.mode = "natural";
  if (auto result = request_once(r, request)) {
    close_typing_before_result(r);
    // The answer to a free instruction is never pasted into the source.
    capture::show_result_fallback(r.delivery, *result, instruction_display_text(instruction, source), "natural");
  }
  finish_run(r);
}

void dispatch_action_thread(const LauncherRunEnv& env, std::string text, std::string mode,
                            std::optional<std::string> language) {
  env.runs.capture.clock.sleep_for(kLauncherRunDelay);
  auto done = platform::guarded("dispatch_action_thread", [&] { run_palette_text_action(env, text, mode, language); });
  if (!done) clear_running_flag(env.runs);
}

void palette_action_thread(const LauncherRunEnv& env, std::string instruction, std::optional<std::string> text) {
  env.runs.capture.clock.sleep_for(kLauncherRunDelay);
  auto done = platform::guarded("palette_action_thread", [&] { run_palette_action(env, instruction, text); });
  if (!done) clear_running_flag(env.runs);
}

}  // namespace twk::actions
