// The pending paste and the commands of the paste prompt (the small window
// labelled "paste-prompt" that offers to paste, copy or dismiss a result
// that did not arrive), plus the review switch and the result window's
// close. No command here builds the prompt window: each acts on it only
// when it exists.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "capture/delivery_env.h"

namespace twk::capture {

using namespace std::chrono_literals;
inline constexpr auto kRetryPromptSettle = 150ms;

// The paste prompt's size as its position rule knows it: centred across a
// 488-pixel width, its top 250 pixels above the monitor's bottom edge.
inline constexpr double kPromptWidth = 488;
inline constexpr double kPromptBottomOffset = 250;
inline constexpr std::size_t kPreviewWholeChars = 56;
inline constexpr std::size_t kPreviewCutBytes = 55;

inline constexpr std::string_view kNothingToPaste = "Nothing to paste";
inline constexpr std::string_view kNothingToCopy = "Nothing to copy";

// The prompt's preview of a pending text: trimmed; beyond 56 characters, cut
// at the first character boundary at or after byte 55, then "…".
std::string paste_preview(std::string_view text);

void clear_pending_paste(const CaptureServices& s);

OrderedJson get_paste_prompt_data(const CaptureServices& s);
// True when the paste was verified or unverified, false when it failed.
Result<bool> retry_pending_paste(const DeliveryEnv& env);
Status copy_pending_paste(const CaptureServices& s);
void dismiss_paste_prompt(const DeliveryEnv& env);
OrderedJson reset_paste_prompt_position(const DeliveryEnv& env);
void set_review_before_insert(const CaptureServices& s, bool enabled);
void close_ai_result_window(const DeliveryEnv& env);

}  // namespace twk::capture
