#include "actions/keyboard_routines.h"

#include "base/strings.h"
#include "capture/app_context.h"
#include "capture/clipboard_ops.h"
#include "capture/delivery.h"
#include "capture/input_focus.h"
#include "capture/input_lock.h"
#include "capture/text_detection.h"
#include "capture/undo_stack.h"
#include "core/log.h"
#include "platform/keys.h"

namespace twk::actions {
namespace {

namespace vk = platform::vk;
using namespace std::chrono_literals;
using capture::release_held_modifiers;
using capture::send_ctrl_chord;

// Time for the target application to act on each step.
constexpr auto kBeforeSelectAll = 30ms;
constexpr auto kAfterSelectAll = 100ms;
constexpr auto kAfterDelete = 100ms;
constexpr auto kAfterCut = 200ms;
constexpr auto kPasteClipboardSettle = 80ms;
constexpr auto kPasteModifiersSettle = 50ms;
constexpr auto kPasteApplied = 120ms;
constexpr auto kPasteSettled = 100ms;
// A slow field gets a second look before the paste message counts as lost.
constexpr auto kWmPasteLateCheck = 300ms;
constexpr auto kBeforeBackspaces = 40ms;
constexpr auto kBetweenBackspaces = 3ms;
constexpr auto kAfterBackspaces = 30ms;
constexpr auto kBeforeRightArrow = 20ms;
constexpr auto kAfterRightArrow = 40ms;
// Putting a removed text back.
constexpr auto kPutBackRefocus = 250ms;
constexpr auto kPutBackClipboardSettle = 100ms;
constexpr auto kPutBackModifiersSettle = 30ms;
constexpr auto kPutBackApplied = 100ms;

std::string read_clipboard_text(const capture::CaptureServices& s) {
  auto text = s.desktop.clipboard.read_text();
  return text ? std::move(text).value() : std::string();
}

void select_all_then(const capture::CaptureServices& s, std::uint16_t chord_or_zero, std::uint32_t key) {
  release_held_modifiers(s);
  s.clock.sleep_for(kBeforeSelectAll);
  send_ctrl_chord(s, 'A');
  s.clock.sleep_for(kAfterSelectAll);
  if (chord_or_zero != 0) {
    send_ctrl_chord(s, chord_or_zero);
  } else {
    capture::send_key_press(s, key);
  }
}

}  // namespace

std::string take_field_text(const ActionRuns& r) {
  const auto& s = r.capture;
  std::optional<std::string> read;
  {
    auto state = s.state.lock();
    if (state->uia_detection_enabled) {
      // The state stays locked while automation reads (at most 800 ms).
      const capture::TextContext ctx =
          capture::detect_text_with_timeout(s, capture::UiaDetector{}, capture::kDetectionLimit);
      if (ctx.found() && !trim(ctx.text).empty()) read = ctx.text;
    }
  }
  if (read) {
    select_all_then(s, 0, vk::kDelete);
    s.clock.sleep_for(kAfterDelete);
    return *read;
  }
  // The clipboard is the transport: start it empty, so a field that cuts
  // nothing gives nothing rather than what the clipboard held.
  const std::string saved = read_clipboard_text(s);
  (void)s.desktop.clipboard.write_text("");
  select_all_then(s, 'X', 0);
  s.clock.sleep_for(kAfterCut);
  std::string cut = read_clipboard_text(s);
  if (cut.empty() && !saved.empty()) (void)s.desktop.clipboard.write_text(saved);
  return cut;
}

core::PasteMark paste_text(const ActionRuns& r, std::string_view text) {
  const auto& s = r.capture;
  (void)s.desktop.clipboard.write_text(text);
  s.clock.sleep_for(kPasteClipboardSettle);
  release_held_modifiers(s);
  s.clock.sleep_for(kPasteModifiersSettle);
  const WindowHandle front = s.desktop.windows.foreground_window();
  const core::PasteMark mark = capture::paste_mark(s, front);
  // Applications that need the paste message get it first; Ctrl+V follows
  // only when the read-back shows the text did not land (or the field cannot
  // be read), so the answer is pasted once.
  if (capture::target_needs_wm_paste(s)) {
    const auto before = capture::read_focused_text_now(s, front);
    capture::wm_paste_to_target(s);
    for (const auto wait : {kPasteApplied, kWmPasteLateCheck}) {
      s.clock.sleep_for(wait);
      if (capture::paste_landed(before, capture::read_focused_text_now(s, front), text)) {
        s.clock.sleep_for(kPasteSettled);
        return mark;
      }
    }
  }
  send_ctrl_chord(s, 'V');
  s.clock.sleep_for(kPasteApplied);
  s.clock.sleep_for(kPasteSettled);
  return mark;
}

WindowHandle trigger_window(const ActionRuns& r, WindowHandle typed_in) {
  return typed_in != platform::kNoWindow ? typed_in : r.capture.desktop.windows.foreground_window();
}

bool typed_window_takes_keys(const ActionRuns& r, WindowHandle target) {
  if (capture::keys_reach_target(r.capture, target)) return true;
  core::write_log_line("[trigger] its window is no longer in front: nothing typed, the answer shown in a window");
  return false;
}

void send_backspaces(const capture::CaptureServices& s, std::size_t count) {
  release_held_modifiers(s);
  s.clock.sleep_for(kBeforeBackspaces);
  for (std::size_t i = 0; i < count; ++i) {
    capture::send_keys(s, {capture::key_event(s, vk::kBack, false)});
    capture::send_keys(s, {capture::key_event(s, vk::kBack, true)});
    s.clock.sleep_for(kBetweenBackspaces);
  }
  s.clock.sleep_for(kAfterBackspaces);
}

void press_right_arrow(const capture::CaptureServices& s) {
  release_held_modifiers(s);
  s.clock.sleep_for(kBeforeRightArrow);
  capture::send_key_press(s, vk::kRight);
  s.clock.sleep_for(kAfterRightArrow);
}

void notify_text_replaced(const ActionRuns& r) {
  const std::string accelerator =
      r.capture.state.with([](core::AppState& s) { return std::string(trim(s.builtin_shortcuts.undo)); });
  if (accelerator.empty() || !r.windows.notify_text_replaced) return;
  r.windows.notify_text_replaced(accelerator);
}

void put_back_removed_text(const ActionRuns& r, WindowHandle target, const std::string& text) {
  if (text.empty()) return;
  const auto& s = r.capture;
  auto input = s.input_lock.acquire();
  if (target != platform::kNoWindow && s.desktop.windows.foreground_window() != target) {
    capture::focus_window(s, target);
    s.clock.sleep_for(kPutBackRefocus);
  }
  (void)s.desktop.clipboard.write_text(text);
  s.clock.sleep_for(kPutBackClipboardSettle);
  release_held_modifiers(s);
  s.clock.sleep_for(kPutBackModifiersSettle);
  send_ctrl_chord(s, 'V');
  s.clock.sleep_for(kPutBackApplied);
  release_held_modifiers(s);
}

}  // namespace twk::actions
