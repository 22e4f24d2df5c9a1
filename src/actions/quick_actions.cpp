#include "actions/quick_actions.h"

#include "actions/catalogue.h"
#include "ai/providers.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "capture/delivery.h"
#include "capture/quick_capture.h"
#include "capture/result_fallback.h"
#include "core/log.h"
#include "platform/guard.h"
#include "windows/actions_window.h"

namespace twk::actions {
namespace {

constexpr std::string_view kTypingWindow = "typing";
constexpr std::string_view kTranslateMode = "translate";
constexpr std::string_view kCustomMode = "natural";
constexpr std::string_view kFallbackLanguage = "English";

bool window_exists(const QuickActions& q, std::string_view label) {
  return q.windows.exists && q.windows.exists(label);
}

void close_if_open(const QuickActions& q, std::string_view label) {
  if (window_exists(q, label) && q.windows.close) q.windows.close(label);
}

ai::AiRequest copy_request_settings(const QuickActions& q) {
  return q.runs.capture.state.with([](const core::AppState& s) { return request_credentials(s); });
}

// Ends a worker's failed run: the report, then the typing pop-up closed.
void fail_worker(const QuickActions& q, ActionError error) {
  report(q.runs, std::move(error));
  close_if_open(q, kTypingWindow);
}

OrderedJson done_payload(const QuickActionJob& job, const std::string& result) {
  OrderedJson p = OrderedJson::object();
  p["message"] = job.custom_prompt ? std::string(kCustomDoneMessage) : std::string(action_done_text(job.mode));
  p["type"] = job.effective_mode;
  p["original"] = job.source_text;
  p["result"] = result;
  p["source"] = std::string(kQuickActionsSource);
  return p;
}

}  // namespace

bool ai_route_usable(const ai::AiRequest& r) {
  if (!r.auth_token.empty()) return true;
  return r.byok_enabled && ai::provider_usable(r.byok_provider, r.byok_api_key, r.byok_base_url);
}

std::optional<std::string> resolve_quick_action_language(std::string_view mode,
                                                         const std::optional<std::string>& language,
                                                         std::string_view default_language) {
  if (mode != kTranslateMode) return std::nullopt;
  if (language) {
    const std::string_view given = trim(*language);
    if (!given.empty()) return std::string(given);
  }
  const std::string_view fallback = trim(default_language);
  if (!fallback.empty()) return std::string(fallback);
  return std::string(kFallbackLanguage);
}

std::string quick_action_request_text(const std::string& text, const std::optional<std::string>& custom_prompt) {
  if (!custom_prompt) return text;
  return "[instruction: " + *custom_prompt + "]\n\n" + text;
}

void capture_actions_context(const QuickActions& q) {
  const capture::CaptureServices& cs = q.runs.capture;
  // A capture still running at the deadline is left to end on its own; its
  // text is dropped with the future.
  auto captured = q.blocking.run([&cs] { return capture::capture_selection_for_actions(cs); });
  std::string text;
  if (auto got = captured.get_for(kActionsCaptureDeadline); !got) {
    core::write_log_line("[capture] actions capture gave up after 4 s");
  } else if (got->ok()) {
    text = std::move(got->value());
  }

  cs.state.with([&](core::AppState& s) {
    s.actions_text = text;
    s.actions_capture_in_progress = false;
    s.actions_capture_done = true;
  });
  cs.clock.sleep_for(kActionsContextSettle);

  // A pop-up closed meanwhile hears nothing; the stored state stays.
  if (!window_exists(q, windows::kActionsLabel)) return;
  if (q.windows.activate_actions) q.windows.activate_actions();
  OrderedJson payload = OrderedJson::object();
  payload["text"] = std::move(text);
  payload["textScale"] = q.windows.text_scale ? q.windows.text_scale() : 1.0;
  q.runs.app.events.emit("actions-context", payload);
}

void start_capture_actions_context(const QuickActions& q) {
  const QuickActions* quick = &q;
  q.runs.tasks.submit(
      [quick] { platform::guarded_noexcept("capture-actions-context", [&] { capture_actions_context(*quick); }); });
}

Result<OrderedJson> actions_execute(const QuickActions& q, ActionsExecuteArgs args) {
  core::SharedState& state = q.runs.capture.state;
  const std::string default_language = state.with([](const core::AppState& s) { return s.default_language; });
  std::optional<std::string> language = resolve_quick_action_language(args.mode, args.language, default_language);

  std::string effective_mode = args.custom_prompt ? std::string(kCustomMode) : args.mode;
  state.with([&](core::AppState& s) { s.delivery_mode = effective_mode; });

  // A custom instruction may work on no text at all (it asks for something new).
  if (!args.custom_prompt && trim(args.text).empty()) {
    report(q.runs, ActionError::no_text());
    return fail(std::string(kNoSelectionMessage));
  }

  std::string request_text = quick_action_request_text(args.text, args.custom_prompt);
  if (q.action_used) q.action_used(kQuickActionsSurface, effective_mode);

  if (!args.show_in_window) {
    QuickActionJob job{std::move(args.mode), std::move(request_text),       std::move(effective_mode),
                       std::move(args.text), std::move(args.custom_prompt), std::move(language)};
    job.target = capture::delivery_target_now(q.runs.capture);
    state.with([&](core::AppState& s) {
      job.captured = s.actions_text;
      job.opening = s.actions_opening;
    });
    close_if_open(q, windows::kActionsLabel);
    const QuickActions* quick = &q;
    const bool started = q.runs.app.threads.spawn("action-execute", [quick, job = std::move(job)] {
      platform::guarded_noexcept("action-execute", [&] { actions_execute_thread(*quick, job); });
    });
    if (!started) {
      core::write_log_line("[action] quick action worker could not start");
      return fail(std::string(kWorkerStartFailed));
    }
    return OrderedJson{{"mode", "paste"}};
  }

  ai::AiRequest request = copy_request_settings(q);
  if (!ai_route_usable(request)) return fail(std::string(kLoginFirstMessage));
  request.text = std::move(request_text);
  request.mode = std::move(effective_mode);
  request.language = std::move(language);
  request.custom_prompt = args.custom_prompt.has_value();
  ai::start_actions_ai_stream(q.runs.tasks, q.runs.streams, ai::ActionsStreamInput{std::move(request), args.text});
  return OrderedJson{{"streaming", true}};
}

void actions_execute_thread(const QuickActions& q, const QuickActionJob& job) {
  const capture::CaptureServices& cs = q.runs.capture;
  platform::Clock& clock = cs.clock;

  clock.sleep_for(kQuickPasteBeforeRefocus);
  capture::refocus_target_window(cs, job.target);
  clock.sleep_for(kQuickPasteAfterRefocus);

  const std::string label_word = job.custom_prompt ? std::string("custom") : job.mode;
  if (q.windows.show_processing_popup) q.windows.show_processing_popup(label_word);
  clock.sleep_for(kQuickPasteAfterProgress);

  ai::AiRequest request = copy_request_settings(q);
  if (!ai_route_usable(request)) return fail_worker(q, ActionError::signed_out());
  request.text = job.request_text;
  request.mode = job.effective_mode;
  request.language = job.language;
  request.app_category.reset();
  request.custom_prompt = job.custom_prompt.has_value();
  if (q.runs.before_request) {
    cs.state.with([&](const core::AppState& s) { q.runs.before_request(s); });
  }
  const ai::AiResponse answer = ai::run_ai_action_request(request);

  if (answer.error) return fail_worker(q, classify_service_error(*answer.error, error_source(answer)));
  if (!answer.result) return fail_worker(q, ActionError::network());
  const std::string& result = *answer.result;

  if (answer.credits_remaining) {
    const auto credits = static_cast<std::uint32_t>(*answer.credits_remaining);
    cs.state.with([&](core::AppState& s) { s.credits_remaining = credits; });
    q.runs.app.events.emit("credits-update", credits_payload(credits));
  }

  if (window_exists(q, kTypingWindow)) {
    if (q.windows.close) q.windows.close(kTypingWindow);
    clock.sleep_for(kQuickPasteAfterTypingClosed);
  }

  const capture::Delivery delivery = capture::paste_into_target(cs, result, job.target, {}, job.captured);
  const capture::DeliveryOutcome outcome = delivery.outcome;
  core::log_deliver(capture::outcome_log_name("quick-actions", outcome), utf8::char_count(result));
  auto toast_clipboard = [&] {
    OrderedJson toast = OrderedJson::object();
    toast["type"] = "info";
    toast["title"] = std::string(kReplyCopiedTitle);
    toast["message"] = capture::manual_paste_hint(cs, job.mode);
    q.runs.app.events.emit("show-toast", toast);
  };
  if (outcome == capture::DeliveryOutcome::kFailed) {
    // The pop-up opens again with the answer, unless the person opened it
    // meanwhile for something else: that opening is theirs, and the answer
    // waits on the clipboard.
    const bool same_opening = cs.state.with([&](const core::AppState& s) { return s.actions_opening == job.opening; });
    if (!same_opening) {
      toast_clipboard();
    } else if (q.windows.reopen_after_failed_paste) {
      q.windows.reopen_after_failed_paste(job.source_text, result);
    }
    return;
  }
  q.runs.app.events.emit("action-done", done_payload(job, result));
  if (outcome == capture::DeliveryOutcome::kUnverified) toast_clipboard();
}

void register_quick_action_commands(core::commands::CommandTable& table, const QuickActions& q) {
  using core::commands::CommandKind;
  core::SharedState* state = &q.runs.capture.state;
  table.add("get_actions_text", CommandKind::kSync, {},
            [state] { return state->with([](const core::AppState& s) { return s.actions_text; }); });
  table.add("get_actions_capture_status", CommandKind::kSync, {}, [state] {
    OrderedJson status = OrderedJson::object();
    state->with([&](const core::AppState& s) {
      status["text"] = s.actions_text;
      status["done"] = s.actions_capture_done;
      status["inProgress"] = s.actions_capture_in_progress;
    });
    return status;
  });
  table.add("actions_execute", CommandKind::kAsync, {"mode", "text", "customPrompt", "showInWindow", "language"},
            [&q](std::string mode, std::string text, std::optional<std::string> custom_prompt, bool show_in_window,
                 std::optional<std::string> language) {
              return actions_execute(q, ActionsExecuteArgs{std::move(mode), std::move(text), std::move(custom_prompt),
                                                           show_in_window, std::move(language)});
            });
}

}  // namespace twk::actions
