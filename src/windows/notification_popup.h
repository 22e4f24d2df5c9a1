// The notification pop-up (label "notification"): the system's own toast
// near the bottom of the screen the user works on. It never takes the focus,
// is built anew for every notification (an older one is closed first, so its
// timers reach nothing), fills its page through one named page call and
// closes itself once its display time has passed from then.
#pragma once

#include <string>

#include "base/result.h"
#include "core/commands/command_table.h"
#include "windows/placement.h"
#include "windows/window_env.h"

namespace twk::windows {

struct NotificationRequest {
  std::string title;
  std::string message;
  std::string kind;  // "success", "error", or whatever a page sends
  bool undo = false;
  bool respect_setting = true;  // honour the user's notification switch
};

struct NotificationLayout {
  double width = 0, height = 0;  // logical pixels
  platform::Millis display{0};
};

// A message longer than this many characters takes the taller pop-up.
inline constexpr std::size_t kNotificationShortMessage = 60;
// The page's fade-out before the close.
inline constexpr platform::Millis kNotificationFadeOut{220};
// The page call is first made after this, then retried until the page
// answers or the retry window ends (then the window closes unfilled). The
// window is long: on a busy machine the browser may take seconds to open a
// window and load its page, and the notification still says its words then.
inline constexpr platform::Millis kNotificationFeedDelay{50};
inline constexpr platform::Millis kNotificationFeedRetry{50};
inline constexpr platform::Millis kNotificationFeedGiveUp{20000};
inline constexpr const char* kUpdateNotificationCall = "updateNotification";
// The built-in page call that adds a class to an element ("notif", "hiding").
inline constexpr const char* kAddClassCall = "__twk.add-class";

NotificationLayout notification_layout(const NotificationRequest& request);
// Centred horizontally, 100 logical pixels above the monitor's lower edge.
host::LogicalPosition notification_position(const LogicalRect& monitor, const NotificationLayout& layout);

// Shows one notification on the foreground window's monitor. Nothing (and
// no error) while notifications are off and the request respects that; a
// failed build answers "Failed to create notification: " and the host's
// text. Runs off the event loop; calls from many threads show the newest
// and skip the ones it overtook.
Status show_notification_window(WindowEnv& env, const NotificationRequest& request);

// Started by a failed action: kind "error", errors dropped. Returns at once.
void show_error_notification_task(WindowEnv& env, std::string title, std::string message);
// The same with kind "info" (an undo that left its text on the clipboard).
void show_info_notification_task(WindowEnv& env, std::string title, std::string message);
// Started after a typed trigger replaced text: "Text replaced" with the undo
// button, only when the trimmed accelerator is not empty. Returns at once.
void notify_text_replaced_task(WindowEnv& env, const std::string& undo_accelerator);

// show_notification_popup. `env` must outlive the table.
void register_notification_commands(core::commands::CommandTable& table, WindowEnv& env);

}  // namespace twk::windows
