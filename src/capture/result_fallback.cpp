#include "capture/result_fallback.h"

#include "base/strings.h"
#include "base/utf8.h"
#include "capture/app_context.h"
#include "capture/focused_control.h"
#include "capture/text_detection.h"
#include "capture/undo_stack.h"
#include "core/log.h"

namespace twk::capture {
namespace {

constexpr std::string_view kFallbackMode = "fix";
constexpr std::string_view kActionsFallbackMode = "reply";
constexpr std::string_view kInsertFallbackMode = "ask";
constexpr std::string_view kUnknownApp = "your app";

std::string mode_or(std::string mode, std::string_view fallback) {
  if (mode.empty()) return std::string(fallback);
  return mode;
}

void log_outcome(std::string_view surface, DeliveryOutcome outcome, std::string_view result) {
  core::log_deliver(outcome_log_name(surface, outcome), utf8::char_count(result));
}

// The plain text on the clipboard; a failing clipboard is left as it is.
void put_on_clipboard(const CaptureServices& s, std::string_view text) { (void)write_clipboard(s, text); }

std::string_view fallback_message(std::string_view mode) {
  if (mode == "ask" || mode == "gen") return "Result ready - review in the window or use Insert";
  if (mode == "natural") return "Answer ready - review it in the Result window, or paste with ⌘V / Ctrl+V";
  return "Result ready - review it in the Result window, or paste with ⌘V / Ctrl+V";
}

// Stores the result for the paste prompt and the result window's Insert.
void store_palette_fallback(const CaptureServices& s, const std::string& result, const std::string& source_text,
                            const std::string& mode, bool source_removed) {
  const std::string in_field = source_removed ? std::string() : source_text;
  s.state.with([&](core::AppState& st) {
    st.pending_paste = core::PendingPaste{result, in_field, mode, std::string(kSurfacePalette)};
    st.ai_result_insert = std::make_pair(in_field, mode);
    st.delivery_mode = mode;
  });
}

// Starts `body` on a thread of its own; nobody waits for it. A thread that
// cannot be started is logged by the spawner and the task is skipped.
template <class F>
void start_task(const DeliveryEnv& env, const char* name, F body) {
  env.capture.threads.spawn(name, std::move(body));
}

void show_delivery_result_task(const DeliveryEnv* env, const core::AiResultData& data) {
  if (env->ui != nullptr) (void)env->ui->show_ai_result_window(data);
}

void report_paste_failure_task(const DeliveryEnv* env, const core::AiResultData& data, const std::string& hint) {
  if (env->ui == nullptr || !env->ui->show_ai_result_window(data).ok()) return;
  env->capture.clock.sleep_for(kResultWindowHintDelay);
  if (env->window_exists(kResultWindowLabel)) {
    env->emit("ai-result-paste-failed", OrderedJson{{"fromRecovery", true}, {"hint", hint}});
  }
}

TextContext detect_under_lock(const CaptureServices& s) {
  auto state = s.state.lock();
  if (!state->uia_detection_enabled) return TextContext::no_field();
  return detect_text_with_timeout(s, UiaDetector{}, kShortDetectionLimit);
}

}  // namespace

std::string outcome_log_name(std::string_view surface, DeliveryOutcome outcome) {
  return std::string(surface) + "-" + std::string(outcome_word(outcome));
}

std::string_view paste_field_word(std::string_view mode, core::AppCategory category) {
  if (is_reply_mode(mode)) return "message box";
  switch (category) {
    case core::AppCategory::kMessaging:
      return "message box";
    case core::AppCategory::kEmail:
      return "email body";
    case core::AppCategory::kIde:
      return "editor";
    case core::AppCategory::kDocument:
      return "document";
    case core::AppCategory::kTerminal:
      return "terminal";
    case core::AppCategory::kBrowser:
    case core::AppCategory::kSocial:
    case core::AppCategory::kOther:
      return "text field";
  }
  return "text field";
}

std::string target_app_name(const CaptureServices& s) {
  const auto context = s.state.with([](core::AppState& st) { return st.app_context; });
  if (!context) return std::string(kUnknownApp);
  std::string name = app_display_name(context->app);
  if (name.empty()) return std::string(kUnknownApp);
  return name;
}

std::string manual_paste_hint(const CaptureServices& s, std::string_view mode) {
  const auto category = s.state.with([](core::AppState& st) { return st.target_category; });
  return "Switch to " + target_app_name(s) + ", click in the " + std::string(paste_field_word(mode, category)) +
         " where you want the text, then press Ctrl+V. It's on your clipboard.";
}

bool shows_result_in_window(const CaptureServices& s, std::string_view mode, bool page_mode) {
  if (page_mode || mode == "ask") return true;
  return s.state.with([](core::AppState& st) { return st.review_before_insert; });
}

bool wait_target_and_detect_text(const CaptureServices& s, std::string_view source_text) {
  if (trim(source_text).empty()) return true;
  s.clock.sleep_for(kDetectTargetSettle);
  if (detect_under_lock(s).found()) return false;
  s.clock.sleep_for(kDetectTargetRetry);
  if (detect_under_lock(s).found()) return false;
  // The launcher pastes either way; the look only wakes the control up.
  (void)focused_edit_control(s, platform::kNoWindow);
  return false;
}

void show_result_fallback(const DeliveryEnv& env, const std::string& result, const std::string& source_text,
                          std::string mode, bool source_removed) {
  mode = mode_or(std::move(mode), kFallbackMode);
  put_on_clipboard(env.capture, result);
  store_palette_fallback(env.capture, result, source_text, mode, source_removed);
  env.emit("action-done", OrderedJson{{"message", fallback_message(mode)},
                                      {"original", source_text},
                                      {"result", result},
                                      {"showResultWindow", true},
                                      {"source", kSurfacePalette},
                                      {"type", mode}});
  start_task(env, "deliver-result", [e = &env, data = core::AiResultData{source_text, result, mode, source_removed}] {
    show_delivery_result_task(e, data);
  });
}

Result<OrderedJson> deliver_actions_result(const DeliveryEnv& env, const Delivery& delivery, const std::string& result,
                                           const std::optional<std::string>& html, std::uint64_t opening) {
  log_outcome(kSurfaceActions, delivery.outcome, result);
  std::optional<std::string_view> fragment;
  if (html) fragment = *html;
  (void)write_clipboard(env.capture, result, fragment);
  if (delivery.outcome == DeliveryOutcome::kVerified) return OrderedJson{{"ok", true}, {"verified", true}};
  const std::string mode = env.capture.state.with([](core::AppState& st) { return st.delivery_mode; });
  std::string hint = manual_paste_hint(env.capture, mode);
  if (!delivery.target_left) report_actions_paste_failed(env, result, opening);
  if (delivery.outcome == DeliveryOutcome::kFailed) return fail(std::move(hint));
  return OrderedJson{{"message", hint}, {"needs_manual_paste", true}, {"ok", true}, {"verified", false}};
}

void deliver_palette_result(const DeliveryEnv& env, DeliveryOutcome outcome, const std::string& result,
                            const std::string& source_text, const std::string& mode) {
  log_outcome(kSurfacePalette, outcome, result);
  put_on_clipboard(env.capture, result);
  if (outcome == DeliveryOutcome::kFailed) {
    report_palette_paste_failed(env, result, source_text, mode);
    const std::string hint = manual_paste_hint(env.capture, mode);
    if (env.hooks.report_delivery_error) env.hooks.report_delivery_error(hint);
    return;
  }
  const std::string done = env.hooks.action_done_text ? env.hooks.action_done_text(mode) : std::string("Done");
  env.emit("action-done", OrderedJson{{"message", done},
                                      {"original", source_text},
                                      {"result", result},
                                      {"source", kSurfacePalette},
                                      {"type", mode}});
}

void report_palette_paste_failed(const DeliveryEnv& env, const std::string& result, const std::string& source_text,
                                 std::string mode) {
  mode = mode_or(std::move(mode), kFallbackMode);
  std::string hint = manual_paste_hint(env.capture, mode);
  const std::string app = target_app_name(env.capture);
  put_on_clipboard(env.capture, result);
  store_palette_fallback(env.capture, result, source_text, mode, false);
  env.emit(
      "palette-paste-failed",
      OrderedJson{{"hint", hint}, {"mode", mode}, {"result", result}, {"source", source_text}, {"targetApp", app}});
  start_task(env, "deliver-report",
             [e = &env, data = core::AiResultData{source_text, result, mode}, hint = std::move(hint)] {
               report_paste_failure_task(e, data, hint);
             });
}

void report_actions_paste_failed(const DeliveryEnv& env, const std::string& result, std::uint64_t opening) {
  std::string source_text;
  std::string mode;
  const bool latest = env.capture.state.with([&](core::AppState& st) {
    source_text = st.actions_text;
    mode = st.delivery_mode;
    return st.actions_opening == opening;
  });
  if (!latest) {
    core::write_log_line("[deliver] a paste report of an earlier quick-actions opening: not shown");
    return;
  }
  mode = mode_or(std::move(mode), kActionsFallbackMode);
  const std::string hint = manual_paste_hint(env.capture, mode);
  const OrderedJson payload{{"hint", hint},
                            {"mode", mode},
                            {"opening", opening},
                            {"result", result},
                            {"targetApp", target_app_name(env.capture)}};
  env.capture.state.with([&](core::AppState& st) {
    st.pending_paste = core::PendingPaste{result, source_text, mode, std::string(kSurfaceActions)};
  });
  if (env.window_exists(kActionsWindowLabel)) {
    env.ui->show(kActionsWindowLabel);
    env.emit("actions-paste-failed", payload);
  }
  env.emit("actions-paste-failed", payload);
}

Status apply_ai_result(const DeliveryEnv& env, const std::string& result) {
  const CaptureServices& s = env.capture;
  env.hide_if_open(kResultWindowLabel);
  s.clock.sleep_for(kResultWindowHideSettle);
  const auto insert = s.state.with([](core::AppState& st) {
    return st.ai_result_insert.value_or(std::make_pair(std::string(), std::string(kInsertFallbackMode)));
  });
  const std::string& source_text = insert.first;
  const std::string& mode = insert.second;
  const Delivery delivery = deliver_with_verification(s, result, mode, source_text);
  const DeliveryOutcome outcome = delivery.outcome;
  // The answer's undo entry (pushed when it was shown here) learns where it
  // went in.
  s.state.with([&](core::AppState& st) { mark_undo_pasted(st, result, delivery.pasted); });
  put_on_clipboard(s, result);
  if (outcome == DeliveryOutcome::kFailed) {
    std::string hint = manual_paste_hint(s, mode);
    s.state.with([&](core::AppState& st) {
      st.pending_paste = core::PendingPaste{result, source_text, mode, std::string(kSurfacePalette)};
    });
    if (env.window_exists(kResultWindowLabel)) {
      env.ui->show(kResultWindowLabel);
      env.ui->focus(kResultWindowLabel);
      env.emit("ai-result-paste-failed", OrderedJson{{"hint", hint}});
    }
    return fail(std::move(hint));
  }
  s.state.with([](core::AppState& st) { st.ai_result_insert.reset(); });
  env.close_if_open(kResultWindowLabel);
  // The window's page is gone with its window, so the main window hears of
  // the insertion from here.
  env.emit_to(kMainWindowLabel, "ai-result-insert",
              OrderedJson{{"prompt", source_text}, {"result", result}, {"mode", mode}});
  return {};
}

}  // namespace twk::capture
