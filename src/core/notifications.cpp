#include "core/notifications.h"

namespace twk::core {

void emit_show_toast(EventSink& events, std::string_view type, std::string_view title, std::string_view message) {
  OrderedJson payload = OrderedJson::object();
  payload["type"] = std::string(type);
  payload["title"] = std::string(title);
  payload["message"] = std::string(message);
  events.emit("show-toast", payload);
}

}  // namespace twk::core
