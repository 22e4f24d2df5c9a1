// Start-up of the host (page server, bridge, window model) from the
// build-time configuration, and its command-line options.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/commands/command_table.h"
#include "core/commands/dispatcher.h"
#include "core/host_services.h"
#include "core/subsystem.h"
#include "host/build_config.h"
#include "host/host.h"
#include "platform/event_loop.h"

namespace twk::app {

struct HostOptions {
  // --test-mode: serve the test pages, register the test commands, run the
  // windows headless and print the port and window URLs on standard output
  // for the page-test harness.
  bool test_mode = false;
  // --port=N: the page server's port (0: any free port).
  std::optional<std::uint16_t> port;
  // --no-browser: never open windows in Chromium.
  bool no_browser = false;
  // --browser-windows (test mode only): the windows open in Chromium on the
  // display, as for a person, instead of headless.
  bool browser_windows = false;
  // --connect-src=ORIGIN (test mode, repeatable): an origin the pages may
  // also reach, such as a loopback peer standing in for the own service.
  std::vector<std::string> connect_sources;
  // --ui-dir=PATH (test mode only): serve the pages unbundled from PATH.
  std::optional<std::string> ui_dir;
  // --fake-microphone=WAV (test mode with browser windows): the windows'
  // browser hears this recording as its microphone, so a road test can
  // dictate on a display that has no sound card.
  std::optional<std::filesystem::path> fake_microphone;
};

// Takes the host's options out of `args`, leaving the others.
Result<HostOptions> take_host_options(std::vector<std::string>& args);
std::string host_usage();

struct HostRuntime {
  host::BuildConfig config;
  std::unique_ptr<host::Host> host;
  bool test_mode = false;
};

// Loads the build-time configuration and makes the host (not serving yet),
// so that its event sink exists while the subsystems are wired. An error
// means start-up failed (exit 101); it has been logged.
Result<std::unique_ptr<HostRuntime>> make_host(const HostOptions& options, platform::EventLoop& loop,
                                               core::commands::Dispatcher& dispatcher);

// Starts the page server and builds the main window (hidden) on the loop,
// before anything else runs there. An error has been logged.
Status serve(HostRuntime& runtime, platform::EventLoop& loop);
// A line for the page-test harness on standard output. The lines carry
// window and channel secrets: write them in test mode only.
void announce(const std::string& line);

// The X11 display went away: logs it and ends the program through the loop
// as Quit does (exit code 0, settings saved as at any quit). Whoever finds
// the loss first calls it; later calls do nothing.
void end_for_lost_display(platform::EventLoop& loop);
// Whether the display went away (the loop may have quit before start-up
// finished: the program then ends as at a quit, not as a failed start).
bool display_went_away();

// The host's updater and process services. The updater reads the build's
// manifest endpoint with the build's release key; in test mode only the
// endpoint and key the options give (none: every check fails, and no page
// test reaches outside). A page's restart ends the event loop with exit code
// 0 and sets `restart`, which the program reads once everything has closed.
struct UpdateOptions {
  std::optional<std::string> endpoint;
  std::optional<std::string> key;
};
void provide_update_services(core::HostServices& services, HostRuntime& runtime, core::Runtime& rt,
                             const std::shared_ptr<core::SharedState>& state, const UpdateOptions& options,
                             std::atomic<bool>& restart);

// Closes the windows and ends the browser (at quit).
void stop_host(HostRuntime& runtime);

// Logs where the pages are served; after the setup step, whose banner is
// the first line of a run.
void log_serving(const HostRuntime& runtime);

}  // namespace twk::app
