// The composition root: every subsystem's part of start-up, the command
// table and the setup step, wired together. Each subsystem exposes small
// registration functions; this file calls them in the order the system
// needs, and is the one place that knows which subsystems are built.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/http_client.h"
#include "ai/usage_events.h"
#include "app/desktop_windows.h"
#include "app/host_wiring.h"
#include "capture/capture_services.h"
#include "capture/input_lock.h"
#include "core/commands/command_table.h"
#include "core/commands/dispatcher.h"
#include "core/events.h"
#include "core/setup_steps.h"
#include "core/startup.h"
#include "platform/event_loop.h"
#include "platform/notifier.h"
#include "platform/opener.h"
#include "platform/process.h"
#include "platform/sim/sim_desktop.h"
#include "platform/threads.h"
#include "platform/worker_pool.h"
#include "windows/window_env.h"

namespace twk::app {

// The runtime every subsystem is wired to. The program makes the real one;
// tests make one on a fake clock.
struct Runtime {
  platform::Clock& clock;
  platform::ThreadSpawner& threads;
  platform::EventLoop& loop;
  platform::WorkerPool& tasks;     // async commands
  platform::WorkerPool& blocking;  // the serial worker of the blocking sync commands
  platform::Opener& opener;
  const platform::ProcessInfo& process;
  // The pages' event sink, once the host exists; until then the steps and
  // commands that talk to pages are absent.
  core::EventSink* events = nullptr;
  // System notifications; unset: notifications become log lines.
  platform::Notifier* notifier = nullptr;
};

// What the wiring may change from the shipped build (tests and test mode).
struct WiringOptions {
  // Every AI origin (own service and providers) at this one origin, such as
  // a loopback test peer. Test mode only.
  std::optional<std::string> ai_origin;
};

// Every command of the subsystems that are wired in. `capture` and
// `windows` may be absent (tools that only list commands; no host).
struct CommandDeps {
  core::SharedState& state;
  const capture::CaptureServices* capture = nullptr;
  windows::WindowEnv* windows = nullptr;
};
void register_commands(core::commands::CommandTable& table, Runtime& rt, const CommandDeps& deps);

// Every setup step of the subsystems that are wired in, in their order.
// `context` is read when the steps run, after start-up built it.
void add_setup_steps(core::SetupSteps& steps, Runtime& rt, const core::HostContext& context, ai::UsageEvents* usage,
                     windows::WindowEnv* windows);

// Asks the loop to end the process with `code` without waiting; when the
// loop cannot take the request any more, ends the process at once.
void request_exit(platform::EventLoop& loop, int code);

// Holds what start-up builds and hands out its hooks.
class Composition {
 public:
  // `host` null: no page server (unit tests of the wiring).
  Composition(Runtime& rt, WiringOptions options = {});
  ~Composition();
  Composition(const Composition&) = delete;
  Composition& operator=(const Composition&) = delete;

  // Before start-up: makes the host (not serving yet) so that its event sink
  // exists while the subsystems are wired.
  Status attach_host(const HostOptions& options);

  core::StartupHooks startup_hooks();

  // After start-up.
  std::shared_ptr<core::SharedState> state() const { return state_; }
  core::commands::Dispatcher& dispatcher() { return *dispatcher_; }
  const core::commands::CommandTable& commands() const { return table_; }
  const core::SetupSteps& setup_steps() const { return setup_; }
  HostRuntime* host() { return host_.get(); }
  platform::sim::SimDesktop& desktop() { return desktop_; }

 private:
  Status install_hooks(std::shared_ptr<core::SharedState> state);
  void wire_windows();
  Status build_host(const core::HostContext& context);
  ai::HttpClientOptions http_options() const;
  std::optional<platform::WindowHandle> window_by_label(std::string_view label);

  Runtime& rt_;
  WiringOptions options_;
  std::unique_ptr<HostRuntime> host_;
  // Every desktop service of this platform is the simulated desktop; on
  // Linux it holds our own windows only.
  platform::sim::SimDesktop desktop_;
  capture::InputLock input_lock_;
  std::shared_ptr<core::SharedState> state_;
  std::unique_ptr<capture::CaptureServices> capture_;
  std::unique_ptr<ai::UsageEvents> usage_;
  // Notifications when the runtime brings none: log lines.
  platform::DesktopNotifier log_notifier_{false};
  // Our windows in the desktop's window table, and the windows subsystem;
  // both only with a host.
  std::unique_ptr<DesktopWindowMirror> mirror_;
  std::unique_ptr<windows::WindowEnv> windows_;
  core::commands::CommandTable table_;
  std::unique_ptr<core::commands::Dispatcher> dispatcher_;
  core::SetupSteps setup_;
  core::HostContext context_;
};

// The catalogue commands that register_commands does not register yet, as
// "name kind owner" lines.
std::vector<std::string> unregistered_command_lines(Runtime& rt);

}  // namespace twk::app
