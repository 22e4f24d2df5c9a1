// The two captures that feed the pop-ups working on the user's selection
// without starting an action: the quick-actions capture, which reads the
// selection of the application that was in front when the pop-up opened and
// never removes it (it copies where the capture-and-run flow cuts), and the
// launcher's working context, stored with a snapshot of the focused control
// for a later in-place replace.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "capture/capture_services.h"

namespace twk::capture {

// Pauses and limits of the clipboard road.
inline constexpr std::chrono::milliseconds kQuickCaptureSettle{30};  // before and after releasing modifiers
inline constexpr std::chrono::milliseconds kQuickCaptureRefocus{200};
inline constexpr std::chrono::milliseconds kRenderWidgetCopyWait{120};  // after WM_COPY
inline constexpr std::chrono::milliseconds kCopyPollInterval{40};
inline constexpr std::chrono::milliseconds kCopyPollLimit{600};

// Counts a running quick-actions capture in the process-wide counter while
// it lives; the shortcut re-registration waits while the counter is above
// zero. Two captures that overlap keep it up until both have ended.
class [[nodiscard]] ActionsCaptureScope {
 public:
  ActionsCaptureScope();
  ~ActionsCaptureScope();
  ActionsCaptureScope(const ActionsCaptureScope&) = delete;
  ActionsCaptureScope& operator=(const ActionsCaptureScope&) = delete;
};
bool actions_capture_active();

// The selection of the delivery target (the foreground window when none is
// recorded): through the focused edit control when it answers (no clipboard,
// no keys), else copied through the clipboard, which then holds the user's
// earlier content again (an empty clipboard keeps the copied text). Empty
// when nothing could be captured. Blocks for up to about 3.5 s (plus the wait
// for the input lock on the clipboard road): run it on a blocking worker.
std::string capture_selection_for_actions(const CaptureServices& s);

// Stores the launcher's working context. With `is_selection`, a snapshot of
// the foreground window's focused control goes with it (none when it does not
// answer); without, any earlier snapshot is dropped.
void capture_context_selection(const CaptureServices& s, std::string text, bool is_selection, std::string label);

}  // namespace twk::capture
