// What happens to a result that does not go straight into the target: shown
// in the result window instead, or reported after a paste that could not be
// verified, always with the text on the clipboard, a hint that says where to
// paste it, a pending paste the paste prompt can retry, and the result
// window's Insert (apply_ai_result).
//
// Runs on the caller's worker thread, except the two result-window tasks,
// which run on threads of their own and are never waited for. The state lock
// is taken for short copies and writes only (and during the automation reads
// of wait_target_and_detect_text); events are emitted after it is released.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "capture/delivery.h"
#include "capture/delivery_env.h"
#include "core/state/records.h"

namespace twk::capture {

using namespace std::chrono_literals;
inline constexpr auto kDetectTargetSettle = 120ms;
inline constexpr auto kDetectTargetRetry = 400ms;
inline constexpr auto kResultWindowHintDelay = 400ms;
inline constexpr auto kResultWindowHideSettle = 150ms;

// Surfaces of a pending paste.
inline constexpr std::string_view kSurfaceActions = "actions";
inline constexpr std::string_view kSurfacePalette = "palette";

// "actions-verified", "palette-failed", ...
std::string outcome_log_name(std::string_view surface, DeliveryOutcome outcome);

// The word for where to paste: "message box" for reply modes, else by the
// target's category.
std::string_view paste_field_word(std::string_view mode, core::AppCategory category);
// The display name of the application in the app context; "your app" when
// there is none or its name is empty.
std::string target_app_name(const CaptureServices& s);
// "Switch to {app}, click in the {field} where you want the text, then press
// Ctrl+V. It's on your clipboard."
std::string manual_paste_hint(const CaptureServices& s, std::string_view mode);

// True when the result is streamed into the result window instead of being
// pasted: the page asks for it, the mode is "ask", or results wait for review.
bool shows_result_in_window(const CaptureServices& s, std::string_view mode, bool page_mode);
// The launcher's question before it delivers: true (show in the window) for
// a blank source text; otherwise two automation looks for a field.
bool wait_target_and_detect_text(const CaptureServices& s, std::string_view source_text);

// `source_removed`: the flow took the source text out of the field, so a
// later Insert or paste prompt pastes at the caret.
void show_result_fallback(const DeliveryEnv& env, const std::string& result, const std::string& source_text,
                          std::string mode, bool source_removed = false);

// The answer of the quick-actions insert commands: {ok, verified} or
// {message, needs_manual_paste, ok, verified}, or the hint as the error.
// An outcome that is not verified is reported to the pop-up's `opening`
// (the one the Insert came from), except when another window was in front:
// then the answer simply waits on the clipboard.
Result<OrderedJson> deliver_actions_result(const DeliveryEnv& env, const Delivery& delivery, const std::string& result,
                                           const std::optional<std::string>& html, std::uint64_t opening);
// After the launcher's delivery: log, clipboard, then done or the failure report.
void deliver_palette_result(const DeliveryEnv& env, DeliveryOutcome outcome, const std::string& result,
                            const std::string& source_text, const std::string& mode);

void report_palette_paste_failed(const DeliveryEnv& env, const std::string& result, const std::string& source_text,
                                 std::string mode);
// Shows the quick-actions pop-up again with the answer and the hint
// ("actions-paste-failed", which names the opening), only while `opening`
// is still the pop-up's latest: a later opening is never shown an earlier
// delivery's answer.
void report_actions_paste_failed(const DeliveryEnv& env, const std::string& result, std::uint64_t opening);

// apply_ai_result: the result window's Insert. Null, or the hint as the error.
Status apply_ai_result(const DeliveryEnv& env, const std::string& result);

}  // namespace twk::capture
