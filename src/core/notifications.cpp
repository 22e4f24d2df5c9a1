#include "core/notifications.h"

namespace twk::core {

void show_system_notification(platform::Notifier& notifier, SharedState& state, std::string_view title,
                              std::string_view body, bool respect_switch) {
  if (respect_switch && !state.with([](const AppState& s) { return s.notifications_enabled; })) return;
  (void)notifier.show(std::string(title), std::string(body));
}

void emit_show_toast(EventSink& events, std::string_view type, std::string_view title, std::string_view message) {
  OrderedJson payload = OrderedJson::object();
  payload["type"] = std::string(type);
  payload["title"] = std::string(title);
  payload["message"] = std::string(message);
  events.emit("show-toast", payload);
}

}  // namespace twk::core
