#include "app/composition.h"

#include <cstdlib>

#include "core/commands/catalogue.h"
#include "core/commands/core_commands.h"

namespace twk::app {

core::HostContext build_time_context() {
  core::HostContext c;
  c.product_name = "Tarnwick AI";
  c.version = TWK_VERSION;
  c.identifier = "com.morva.tarnwick-ai";
  return c;
}

void request_exit(platform::EventLoop& loop, int code) {
  if (!loop.post([&loop, code] { loop.quit(code); })) std::_Exit(code);
}

void register_commands(core::commands::CommandTable& table, Runtime& rt, core::SharedState& state) {
  // One call per subsystem, in any order; start-up checks the whole table
  // against the catalogue. get_triggers and undo_last join through
  // core::register_get_triggers / core::register_undo_last once the trigger
  // list and the delivery code are wired in.
  core::register_core_commands(table, core::CoreCommandDeps{
                                          state,
                                          rt.opener,
                                          [&loop = rt.loop](int code) { request_exit(loop, code); },
                                          rt.events,
                                      });
}

void add_setup_steps(core::SetupSteps& steps, Runtime& rt, const core::HostContext& context) {
  // In the fixed order of core::kSetupStepOrder; SetupSteps refuses any other.
  core::add_banner_step(steps, context.version, rt.process);
  core::add_crash_filter_step(steps);
  if (rt.events != nullptr) core::add_model_ready_step(steps, *rt.events);
}

core::StartupHooks Composition::startup_hooks() {
  // The host services, the settings loaders of the AI clients, workflows
  // and shortcuts, and the HTTP client factory are filled in here as their
  // subsystems are wired in; until then start-up leaves their fields at
  // their initial values and records the services as absent.
  core::StartupHooks hooks;
  hooks.install_hooks = [this](std::shared_ptr<core::SharedState> state) { return install_hooks(std::move(state)); };
  hooks.build_context = [] { return Result<core::HostContext>(build_time_context()); };
  hooks.build_host = [this](const core::HostContext& context) { return build_host(context); };
  return hooks;
}

Status Composition::install_hooks(std::shared_ptr<core::SharedState> state) {
  state_ = std::move(state);
  register_commands(table_, rt_, *state_);
  // A stray, misspelt or wrongly kinded command is a wiring fault: stop here
  // rather than answer pages with the wrong contract.
  if (auto problems = core::commands::catalogue_mismatches(table_); !problems.empty()) {
    return fail("command table: " + problems.front());
  }
  dispatcher_ = std::make_unique<core::commands::Dispatcher>(table_, rt_.tasks, rt_.blocking, rt_.loop);
  try {
    add_setup_steps(setup_, rt_, context_);
  } catch (const std::logic_error& e) {
    return fail(e.what());
  }
  return {};
}

// Where the host is built from the context (its main window, hidden) once
// the host is wired in; the setup step then runs, as it does while the host
// is being built.
Status Composition::build_host(const core::HostContext& context) {
  context_ = context;
  return setup_.run();
}

std::vector<std::string> unregistered_command_lines(Runtime& rt) {
  core::SharedState state;
  core::commands::CommandTable table;
  register_commands(table, rt, state);
  std::vector<std::string> out;
  for (const auto* c : core::commands::unregistered_commands(table)) {
    out.push_back(std::string(c->name) + " " + std::string(core::commands::kind_name(c->kind)) + " " +
                  std::string(c->owner));
  }
  return out;
}

}  // namespace twk::app
