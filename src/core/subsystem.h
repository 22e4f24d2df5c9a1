// A subsystem as the composition root sees it, and what every subsystem is
// built from.
//
// Each source folder exports one factory, `make_<folder>_subsystem`, that
// takes the Wiring below and the service structs of the folders it builds
// on, and answers its Subsystem. The composition keeps the subsystems in one
// list in dependency order (a folder's factory runs after the factories of
// the folders whose services it takes) and calls them in this order, each
// call on every subsystem of the list before the next call:
//
//   1. provide_host_services  start-up step 2: the host services it provides;
//   2. load_settings          start-up step 3: its loaders of settings files
//                             into the initial state (and the HTTP client);
//   3. install                start-up step 5, after the shared state is
//                             filled: hooks into the host and anything its
//                             commands and steps need first;
//   4. register_commands      its front-end commands, each owned by this
//                             subsystem in the command catalogue;
//   5. add_setup_steps        its setup steps, in any order (the setup step
//                             runs them in their fixed order).
//
// Every call has an empty default. A subsystem that is not built is simply
// not in the list; nothing stands in for it.
//
// Factories run before start-up reads the settings: they may keep
// references to the Wiring's members, but must not read the shared state,
// the context or the event sink until one of the calls above (or a command,
// step or worker) runs.
#pragma once

#include <cstdlib>
#include <functional>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "core/commands/command_table.h"
#include "core/events.h"
#include "core/host_services.h"
#include "core/setup_steps.h"
#include "core/startup.h"
#include "core/state/app_state.h"
#include "platform/desktop_platform.h"
#include "platform/event_loop.h"
#include "platform/folders.h"
#include "platform/notifier.h"
#include "platform/opener.h"
#include "platform/process.h"
#include "platform/threads.h"
#include "platform/tray.h"
#include "platform/window_handle.h"
#include "platform/worker_pool.h"

namespace twk::host {
class Host;
}

namespace twk::core {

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
  // The user's known folders (downloads, documents, ...); unset: none.
  const platform::KnownFolders* folders = nullptr;
  // The notification-area icon; unset: no tray.
  platform::Tray* tray = nullptr;
};

// What every factory receives.
struct Wiring {
  Runtime& rt;
  // Every desktop service other applications are reached through, and the
  // composition of our own windows.
  platform::DesktopPlatform& desktop;
  // Filled by start-up step 4 (read it from commands, steps and workers).
  core::SharedState& state;
  // Built by start-up step 6, before the setup step runs (read it there).
  const core::HostContext& context;
  // The host (page server, bridge, window model); null where no page is
  // ever served (tools that only list commands, unit tests of the wiring).
  host::Host* host = nullptr;
  // The native handle of our open window with this label; nullopt when no
  // such window exists now (always, without a host).
  std::function<std::optional<platform::WindowHandle>(std::string_view label)> window_by_label;
  // Notifications: the runtime's notifier, else log lines.
  platform::Notifier& notifier;

  core::EventSink* events() const { return rt.events; }
};

class Subsystem {
 public:
  virtual ~Subsystem() = default;

  // The owner name of its commands in the command catalogue and of its
  // setup steps: the name of its source folder ("core", "capture", ...).
  virtual std::string_view name() const = 0;

  virtual void provide_host_services(core::HostServices& /*services*/) {}
  // Sets its members of `hooks.loaders` (and `hooks.make_http_client`).
  virtual void load_settings(core::StartupHooks& /*hooks*/) {}
  // An error ends start-up (exit 101).
  virtual Status install() { return {}; }
  virtual void register_commands(core::commands::CommandTable& /*table*/) {}
  virtual void add_setup_steps(core::SetupSteps& /*steps*/) {}
};

// Runs `fn` as a task of the loop before the loop itself runs (start-up):
// this thread stands in for it, so window operations inside answer inline.
template <class F>
void run_before_loop(platform::EventLoop& loop, F fn) {
  if (loop.post(std::move(fn))) loop.run_pending();
}

// Asks the loop to end the process with `code` without waiting; when the
// loop cannot take the request any more, ends the process at once.
inline void request_exit(platform::EventLoop& loop, int code) {
  if (!loop.post([&loop, code] { loop.quit(code); })) std::_Exit(code);
}

}  // namespace twk::core
