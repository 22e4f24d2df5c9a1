#include "ai/stream_tasks.h"

#include "ai/streams.h"
#include "platform/guard.h"

namespace twk::ai {
namespace {

constexpr std::string_view kActionsLabel = "actions";
constexpr std::string_view kResultLabel = "ai-result";
constexpr std::string_view kTypingLabel = "typing";

OrderedJson start_payload(const std::string& prompt, const std::string& mode) {
  OrderedJson p = OrderedJson::object();
  p["prompt"] = prompt;
  p["mode"] = mode;
  return p;
}

OrderedJson done_payload(const std::string& prompt, const std::string& result, const std::string& mode) {
  OrderedJson p = OrderedJson::object();
  p["prompt"] = prompt;
  p["result"] = result;
  p["mode"] = mode;
  return p;
}

OrderedJson action_done_payload(const std::string& message, const std::string& mode, const std::string& original,
                                const std::string& result, std::string_view source) {
  OrderedJson p = OrderedJson::object();
  p["message"] = message;
  p["type"] = mode;
  p["original"] = original;
  p["result"] = result;
  p["source"] = std::string(source);
  return p;
}

OrderedJson credits_payload(std::uint32_t credits) {
  OrderedJson p = OrderedJson::object();
  p["credits"] = static_cast<std::int32_t>(credits);  // the balance is a signed number
  return p;
}

void report(StreamTaskContext& ctx, const std::string& failure, const AiRequest& request) {
  if (!ctx.services.report_failure) return;
  ctx.services.report_failure(
      failure, uses_own_key(request.byok_enabled, request.byok_provider, request.byok_api_key, request.byok_base_url));
}

// Stores a finished answer; returns the balance to announce. The lock is
// released before anything is sent.
std::uint32_t store_answer(StreamTaskContext& ctx, const std::string& input, const std::string& mode,
                           const StreamedCompletion& answer, bool ends_action) {
  auto s = ctx.state.lock();
  s->last_action_input = input;
  s->push_undo(core::UndoEntry{input, answer.text, {}});
  if (answer.credits_remaining) s->credits_remaining = static_cast<std::uint32_t>(*answer.credits_remaining);
  s->pending_ai_result = core::AiResultData{input, answer.text, mode};
  if (ends_action) {
    s->action_running = false;
    s->action_started_at = ctx.clock.now();
  }
  return s->credits_remaining;
}

}  // namespace

void run_actions_ai_stream(StreamTaskContext& ctx, ActionsStreamInput input) {
  const std::string& source = input.source_text;
  const std::string mode = input.request.mode;
  if (ctx.services.hide_window) ctx.services.hide_window(kTypingLabel);
  ctx.events.emit_to(kActionsLabel, "ai-result-stream-start", start_payload(source, mode));

  // The actions pop-up passes no app category.
  input.request.app_category.reset();
  auto answer = stream_ai_completion(input.request, ctx.events, kActionsLabel);
  if (!answer.ok()) {
    OrderedJson failed = OrderedJson::object();
    failed["message"] = answer.error();
    ctx.events.emit_to(kActionsLabel, "ai-result-stream-failed", failed);
    report(ctx, answer.error(), input.request);
    return;
  }
  const std::uint32_t credits = store_answer(ctx, source, mode, *answer, /*ends_action=*/false);
  ctx.events.emit("credits-update", credits_payload(credits));
  ctx.events.emit_to(kActionsLabel, "ai-result-stream-done", done_payload(source, answer->text, mode));
  ctx.events.emit("action-done", action_done_payload("Done", mode, source, answer->text, kActionsLabel));
}

void run_result_ai_stream(StreamTaskContext& ctx, const ResultStreamInput& input) {
  const std::string captured = input.request.text;
  const std::string mode = input.request.mode;
  Status shown;
  if (ctx.services.show_ai_result_window) {
    // Text the capture removed from the field is put back on failure.
    const bool removed = static_cast<bool>(input.put_back_removed_text);
    shown = ctx.services.show_ai_result_window(core::AiResultData{captured, "", mode, removed});
  }
  // A window that could not be shown leaves the typing pop-up up; the stream
  // still runs and its end is still announced.
  if (shown.ok() && ctx.services.hide_window) ctx.services.hide_window(kTypingLabel);
  ctx.clock.sleep_for(kResultWindowSettle);
  ctx.events.emit_to(kResultLabel, "ai-result-stream-start", start_payload(captured, mode));

  auto answer = stream_ai_completion(input.request, ctx.events, kResultLabel);
  if (!answer.ok()) {
    const bool removed = static_cast<bool>(input.put_back_removed_text);
    ctx.state.with([&](core::AppState& s) {
      s.action_running = false;
      // Kept for a page that loads after this: it asks for its data then.
      s.pending_ai_result = core::AiResultData{captured, "", mode, removed, answer.error()};
    });
    if (input.put_back_removed_text) input.put_back_removed_text();
    // The result window waits on its stream: without its own word of the
    // failure it would stay on its loading dots with nothing to press.
    OrderedJson failed = OrderedJson::object();
    failed["message"] = answer.error();
    ctx.events.emit_to(kResultLabel, "ai-result-error", failed);
    report(ctx, answer.error(), input.request);
    return;
  }
  const std::uint32_t credits = store_answer(ctx, captured, mode, *answer, /*ends_action=*/true);
  ctx.events.emit("credits-update", credits_payload(credits));
  ctx.events.emit_to(kResultLabel, "ai-result-stream-done", done_payload(captured, answer->text, mode));
  const std::string done_text = ctx.services.action_done_text ? ctx.services.action_done_text(mode) : "Done";
  ctx.events.emit("action-done", action_done_payload(done_text, mode, captured, answer->text, kResultLabel));
}

void start_actions_ai_stream(platform::WorkerPool& tasks, StreamTaskContext& ctx, ActionsStreamInput input) {
  tasks.submit([&ctx, input = std::move(input)]() mutable {
    platform::guarded_noexcept("actions-ai-stream", [&] { run_actions_ai_stream(ctx, std::move(input)); });
  });
}

void start_result_ai_stream(platform::WorkerPool& tasks, StreamTaskContext& ctx, ResultStreamInput input) {
  tasks.submit([&ctx, input = std::move(input)]() mutable {
    platform::guarded_noexcept("result-ai-stream", [&] { run_result_ai_stream(ctx, input); });
  });
}

}  // namespace twk::ai
