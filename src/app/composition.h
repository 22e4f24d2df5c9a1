// The composition root: the list of subsystems in dependency order, each
// built by its folder's factory, and start-up's hooks as loops over that
// list (see subsystem.h for the order of the calls). Adding a subsystem is
// its factory and one line in Composition::compose.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop_windows.h"
#include "app/host_wiring.h"
#include "app/test_control.h"
#include "core/commands/command_table.h"
#include "core/commands/dispatcher.h"
#include "core/link_service.h"
#include "core/render_mode.h"
#include "core/setup_steps.h"
#include "core/single_instance.h"
#include "core/startup.h"
#include "core/subsystem.h"
#include "platform/desktop_platform.h"
#include "platform/notifier.h"

namespace twk::app {

// What the wiring may change from the shipped build (tests and test mode).
struct WiringOptions {
  // Every AI origin (own service and providers) at this one origin, such as
  // a loopback test peer. Test mode only.
  std::optional<std::string> ai_origin;
  // The desktop to run on; unset: the platform's own
  // (platform::make_desktop_platform). Tests hand in their simulated one.
  platform::DesktopPlatform* desktop = nullptr;
  // The pages' analytics at this ingestion origin with a test key. Test mode only.
  std::optional<std::string> analytics_origin{};
  // The test updater's manifest endpoint and release key. Test mode only.
  UpdateOptions update{};
  // Which desktop the platform makes when `desktop` is unset; its loop and
  // the lost display's ending are the composition's.
  platform::DesktopChoice desktop_choice{};
};

// Holds what start-up builds and hands out its hooks.
class Composition {
 public:
  Composition(core::Runtime& rt, WiringOptions options = {});
  ~Composition();
  Composition(const Composition&) = delete;
  Composition& operator=(const Composition&) = delete;

  // Before start-up: makes the host (not serving yet) so that its event sink
  // exists while the subsystems are wired. Without it no page is served and
  // the subsystems that need the host are not built.
  Status attach_host(const HostOptions& options);

  // Builds the subsystems (once) and answers start-up's hooks.
  core::StartupHooks startup_hooks();

  // After start-up.
  std::shared_ptr<core::SharedState> state() const { return state_; }
  core::commands::Dispatcher& dispatcher() { return *dispatcher_; }
  const core::commands::CommandTable& commands() const { return table_; }
  const core::SetupSteps& setup_steps() const { return setup_; }
  HostRuntime* host() { return host_.get(); }
  // The test control channel; only in test mode (on another desktop than
  // the simulated one, its simulated user answers "not on this desktop").
  TestControl* test_control() { return control_.get(); }

  // The subsystems, in the order they were built (after startup_hooks or
  // the listing below).
  const std::vector<std::unique_ptr<core::Subsystem>>& subsystems() const { return subsystems_; }

  // The calls every subsystem leaves to this composition (after
  // startup_hooks); start-up refuses to go on while one is unbound.
  core::RequiredHooks required_hooks() const;

  // Builds the subsystems and registers their commands only, without
  // starting anything: for the list of commands not built yet.
  void register_commands_only();

  // The listening end of this first instance, made before start-up;
  // start-up's single-instance service starts it with the answer to a
  // second launch. Unset: no single-instance service.
  void set_instance_server(core::InstanceServer* server) { instance_server_ = server; }

  // The host's link service; null without a host.
  core::LinkService* link_service() { return links_.get(); }

  // A page asked for a restart (after an update): once the loop has ended
  // and everything closed, the program starts its file again.
  bool restart_requested() const { return restart_; }

  // After the loop, before the program ends or starts again: the desktop
  // gives back what this run changed on it, within kDesktopEndLimit.
  void end_desktop(platform::DesktopEnding how);

 private:
  void compose();
  template <class T>
  T& add(std::unique_ptr<T> subsystem);

  Status install_hooks(const std::shared_ptr<core::SharedState>& state);
  Status build_host(const core::HostContext& context);
  std::optional<platform::WindowHandle> window_by_label(std::string_view label);

  core::Runtime& rt_;
  WiringOptions options_;
  // Which desktop runs and what it does not reach: logged after the banner.
  std::vector<std::string> desktop_notes_;
  std::unique_ptr<platform::DesktopPlatform> own_desktop_;
  platform::DesktopPlatform& desktop_;
  std::unique_ptr<HostRuntime> host_;
  std::unique_ptr<TestControl> control_;
  // Made first: the subsystems are wired to it; start-up fills it.
  std::shared_ptr<core::SharedState> state_;
  core::HostContext context_;
  // Notifications when the runtime brings none: log lines.
  platform::DesktopNotifier log_notifier_{false};
  // Our windows in the desktop's window table; only with a host.
  std::unique_ptr<DesktopWindowMirror> mirror_;
  core::commands::CommandTable table_;
  std::unique_ptr<core::commands::Dispatcher> dispatcher_;
  core::SetupSteps setup_;
  std::vector<std::unique_ptr<core::Subsystem>> subsystems_;
  core::InstanceServer* instance_server_ = nullptr;
  std::atomic<bool> restart_{false};
  // What a second launch reaches, filled by compose.
  std::unique_ptr<core::SecondInstanceDeps> second_instance_;
  // The host's link service (with a host) and what the watchdog hears of
  // the main page's loading.
  std::unique_ptr<core::LinkService> links_;
  std::unique_ptr<core::PageLoadProgress> page_load_;
};

// The catalogue commands that the subsystems do not register yet, as
// "name kind owner" lines; the same list of subsystems on a headless host.
Result<std::vector<std::string>> unregistered_command_lines(core::Runtime& rt);

}  // namespace twk::app
