#include "app/window_control.h"

#include <chrono>
#include <future>
#include <memory>

#include "host/test_mode.h"

namespace twk::app {
namespace {

// A command that takes longer than this is reported as hanging.
constexpr std::chrono::seconds kInvokeWait{10};

}  // namespace

WindowControl make_window_control(host::Host& host, core::commands::Dispatcher& dispatcher) {
  host::Host* h = &host;
  core::commands::Dispatcher* d = &dispatcher;
  WindowControl c;
  c.state = [h](const std::string& label) -> Result<OrderedJson> { return host::window_state_json(*h, label); };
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
    out["readyWindow"] = false;
    if (b == nullptr) return out;
    out["readyWindow"] = b->spare_ready();
    if (auto pid = b->browser_pid()) out["pid"] = *pid;
    if (auto ms = b->last_show_latency_ms()) out["showLatencyMs"] = *ms;
    return out;
  };
  return c;
}

}  // namespace twk::app
