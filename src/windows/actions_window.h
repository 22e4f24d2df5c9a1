// The quick-actions pop-up (label "actions"): its size and place next to the
// pointer (kept inside the monitor of the application it works on), and the
// ways it opens: to capture the selection (the quick-actions shortcut and
// the page command), for a given text (screen text, voice, the page
// command), and again after a quick action could not paste its result.
//
// The window is built anew on every opening. Two process-wide flags belong
// here (core/state/process_values.h): `actions_popup_opening`, which lets
// exactly one of two simultaneous openings proceed, and
// `actions_center_next`, a one-shot request to centre the next window on its
// monitor, taken by one exchange at every build.
//
// Everything here runs off the event loop (every window operation waits for
// the loop); the voice task also blocks its thread for its first pause.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "core/commands/command_table.h"
#include "host/window_model.h"
#include "windows/placement.h"
#include "windows/window_env.h"

namespace twk::windows {

inline constexpr std::string_view kActionsLabel = "actions";

// Sizes in logical pixels at a text scale of 1.
inline constexpr host::LogicalSize kActionsDefaultSize{400, 640};
inline constexpr host::LogicalSize kActionsMinSize{400, 420};
// The window never covers more of its monitor than this.
inline constexpr double kActionsMaxWidthShare = 0.92;
inline constexpr double kActionsMaxHeightShare = 0.96;
// Offsets from the pointer and the margin kept to the monitor's edges.
inline constexpr double kActionsPointerGapX = 28;
inline constexpr double kActionsPointerGapY = 10;
inline constexpr double kActionsEdgeMargin = 8;

inline constexpr platform::Millis kActionsCloseSettle{100};  // after closing the previous window
inline constexpr platform::Millis kActionsShowDelay{60};
inline constexpr platform::Millis kQuickActionsVoiceDelay{350};  // before the voice hand-off opens it

// The opaque background below the Windows 11 look.
inline constexpr host::Rgba kActionsPlainBackground{19, 19, 21, 255};

inline constexpr std::string_view kOpenFailedToastTitle = "Could not open Quick Actions";

// What the placement works from; everything in logical pixels.
struct ActionsPlacementInput {
  LogicalRect monitor;                          // the monitor of the delivery target
  std::optional<host::LogicalSize> saved_size;  // accepted saved size, at the current text scale
  double text_scale = 1.0;
  bool centre = false;  // the one-shot centre request was taken
  // The pointer over its own monitor's scale factor; none (no pointer, or no
  // monitor under it) centres the window.
  std::optional<host::LogicalPosition> pointer;
};

struct ActionsPlacement {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ActionsPlacement&) const = default;
};

// Size: the saved size or 400 x 640 times the text scale, capped at 92 % of
// the monitor's width and 96 % of its height. Position: centred, or right of
// the pointer (left of it when the window would pass the right margin) and
// just below it, clamped to 8 pixels inside the monitor. Pure.
ActionsPlacement place_actions_window(const ActionsPlacementInput& in);

// What the openings need of the subsystems beside the windows. Each may be
// unset in tests; an unset hook skips its step.
struct ActionsWindowHooks {
  // Records the foreground application as the delivery target.
  std::function<void()> remember_foreground_app;
  // The pop-up's name for the application in the stored app context; empty
  // without one.
  std::function<std::string()> target_app_name;
  // Starts the capture of the selection for the pop-up and returns at once.
  std::function<void()> start_capture;
  // Reports a quick action's paste that failed to the pop-up's opening
  // numbered `opening` (the result stays on the clipboard, the pop-up shows
  // the manual-paste hint).
  std::function<void(const std::string& result, std::uint64_t opening)> report_paste_failed;
  // The sentence of an opening refused because another one is running.
  std::string busy_message = "Tarnwick is still finishing the last action. Give it a moment, then try again.";
};

class ActionsWindow {
 public:
  explicit ActionsWindow(WindowEnv& env) : env_(env) {}
  ActionsWindow(const ActionsWindow&) = delete;
  ActionsWindow& operator=(const ActionsWindow&) = delete;

  // Set once while the program is put together, before any opening.
  ActionsWindowHooks& hooks() { return hooks_; }
  const ActionsWindowHooks& hooks() const { return hooks_; }
  WindowEnv& env() { return env_; }

  // Builds the window anew (closing the other quick pop-ups and an existing
  // one first), placed and sized as above, and fills the capture state. A
  // capture with a blank text builds it without the focus (no-activate).
  // Each call is a new opening (AppState::actions_opening counts them).
  // Answers "Failed to create actions window: {error}" when the build fails.
  Status show_actions_window(const std::string& text, bool capture);

  // Opens the window to capture the selection and starts the capture. A call
  // that finds another opening under way answers success and does nothing.
  Status show_actions_popup_and_capture();

  // Opens the window for a given text (the delivery target becomes the
  // dictation target when one is recorded). A call that finds another
  // opening under way answers the busy sentence and drops a pending centre
  // request, so its caller can tell the user.
  Status show_actions_popup_for_text(const std::string& text);

  // The quick-actions shortcut: opens and captures; an error is dropped.
  void actions_shortcut_task();
  // After a failed paste of a quick action: opens the window with the text
  // the action ran on, then, whatever came of it, reports the failed paste.
  void open_actions_window_task(const std::string& text, const std::string& result);
  // The voice hand-off: waits 350 ms (blocking), then opens the window for
  // the transcript; an error becomes the toast "Could not open Quick Actions".
  void open_quick_actions_task(const std::string& transcript);
  // The capture of an opening ended: the pop-up may take the keyboard now.
  // Before its delayed show (a busy machine), the show gives the focus.
  void focus_after_capture();

 private:
  // show_actions_window, answering the number of its opening in `opening`.
  Status open_window(const std::string& text, bool capture, std::uint64_t& opening);

  WindowEnv& env_;
  ActionsWindowHooks hooks_;
  // Set once this opening's capture asked for the focus; shared with the
  // opening's delayed show.
  std::shared_ptr<std::atomic<bool>> focus_asked_ = std::make_shared<std::atomic<bool>>(false);
};

// show_actions_popup and show_actions_popup_with_text. `window` must
// outlive the table.
void register_actions_window_commands(core::commands::CommandTable& table, ActionsWindow& window);

}  // namespace twk::windows
