// The composition root: every subsystem's part of start-up, the command
// table and the setup step, wired together. Each subsystem exposes small
// registration functions; this file calls them in the order the system
// needs, and is the one place that knows which subsystems are built.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/commands/command_table.h"
#include "core/commands/dispatcher.h"
#include "core/events.h"
#include "core/setup_steps.h"
#include "core/startup.h"
#include "platform/event_loop.h"
#include "platform/opener.h"
#include "platform/process.h"
#include "platform/threads.h"
#include "platform/worker_pool.h"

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
  // The pages' event sink, once the host is wired in; until then the steps
  // and commands that talk to pages are absent.
  core::EventSink* events = nullptr;
};

// The product's identity fixed at build time.
core::HostContext build_time_context();

// Every command of the subsystems that are wired in.
void register_commands(core::commands::CommandTable& table, Runtime& rt, core::SharedState& state);

// Every setup step of the subsystems that are wired in, in their order.
// `context` is read when the steps run, after start-up built it.
void add_setup_steps(core::SetupSteps& steps, Runtime& rt, const core::HostContext& context);

// Asks the loop to end the process with `code` without waiting; when the
// loop cannot take the request any more, ends the process at once.
void request_exit(platform::EventLoop& loop, int code);

// Holds what start-up builds and hands out its hooks.
class Composition {
 public:
  explicit Composition(Runtime& rt) : rt_(rt) {}
  Composition(const Composition&) = delete;
  Composition& operator=(const Composition&) = delete;

  core::StartupHooks startup_hooks();

  // After start-up.
  std::shared_ptr<core::SharedState> state() const { return state_; }
  core::commands::Dispatcher* dispatcher() const { return dispatcher_.get(); }
  const core::commands::CommandTable& commands() const { return table_; }
  const core::SetupSteps& setup_steps() const { return setup_; }

 private:
  Status install_hooks(std::shared_ptr<core::SharedState> state);
  Status build_host(const core::HostContext& context);

  Runtime& rt_;
  std::shared_ptr<core::SharedState> state_;
  core::commands::CommandTable table_;
  std::unique_ptr<core::commands::Dispatcher> dispatcher_;
  core::SetupSteps setup_;
  core::HostContext context_;
};

// The catalogue commands that register_commands does not register yet, as
// "name kind owner" lines.
std::vector<std::string> unregistered_command_lines(Runtime& rt);

}  // namespace twk::app
