// Start-up of the host (page server, bridge, window model) from the
// build-time configuration, and its command-line options.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/commands/command_table.h"
#include "core/commands/dispatcher.h"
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
  // --connect-src=ORIGIN (test mode, repeatable): an origin the pages may
  // also reach, such as a loopback peer standing in for the own service.
  std::vector<std::string> connect_sources;
};

// Takes the host's options out of `args`, leaving the others.
Result<HostOptions> take_host_options(std::vector<std::string>& args);
std::string host_usage();

struct HostRuntime {
  host::BuildConfig config;
  std::unique_ptr<host::Host> host;
};

// Loads the build-time configuration, starts the page server and posts the
// building of the main window as the loop's first task. An error means
// start-up failed (exit 101); it has been logged.
Result<std::unique_ptr<HostRuntime>> start_host(const HostOptions& options, platform::EventLoop& loop,
                                                core::commands::CommandTable& table,
                                                core::commands::Dispatcher& dispatcher);

}  // namespace twk::app
