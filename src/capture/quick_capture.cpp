#include "capture/quick_capture.h"

#include <optional>
#include <utility>

#include "base/strings.h"
#include "base/utf8.h"
#include "capture/focused_control.h"
#include "capture/input_focus.h"
#include "capture/input_lock.h"
#include "capture/message_timeouts.h"
#include "core/log.h"
#include "core/state/process_values.h"
#include "platform/keys.h"
#include "platform/window_messages.h"

namespace twk::capture {
namespace {

namespace vk = platform::vk;
namespace wm = platform::wm;

constexpr auto kKeyC = static_cast<std::uint16_t>(vk::kA + ('C' - 'A'));

// What the user had on the clipboard before the capture used it: its text,
// else its picture. Neither: nothing to put back (an empty or unreadable
// clipboard).
struct SavedClipboard {
  std::string text;
  std::optional<platform::ClipboardImage> image;

  bool empty() const { return text.empty() && !image; }
};

SavedClipboard save_clipboard(platform::Clipboard& clipboard) {
  SavedClipboard saved;
  if (auto text = clipboard.read_text()) {
    saved.text = std::move(*text);
    if (!saved.text.empty()) return saved;
  }
  if (auto image = clipboard.read_image()) saved.image = std::move(*image);
  return saved;
}

// Failed writes are ignored: the capture's answer does not depend on them.
void restore_clipboard(platform::Clipboard& clipboard, const SavedClipboard& saved) {
  if (!saved.text.empty()) {
    (void)clipboard.write_text(saved.text);
  } else if (saved.image) {
    (void)clipboard.write_image(*saved.image);
  }
}

// An unreadable clipboard reads as empty.
std::string clipboard_text(platform::Clipboard& clipboard) {
  auto text = clipboard.read_text();
  return text ? std::move(*text) : std::string();
}

bool any_modifier_down(const CaptureServices& s) {
  return !s.desktop.keyboard.keys_down(vk::kHeldModifierKeys).empty();
}

std::string selection_range(std::string_view method, std::uint32_t start, std::uint32_t end) {
  return std::string(method) + " " + std::to_string(start) + ".." + std::to_string(end);
}

WindowHandle delivery_target(const CaptureServices& s) {
  return s.state.with([](const core::AppState& st) { return st.delivery_target_window; });
}

// Copies the selection of the window in front through the clipboard: the
// render widget of a browser first by WM_COPY, with Ctrl+C only when that
// put nothing there; then waits for the copy to land. Answers the copied
// text (empty when nothing arrived in time).
//
// Only a change of the clipboard after the caller emptied it counts: when
// the emptying failed (a clipboard another program holds, a slow owner) and
// the copy never happened (its key lost, nothing selected), the clipboard
// still holds what it held before, an earlier capture's text perhaps,
// which is never this selection.
std::string copy_through_clipboard(const CaptureServices& s) {
  platform::Clipboard& clipboard = s.desktop.clipboard;
  platform::WindowSystem& windows = s.desktop.windows;
  const std::uint32_t emptied = clipboard.sequence_number();
  const auto copied = [&]() -> std::string {
    if (clipboard.sequence_number() == emptied) return {};
    return clipboard_text(clipboard);
  };

  s.clock.sleep_for(kQuickCaptureSettle);
  wait_modifiers_released(s);
  if (any_modifier_down(s)) {
    release_held_modifiers(s);
    s.clock.sleep_for(kQuickCaptureSettle);
  }

  // The pop-up may have taken the foreground meanwhile: give it back.
  const WindowHandle target = delivery_target(s);
  if (target != platform::kNoWindow && target != windows.foreground_window()) {
    if (windows.is_window(target)) windows.set_foreground_window(target);
    s.clock.sleep_for(kQuickCaptureRefocus);
  }

  const WindowHandle front = windows.foreground_window();
  const WindowHandle render_widget =
      front == platform::kNoWindow ? platform::kNoWindow
                                   : windows.find_child_window(front, platform::kNoWindow, kRenderWidgetClass, {});
  if (render_widget != platform::kNoWindow) {
    // A hung widget costs the message's time-out, no more.
    (void)windows.send_message_timeout(render_widget, platform::WindowMessage{wm::kCopy, 0, 0, nullptr, nullptr},
                                       kClipboardMessageTimeout);
    s.clock.sleep_for(kRenderWidgetCopyWait);
    if (trim(copied()).empty()) send_ctrl_chord(s, kKeyC);
  } else {
    send_ctrl_chord(s, kKeyC);
  }

  const platform::Instant poll_start = s.clock.now();
  do {
    s.clock.sleep_for(kCopyPollInterval);
    if (!trim(copied()).empty()) break;
  } while (s.clock.now() - poll_start <= kCopyPollLimit);

  return copied();
}

}  // namespace

ActionsCaptureScope::ActionsCaptureScope() { core::process_flags().actions_capture_active.fetch_add(1); }
ActionsCaptureScope::~ActionsCaptureScope() { core::process_flags().actions_capture_active.fetch_sub(1); }
bool actions_capture_active() { return core::process_flags().actions_capture_active.load() > 0; }

std::string capture_selection_for_actions(const CaptureServices& s) {
  const ActionsCaptureScope running;

  // The focused edit control answers by messages: no clipboard, no keys.
  if (auto snapshot = focused_control_of_foreground(s, delivery_target(s))) {
    std::string selected = snapshot->selected_text;
    core::log_capture(selection_range("em-getsel", snapshot->sel_start, snapshot->sel_end), utf8::char_count(selected));
    s.state.with([&](core::AppState& st) { st.focused_control = std::move(*snapshot); });
    return selected;
  }

  // The clipboard road is one input phase: no other flow's keys or
  // clipboard writes come between the copy and the restore.
  InputLock::Guard phase = s.input_lock.acquire();
  const ClipboardMonitorPause paused = pause_clipboard_monitor(s);
  platform::Clipboard& clipboard = s.desktop.clipboard;
  const SavedClipboard saved = save_clipboard(clipboard);
  // Emptied first, so that only a fresh copy counts as captured.
  (void)clipboard.write_text("");

  std::string captured = copy_through_clipboard(s);
  core::log_capture("actions-clipboard", utf8::char_count(captured));
  // Nothing saved: the copied text stays for the user.
  if (!saved.empty()) restore_clipboard(clipboard, saved);
  return captured;
}

void capture_context_selection(const CaptureServices& s, std::string text, bool is_selection, std::string label) {
  std::optional<core::FocusedControl> snapshot;
  if (is_selection) snapshot = focused_control_of_foreground(s, platform::kNoWindow);
  auto st = s.state.lock();
  st->context_text = std::move(text);
  st->context_is_selection = is_selection;
  st->context_label = std::move(label);
  if (snapshot) {
    core::log_capture(selection_range("palette-win32sel", snapshot->sel_start, snapshot->sel_end),
                      utf8::char_count(snapshot->selected_text));
  }
  st->focused_control = std::move(snapshot);
}

}  // namespace twk::capture
