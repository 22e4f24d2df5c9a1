#include "actions/quick_action_results.h"

#include "base/strings.h"
#include "capture/delivery.h"
#include "capture/result_fallback.h"
#include "windows/actions_window.h"

namespace twk::actions {
namespace {

// The paste on the blocking pool, after `pause`; the task's own failure as
// its description.
Result<capture::DeliveryOutcome> paste_on_pool(const QuickActions& q, const std::string& result,
                                               const std::optional<std::string>& html, platform::Millis pause) {
  const capture::CaptureServices* cs = &q.runs.capture;
  auto pasted = q.blocking.run([cs, result, html, pause] {
    cs->clock.sleep_for(pause);
    std::optional<std::string_view> fragment;
    if (html) fragment = *html;
    return capture::paste_into_target(*cs, result, fragment);
  });
  return pasted.get();
}

}  // namespace

Result<OrderedJson> actions_insert_result(const QuickActions& q, const std::string& result,
                                          const std::optional<std::string>& html) {
  if (trim(result).empty()) return fail(std::string(kNothingToInsert));
  const bool shown = q.windows.exists && q.windows.exists(windows::kActionsLabel);
  if (shown && q.windows.hide) q.windows.hide(windows::kActionsLabel);

  auto outcome = paste_on_pool(q, result, html, kInsertAfterHide);
  if (!outcome) return fail(std::string(kInsertFailedPrefix) + outcome.error());

  auto reply = capture::deliver_actions_result(q.runs.delivery, *outcome, result, html);
  if (!reply) return reply;
  if (*outcome == capture::DeliveryOutcome::kVerified && q.windows.exists && q.windows.exists(windows::kActionsLabel) &&
      q.windows.close) {
    q.windows.close(windows::kActionsLabel);
  }
  return reply;
}

Result<OrderedJson> actions_deliver_result(const QuickActions& q, const std::string& result,
                                           const std::optional<std::string>& html) {
  if (trim(result).empty()) return fail(std::string(kNothingToDeliver));
  auto outcome = paste_on_pool(q, result, html, platform::Millis{0});
  if (!outcome) return fail(std::string(kPasteTaskFailedPrefix) + outcome.error());
  return capture::deliver_actions_result(q.runs.delivery, *outcome, result, html);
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
