#include "capture/pending_paste.h"

#include "base/strings.h"
#include "base/utf8.h"
#include "capture/delivery.h"
#include "capture/result_fallback.h"

namespace twk::capture {
namespace {

constexpr std::string_view kPromptLabel = "paste-prompt";
constexpr std::string_view kActionsLabel = "actions";
constexpr std::string_view kResultLabel = "ai-result";
constexpr std::string_view kEllipsis = "\u2026";

void hide_if_open(const DeliveryEnv& env, std::string_view label) {
  if (env.window_exists(label)) env.ui->hide(label);
}
void show_if_open(const DeliveryEnv& env, std::string_view label) {
  if (env.window_exists(label)) env.ui->show(label);
}
void close_if_open(const DeliveryEnv& env, std::string_view label) {
  if (env.window_exists(label)) env.ui->close(label);
}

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
  hide_if_open(env, kPromptLabel);
  if (from_actions) hide_if_open(env, kActionsLabel);
  s.clock.sleep_for(kRetryPromptSettle);
  DeliveryOutcome outcome = DeliveryOutcome::kFailed;
  if (from_actions) {
    s.state.with([&](core::AppState& st) { st.delivery_mode = pending->mode; });
    outcome = paste_into_target(s, pending->text);
  } else {
    outcome = deliver_with_verification(s, pending->text, pending->mode, pending->input_text);
  }
  (void)s.desktop.clipboard.write_text(pending->text);
  if (outcome == DeliveryOutcome::kFailed) {
    if (from_actions) hide_if_open(env, kActionsLabel);
    show_if_open(env, kPromptLabel);
    return false;
  }
  clear_pending_paste(s);
  close_if_open(env, kPromptLabel);
  if (from_actions) close_if_open(env, kActionsLabel);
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
  close_if_open(env, kPromptLabel);
  if (from_actions && env.window_exists(kActionsLabel)) {
    env.ui->show(kActionsLabel);
    env.ui->focus(kActionsLabel);
  }
}

OrderedJson reset_paste_prompt_position(const DeliveryEnv& env) {
  const WindowHandle last = env.capture.state.with([](core::AppState& st) { return st.last_foreground_window; });
  const LogicalArea area = env.ui != nullptr ? env.ui->window_monitor_area(last) : LogicalArea{};
  const double x = area.x + (area.width - kPromptWidth) / 2;
  const double y = area.y + area.height - kPromptBottomOffset;
  if (env.window_exists(kPromptLabel)) env.ui->place_on_top(kPromptLabel, x, y);
  return OrderedJson{{"x", x}, {"y", y}};
}

void set_review_before_insert(const CaptureServices& s, bool enabled) {
  s.state.with([enabled](core::AppState& st) { st.review_before_insert = enabled; });
}

void close_ai_result_window(const DeliveryEnv& env) {
  env.capture.state.with([](core::AppState& st) { st.ai_result_insert.reset(); });
  close_if_open(env, kResultLabel);
}

}  // namespace twk::capture
