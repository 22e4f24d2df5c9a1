// The small operations every capture and delivery road is built from:
// synthesised key batches, releasing modifiers the user still holds, waiting
// for a quiet keyboard, giving the foreground back to the application the
// user worked in, telling the system's own windows apart, shortening texts
// for one-line labels, and pausing the clipboard-history monitor while the
// clipboard carries text.
//
// All of them block the calling worker thread for their pauses; none may run
// on the event-loop thread. The state lock is taken only for the one read or
// write named and released before any window call.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture_services.h"
#include "capture/text_context.h"
#include "platform/input.h"

namespace twk::capture {

// --- key input ---

// One key event: the scan code from the keyboard layout, no extra tag.
platform::KeyInput key_event(const CaptureServices& s, std::uint32_t vk, bool key_up);
// Sends the events as one batch (no pause inside); the count inserted.
std::uint32_t send_keys(const CaptureServices& s, const std::vector<platform::KeyInput>& events);
// Press and release of one key in one batch.
void send_key_press(const CaptureServices& s, std::uint32_t vk);
// Releases Ctrl, Shift and Alt, in that order, where held: one batch of the
// releases, nothing when none is held. The Windows keys stay.
void release_held_modifiers(const CaptureServices& s);
// Ctrl down, key down, key up, Ctrl up in one batch; nothing else released.
void send_ctrl_chord(const CaptureServices& s, std::uint16_t vk);
// Polls every 15 ms until Ctrl, Shift, Alt, both Windows keys and 'A'..'Z'
// are all up, giving up once more than 2 s have passed; then waits 50 ms.
void wait_modifiers_released(const CaptureServices& s);

// --- focus ---

// Brings the window to the front when it still exists; null does nothing.
void focus_window(const CaptureServices& s, WindowHandle window);
// When one of this system's windows is in front, brings back the last
// foreground window of another application (when it still exists).
void refocus_source_window(const CaptureServices& s);
// The same, for the launcher runs and verified delivery.
void restore_focus_to_source(const CaptureServices& s);
// Brings back the window dictation started in, then waits 200 ms; returns at
// once when none was remembered.
void restore_source_window(const CaptureServices& s);

// The labels of the system's windows that count as its own, in the order
// they are tried.
inline constexpr std::array<std::string_view, 10> kOwnWindowLabels{
    "main",  "ai-result", "palette",      "actions",      "clipboard",
    "voice", "typing",    "notification", "paste-prompt", "workflow-results"};

// True for a window of this system: a labelled window with this handle, or
// any window of this process (unlabelled dialogs too). False for null.
bool is_own_process_window(const CaptureServices& s, WindowHandle window);

// True when `window` is not null and still exists.
bool window_exists(const CaptureServices& s, WindowHandle window);

// The class of a browser's content window, which takes WM_COPY and WM_PASTE
// but no edit messages.
inline constexpr std::u16string_view kRenderWidgetClass = u"Chrome_RenderWidgetHostHWND";

// --- texts ---

// Trimmed; beyond 80 bytes, the characters that begin within the first 78
// bytes and "...".
std::string truncate_for_context(std::string_view text);
// The same with a 77-byte cut; none for NoField.
std::optional<std::string> truncate_detected_text(const TextContext& context);

// --- the clipboard-history monitor ---

// While a guard lives the clipboard-history monitor skips its ticks, so the
// clipboard's use as a transport is not recorded. Releasing any guard (its
// end of scope, on every road) resumes the monitor: guards do not nest.
class [[nodiscard]] ClipboardMonitorPause {
 public:
  explicit ClipboardMonitorPause(core::SharedState& state);
  ClipboardMonitorPause(ClipboardMonitorPause&& other) noexcept;
  ClipboardMonitorPause& operator=(ClipboardMonitorPause&&) = delete;
  ClipboardMonitorPause(const ClipboardMonitorPause&) = delete;
  ~ClipboardMonitorPause();
  void release();

 private:
  core::SharedState* state_;
};

ClipboardMonitorPause pause_clipboard_monitor(const CaptureServices& s);
// Clears the pause flag under the state lock.
void resume_clipboard_monitor(core::SharedState& state);

}  // namespace twk::capture
