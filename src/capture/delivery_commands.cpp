#include "capture/delivery_commands.h"

#include <optional>
#include <string>

#include "capture/clipboard_ops.h"
#include "capture/pending_paste.h"
#include "capture/result_fallback.h"

namespace twk::capture {

void register_delivery_commands(core::commands::CommandTable& table, const DeliveryEnv& env) {
  using core::commands::CommandKind;
  const DeliveryEnv* e = &env;
  const CaptureServices* s = &env.capture;
  table.add("get_paste_prompt_data", CommandKind::kSync, {}, [s] { return get_paste_prompt_data(*s); });
  table.add("retry_pending_paste", CommandKind::kBlocking, {}, [e] { return retry_pending_paste(*e); });
  table.add("copy_pending_paste", CommandKind::kSync, {}, [s] { return copy_pending_paste(*s); });
  table.add("dismiss_paste_prompt", CommandKind::kSync, {}, [e] { dismiss_paste_prompt(*e); });
  table.add("reset_paste_prompt_position", CommandKind::kSync, {}, [e] { return reset_paste_prompt_position(*e); });
  table.add("set_review_before_insert", CommandKind::kSync, {"enabled"},
            [s](bool enabled) { set_review_before_insert(*s, enabled); });
  table.add("close_ai_result_window", CommandKind::kSync, {}, [e] { close_ai_result_window(*e); });
  table.add("apply_ai_result", CommandKind::kBlocking, {"result"},
            [e](std::string result) { return apply_ai_result(*e, result); });
  table.add("write_and_paste", CommandKind::kBlocking, {"text"}, [e](std::string text) { write_and_paste(*e, text); });
  table.add("copy_result", CommandKind::kSync, {"text", "html"},
            [s](std::string text, std::optional<std::string> html) { return copy_result(*s, text, html); });
}

}  // namespace twk::capture
