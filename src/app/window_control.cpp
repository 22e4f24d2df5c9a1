#include "app/window_control.h"

#include <chrono>
#include <future>
#include <memory>

namespace twk::app {
namespace {

// A command that takes longer than this is reported as hanging.
constexpr std::chrono::seconds kInvokeWait{10};

OrderedJson window_json(host::Host& host, const std::string& label) {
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
  if (host::BrowserDriver* b = host.browser()) {
    if (auto id = b->native_window(label)) out["native"] = *id;
  }
  return out;
}

}  // namespace

WindowControl make_window_control(host::Host& host, core::commands::Dispatcher& dispatcher) {
  host::Host* h = &host;
  core::commands::Dispatcher* d = &dispatcher;
  WindowControl c;
  c.state = [h](const std::string& label) -> Result<OrderedJson> { return window_json(*h, label); };
  c.invoke = [d](const std::string& command, const Json& args) -> Result<OrderedJson> {
    auto promise = std::make_shared<std::promise<core::commands::Reply>>();
    auto future = promise->get_future();
    if (!d->invoke(command, args, [promise](core::commands::Reply r) { promise->set_value(std::move(r)); })) {
      return fail(core::commands::command_not_found(command));
    }
    if (future.wait_for(kInvokeWait) != std::future_status::ready) return fail(command + " did not answer in time");
    return future.get();
  };
  c.browser = [h]() -> OrderedJson {
    OrderedJson out = OrderedJson::object();
    host::BrowserDriver* b = h->browser();
    out["pid"] = nullptr;
    out["showLatencyMs"] = nullptr;
    if (b == nullptr) return out;
    if (auto pid = b->browser_pid()) out["pid"] = *pid;
    if (auto ms = b->last_show_latency_ms()) out["showLatencyMs"] = *ms;
    return out;
  };
  return c;
}

}  // namespace twk::app
