// The test control channel: in test mode only, a test drives the running
// program as a user would, over the host's control address (see
// host/control_endpoint.h and tests/e2e/README.md). It fills the simulated
// desktop with fixture applications, focuses one, types, selects, presses
// global shortcuts, and reads back a field, the clipboard, the journal and
// a few values of the shared state. On a desktop other than the simulated
// one, the operations of the simulated user (launch, focus, type, keys,
// set_text, the clipboard, the journal...) answer "not on this desktop";
// the windows, the state, sign-in and shortcut binding work on any.
//
// One request is one JSON object {"id", "op", ...}; its reply is
// {"id", "ok": value} or {"id", "err": text}. Requests may come from
// several threads; each is answered at once (a shortcut press only starts
// the shortcut's work: a test polls the field or the state to see its end).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "core/state/app_state.h"
#include "host/control_endpoint.h"
#include "platform/clock.h"
#include "platform/sim/sim_desktop.h"
#include "platform/threads.h"
#include "platform/worker_pool.h"

namespace twk::app {

// A user shortcut bound to an action mode: the binding stands in for the
// shortcut settings the pages keep.
using BindShortcut = std::function<Status(const std::string& hotkey, const std::string& mode,
                                          const std::optional<std::string>& language)>;

// The program's windows for the page tests that run them in a real browser:
// "window" answers one window's state as the model and the screen have it,
// "invoke" runs a front-end command as a page would, "browser" answers the
// browser process and the last show's time to the screen.
struct WindowControl {
  std::function<Result<OrderedJson>(const std::string& label)> state;
  std::function<Result<OrderedJson>(const std::string& command, const Json& args)> invoke;
  std::function<OrderedJson()> browser;
};

class TestControl final : public host::ControlEndpoint {
 public:
  // `secret`: the channel's secret, announced to the test on standard output.
  // `desk`: the simulated desktop, or null on another desktop. `clock`: the
  // program's, which the state's time since the last action is read on.
  TestControl(platform::sim::SimDesktop* desk, const platform::Clock& clock, core::SharedState& state,
              std::string secret);

  // Set by the composition once the subsystem that runs shortcuts exists;
  // until then "bind_shortcut" answers an error.
  void set_bind_shortcut(BindShortcut bind);
  // Set by the composition once the host exists.
  void set_window_control(WindowControl control);
  // Where the program's own work runs: the task pool (the page commands
  // that work in the background, the shortcuts' flows, workflow runs,
  // streamed answers) and the threads that run a typed trigger, a quick
  // action's paste or the launcher's runs. "state" says how many of each
  // are queued or running.
  void set_work(const platform::WorkerPool* tasks, const platform::ThreadSpawner* threads);

  const std::string& secret() const { return secret_; }

  bool accept(std::string_view secret) const override;
  std::string handle(std::string_view message) override;

  // The reply value of one request, or its error (tests call it directly).
  Result<OrderedJson> run(const Json& request);

 private:
  struct App {
    platform::sim::SimApp app;
    platform::sim::FieldId page = platform::sim::kNoField;  // browsers only
  };
  Result<App> app_named(const Json& request) const;
  Result<OrderedJson> launch(const Json& request);
  Result<OrderedJson> run_simulated(const std::string& op, const Json& request);
  Result<OrderedJson> set_clipboard_image(const Json& request);

  platform::sim::SimDesktop* desk_;
  const platform::Clock& clock_;
  core::SharedState& state_;
  const std::string secret_;
  mutable std::mutex m_;
  std::map<std::string, App, std::less<>> apps_;      // under m_
  BindShortcut bind_;                                 // under m_
  WindowControl windows_;                             // under m_
  const platform::WorkerPool* tasks_ = nullptr;       // under m_
  const platform::ThreadSpawner* threads_ = nullptr;  // under m_
};

}  // namespace twk::app
