#include "capture/pending_paste.h"

#include "base/strings.h"
#include "base/utf8.h"
#include "capture/delivery.h"
#include "capture/result_fallback.h"

namespace twk::capture {
namespace {

constexpr std::string_view kEllipsis = "\u2026";

}  // namespace

std::string paste_preview(std::string_view text) {
  const std::string_view trimmed = trim(text);
  if (utf8::char_count(trimmed) <= kPreviewWholeChars) return std::string(trimmed);
  std::size_t end = kPreviewCutBytes;
  while (end < trimmed.size() && (static_cast<unsigned char>(trimmed[end]) & 0xC0) == 0x80) ++end;
  return std::string(trimmed.substr(0, end)) + std::string(kEllipsis);
}

void clear_pending_paste(const CaptureServices& s) {
  s.state.with([](core::AppState& st) { st.pending_paste.reset(); });
}

OrderedJson get_paste_prompt_data(const CaptureServices& s) {
  const std::string preview = s.state.with(
      [](core::AppState& st) { return st.pending_paste ? paste_preview(st.pending_paste->text) : std::string(); });
  return OrderedJson{{"pasteShortcut", "Ctrl+V"}, {"preview", preview}};
}

Result<bool> retry_pending_paste(const DeliveryEnv& env) {
  const CaptureServices& s = env.capture;
  const auto pending = s.state.with([](core::AppState& st) { return st.pending_paste; });
  if (!pending) return fail(std::string(kNothingToPaste));
  const bool from_actions = pending->source == kSurfaceActions;
  env.hide_if_open(kPastePromptLabel);
  if (from_actions) env.hide_if_open(kActionsWindowLabel);
  s.clock.sleep_for(kRetryPromptSettle);
  DeliveryOutcome outcome = DeliveryOutcome::kFailed;
  if (from_actions) {
    s.state.with([&](core::AppState& st) { st.delivery_mode = pending->mode; });
    outcome = paste_into_target(s, pending->text, delivery_target_now(s)).outcome;
  } else {
    outcome = deliver_with_verification(s, pending->text, pending->mode, pending->input_text).outcome;
  }
  (void)s.desktop.clipboard.write_text(pending->text);
  if (outcome == DeliveryOutcome::kFailed) {
    if (from_actions) env.hide_if_open(kActionsWindowLabel);
    env.show_if_open(kPastePromptLabel);
    return false;
  }
  clear_pending_paste(s);
  env.close_if_open(kPastePromptLabel);
  if (from_actions) env.close_if_open(kActionsWindowLabel);
  return true;
}

Status copy_pending_paste(const CaptureServices& s) {
  const auto text = s.state.with([](core::AppState& st) -> std::optional<std::string> {
    if (!st.pending_paste) return std::nullopt;
    return st.pending_paste->text;
  });
  if (!text) return fail(std::string(kNothingToCopy));
  if (auto written = s.desktop.clipboard.write_text(*text); !written.ok()) {
    return fail("Clipboard error: " + written.error());
  }
  return {};
}

void dismiss_paste_prompt(const DeliveryEnv& env) {
  const bool from_actions = env.capture.state.with(
      [](core::AppState& st) { return st.pending_paste && st.pending_paste->source == kSurfaceActions; });
  clear_pending_paste(env.capture);
  env.close_if_open(kPastePromptLabel);
  if (from_actions && env.window_exists(kActionsWindowLabel)) {
    env.ui->show(kActionsWindowLabel);
    env.ui->focus(kActionsWindowLabel);
  }
}

OrderedJson reset_paste_prompt_position(const DeliveryEnv& env) {
  const WindowHandle last = env.capture.state.with([](core::AppState& st) { return st.last_foreground_window; });
  const LogicalArea area = env.ui != nullptr ? env.ui->window_monitor_area(last) : LogicalArea{};
  const double x = area.x + (area.width - kPromptWidth) / 2;
  const double y = area.y + area.height - kPromptBottomOffset;
  if (env.window_exists(kPastePromptLabel)) env.ui->place_on_top(kPastePromptLabel, x, y);
  return OrderedJson{{"x", x}, {"y", y}};
}

void set_review_before_insert(const CaptureServices& s, bool enabled) {
  s.state.with([enabled](core::AppState& st) { st.review_before_insert = enabled; });
}

void close_ai_result_window(const DeliveryEnv& env) {
  env.capture.state.with([](core::AppState& st) { st.ai_result_insert.reset(); });
  env.close_if_open(kResultWindowLabel);
}

}  // namespace twk::capture
