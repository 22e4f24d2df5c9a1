#include "host/test_mode.h"

#include <cstdint>
#include <optional>

namespace twk::host {

using core::commands::CommandKind;

OrderedJson window_state_json(Host& host, const std::string& label) {
  OrderedJson out = OrderedJson::object();
  auto s = host.windows().state(label);
  out["exists"] = s.has_value();
  if (!s) return out;
  out["visible"] = s->visible;
  out["focused"] = s->focused;
  out["minimized"] = s->minimized;
  out["maximized"] = s->maximized;
  out["alwaysOnTop"] = s->always_on_top;
  out["skipTaskbar"] = s->skip_taskbar;
  out["decorations"] = s->decorations;
  out["x"] = s->outer_position.x;
  out["y"] = s->outer_position.y;
  out["width"] = s->inner_size.width;
  out["height"] = s->inner_size.height;
  out["scale"] = s->scale_factor;
  out["pageFinished"] = s->page_finished;
  out["native"] = nullptr;
  if (BrowserDriver* b = host.browser()) {
    if (auto id = b->native_window(label)) out["native"] = *id;
  }
  return out;
}

void register_test_commands(core::commands::CommandTable& table, Host& host) {
  table.add("test_sum", CommandKind::kSync, {"a", "b"},
            [](std::int64_t a, std::int64_t b) -> std::int64_t { return a + b; });
  table.add("test_fail", CommandKind::kSync, {"message"},
            [](std::string message) -> Status { return fail(std::move(message)); });
  table.add("test_async_echo", CommandKind::kAsync, {"value"}, [](Json value) -> Json { return value; });
  // Emits to every window, or to the one label given.
  table.add("test_emit", CommandKind::kSync, {"event", "payload", "label"},
            [&host](const std::string& event, const Json& payload, const std::optional<std::string>& label) {
              OrderedJson p = OrderedJson::parse(dump_compact(payload));
              if (label) {
                host.events().emit_to(*label, event, p);
              } else {
                host.events().emit(event, p);
              }
            });
  // `focused` false builds it as a pop-up built in advance is built: it
  // takes no focus when shown, only when focused.
  table.add(
      "test_build_window", CommandKind::kSync, {"label", "page", "focused"},
      [&host](const std::string& label, std::string page, const std::optional<bool>& focused) -> Result<std::string> {
        WindowRecipe r;
        r.label = label;
        r.page = std::move(page);
        r.inner_size = {400, 300};
        r.visible = true;
        r.focused = focused.value_or(r.focused);
        auto built = host.windows().build(std::move(r));
        if (!built) return fail(built.error());
        return host.windows().page_url(label);
      });
  table.add("test_window_state", CommandKind::kSync, {"label"}, [&host](const std::string& label) -> OrderedJson {
    OrderedJson out = window_state_json(host, label);
    // The page address with its secret, for the test to open the page.
    if (out["exists"].get<bool>()) out["url"] = host.windows().page_url(label).value_or("");
    return out;
  });
  table.add("test_close_window", CommandKind::kSync, {"label"},
            [&host](const std::string& label) -> Status { return host.windows().destroy(label); });
  table.add("test_call_page", CommandKind::kSync, {"label", "name", "args"},
            [&host](const std::string& label, const std::string& name, const Json& args) -> Status {
              return host.windows().call_page(label, name, OrderedJson::parse(dump_compact(args)));
            });
  // A back-end listener that reports what it heard as "backend-heard".
  table.add("test_backend_listen", CommandKind::kSync, {"event"}, [&host](std::string event) {
    Host* h = &host;
    host.bridge().listen(std::move(event), [h](const IncomingEvent& e) {
      OrderedJson p = OrderedJson::object();
      p["event"] = e.event;
      p["payload"] = OrderedJson::parse(dump_compact(e.payload));
      p["source"] = e.source ? OrderedJson(*e.source) : OrderedJson(nullptr);
      h->events().emit("backend-heard", p);
    });
  });
}

}  // namespace twk::host
