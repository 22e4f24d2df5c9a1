#include "actions/quick_action_results.h"

#include "base/strings.h"
#include "capture/delivery.h"
#include "capture/result_fallback.h"
#include "capture/undo_stack.h"
#include "windows/actions_window.h"

namespace twk::actions {
namespace {

// What an Insert of the pop-up delivers for: the opening it came from, its
// target and the selection that opening captured, taken when the page asked.
struct InsertFor {
  std::uint64_t opening = 0;
  WindowHandle target = platform::kNoWindow;
  std::string captured;
};

InsertFor insert_for(const QuickActions& q) {
  const capture::CaptureServices& cs = q.runs.capture;
  InsertFor f;
  f.target = capture::delivery_target_now(cs);
  cs.state.with([&](const core::AppState& s) {
    f.opening = s.actions_opening;
    f.captured = s.actions_text;
  });
  return f;
}

// The paste on the blocking pool, after `pause`; the task's own failure as
// its description. The answer's undo entry (pushed by its stream) learns
// where it went in.
Result<capture::Delivery> paste_on_pool(const QuickActions& q, const std::string& result,
                                        const std::optional<std::string>& html, const InsertFor& f,
                                        platform::Millis pause) {
  const capture::CaptureServices* cs = &q.runs.capture;
  auto pasted = q.blocking.run([cs, result, html, f, pause] {
    cs->clock.sleep_for(pause);
    std::optional<std::string_view> fragment;
    if (html) fragment = *html;
    const capture::Delivery d = capture::paste_into_target(*cs, result, f.target, fragment, f.captured);
    cs->state.with([&](core::AppState& s) { capture::mark_undo_pasted(s, result, d.pasted); });
    return d;
  });
  return pasted.get();
}

}  // namespace

Result<OrderedJson> actions_insert_result(const QuickActions& q, const std::string& result,
                                          const std::optional<std::string>& html) {
  if (trim(result).empty()) return fail(std::string(kNothingToInsert));
  const InsertFor f = insert_for(q);
  const bool shown = q.windows.exists && q.windows.exists(windows::kActionsLabel);
  if (shown && q.windows.hide) q.windows.hide(windows::kActionsLabel);

  auto delivery = paste_on_pool(q, result, html, f, kInsertAfterHide);
  if (!delivery) return fail(std::string(kInsertFailedPrefix) + delivery.error());

  auto reply = capture::deliver_actions_result(q.runs.delivery, *delivery, result, html, f.opening);
  if (!reply) return reply;
  if (delivery->outcome == capture::DeliveryOutcome::kVerified && q.windows.exists &&
      q.windows.exists(windows::kActionsLabel) && q.windows.close) {
    q.windows.close(windows::kActionsLabel);
  }
  return reply;
}

Result<OrderedJson> actions_deliver_result(const QuickActions& q, const std::string& result,
                                           const std::optional<std::string>& html) {
  if (trim(result).empty()) return fail(std::string(kNothingToDeliver));
  const InsertFor f = insert_for(q);
  auto delivery = paste_on_pool(q, result, html, f, platform::Millis{0});
  if (!delivery) return fail(std::string(kPasteTaskFailedPrefix) + delivery.error());
  return capture::deliver_actions_result(q.runs.delivery, *delivery, result, html, f.opening);
}

Result<OrderedJson> get_ai_result_data(core::SharedState& state) {
  std::optional<core::AiResultData> taken = state.with([](core::AppState& s) {
    std::optional<core::AiResultData> out = std::move(s.pending_ai_result);
    s.pending_ai_result.reset();
    return out;
  });
  if (!taken) return fail(std::string(kNoPendingResult));
  OrderedJson out{
      {"mode", std::move(taken->mode)}, {"prompt", std::move(taken->prompt)}, {"result", std::move(taken->result)}};
  if (!taken->error.empty()) out["error"] = std::move(taken->error);
  return out;
}

void register_quick_action_result_commands(core::commands::CommandTable& table, const QuickActions& q) {
  using core::commands::CommandKind;
  table.add("actions_insert_result", CommandKind::kAsync, {"result", "html"},
            [&q](const std::string& result, const std::optional<std::string>& html) {
              return actions_insert_result(q, result, html);
            });
  table.add("actions_deliver_result", CommandKind::kAsync, {"result", "html"},
            [&q](const std::string& result, const std::optional<std::string>& html) {
              return actions_deliver_result(q, result, html);
            });
  core::SharedState* state = &q.runs.capture.state;
  table.add("get_ai_result_data", CommandKind::kAsync, {}, [state] { return get_ai_result_data(*state); });
}

}  // namespace twk::actions
