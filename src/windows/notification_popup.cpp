#include "windows/notification_popup.h"

#include <atomic>
#include <mutex>
#include <optional>

#include "base/strings.h"
#include "base/utf8.h"
#include "core/log.h"
#include "windows/popups.h"

namespace twk::windows {
namespace {

constexpr std::string_view kNotificationLabel = "notification";

// Notifications come from many threads at once (a burst of failed actions,
// a page sending many): one at a time closes the old window and builds the
// new one, and a request that a newer one overtook while it waited shows
// nothing, so the newest is the one left on screen.
struct NotificationTurns {
  std::mutex m;
  std::atomic<std::uint64_t> latest{0};
};
NotificationTurns& notification_turns() {
  static NotificationTurns turns;
  return turns;
}

// The page call retries until the page has connected; the display time
// counts from then, as the page's own shrinking bar does, so a page that
// loads slowly (a busy machine) still shows its text for the whole time.
// Then the fade-out and the close. A page that never connects is given up
// after the retry window, and its window closes then. The thread holds its
// own reference: a newer notification under the same label is never touched.
void start_notification_life(WindowEnv& env, const WindowRef& window, OrderedJson args, platform::Millis display) {
  WindowEnv* e = &env;
  env.threads.spawn("notification-life", [e, window, args = std::move(args), display] {
    platform::Clock& clock = e->clock();
    clock.sleep_for(kNotificationFeedDelay);
    const platform::Instant give_up = clock.now() + kNotificationFeedGiveUp;
    bool fed = false;
    for (;;) {
      fed = window.call_page(kUpdateNotificationCall, args).ok();
      if (fed || clock.now() >= give_up) break;
      if (!window.is_visible()) return;  // closed or replaced: nothing left to do
      clock.sleep_for(kNotificationFeedRetry);
    }
    if (fed) {
      clock.sleep_for(display > kNotificationFadeOut ? display - kNotificationFadeOut : platform::Millis(0));
      (void)window.call_page(kAddClassCall, OrderedJson::array({"notif", "hiding"}));
      clock.sleep_for(kNotificationFadeOut);
    }
    (void)window.close();
  });
}

void run_notification_task(WindowEnv& env, NotificationRequest request) {
  WindowEnv* e = &env;
  env.threads.spawn("notification", [e, request = std::move(request)] { (void)show_notification_window(*e, request); });
}

}  // namespace

NotificationLayout notification_layout(const NotificationRequest& request) {
  NotificationLayout layout;
  layout.width = request.undo ? 330 : 300;
  layout.height = utf8::char_count(request.message) > kNotificationShortMessage ? 88 : 70;
  if (request.undo) {
    layout.display = platform::Millis(6000);
  } else if (request.kind == "error") {
    layout.display = platform::Millis(5000);
  } else {
    layout.display = platform::Millis(3500);
  }
  return layout;
}

host::LogicalPosition notification_position(const LogicalRect& monitor, const NotificationLayout& layout) {
  return {monitor.x + (monitor.width - layout.width) / 2, monitor.y + monitor.height - layout.height - 100};
}

Status show_notification_window(WindowEnv& env, const NotificationRequest& request) {
  // Text from outside may be ill-formed: the page gets it as well-formed
  // text, always as data of a call, never as script.
  const std::string title = utf8::sanitize(request.title);
  const std::string message = utf8::sanitize(request.message);
  const std::string kind = utf8::sanitize(request.kind);
  core::write_log_line("[notify] title=" + title + " type=" + kind +
                       " respect=" + (request.respect_setting ? "true" : "false"));
  if (request.respect_setting && !env.state.with([](const core::AppState& s) { return s.notifications_enabled; })) {
    return {};
  }
  NotificationTurns& turns = notification_turns();
  const std::uint64_t ticket = turns.latest.fetch_add(1) + 1;
  std::lock_guard turn(turns.m);
  if (turns.latest.load() != ticket) return {};  // a newer notification replaces this one at once
  const NotificationLayout layout = notification_layout(request);
  PopupRequest popup;
  popup.label = std::string(kNotificationLabel);
  popup.make_recipe = [&env, &layout] {
    return small_popup_recipe(env, {layout.width, layout.height},
                              notification_position(foreground_monitor_logical_rect(env), layout), false, false);
  };
  // The label is always rebuilt: an older notification is closed first.
  auto made = create_popup(env, popup);
  if (!made) return fail(made.error());
  (void)made->window.show();
  start_notification_life(
      env, made->window,
      OrderedJson::array({title, message, kind, request.undo, static_cast<std::int64_t>(layout.display.count())}),
      layout.display);
  return {};
}

void show_error_notification_task(WindowEnv& env, std::string title, std::string message) {
  run_notification_task(env, {std::move(title), std::move(message), "error", false, true});
}

void show_info_notification_task(WindowEnv& env, std::string title, std::string message) {
  run_notification_task(env, {std::move(title), std::move(message), "info", false, true});
}

void notify_text_replaced_task(WindowEnv& env, const std::string& undo_accelerator) {
  const std::string accelerator(trim(undo_accelerator));
  if (accelerator.empty()) return;
  run_notification_task(env, {"Text replaced", "Press " + accelerator + " to put it back.", "success", true, true});
}

void register_notification_commands(core::commands::CommandTable& table, WindowEnv& env) {
  WindowEnv* e = &env;
  table.add("show_notification_popup", core::commands::CommandKind::kAsync, {"title", "message", "notifType"},
            [e](const std::optional<std::string>& title, const std::optional<std::string>& message,
                const std::optional<std::string>& kind) -> Status {
              return show_notification_window(
                  *e, {title.value_or("Done!"), message.value_or(""), kind.value_or("success"), false, true});
            });
}

}  // namespace twk::windows
