// Command-line options of the program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace twk::app {

struct Options {
  // The roaming folder that holds the data folder (tests use a temporary one).
  std::optional<std::string> data_root;
  // Quit with exit code 0 after this many milliseconds of running.
  std::optional<std::int64_t> quit_after_ms;
  // Print the front-end commands that are not registered yet and exit.
  bool list_unregistered_commands = false;
  // Test mode: every AI origin at this one origin (a loopback test peer).
  std::optional<std::string> ai_origin;
  // Test mode: the pages' analytics at this loopback ingestion origin.
  std::optional<std::string> analytics_origin;
  // Test mode: the update manifest at this loopback URL, and the release key
  // (base64 of the signing tool's key file) in place of the build's.
  std::optional<std::string> updater_endpoint;
  std::optional<std::string> updater_key;
  // Test mode: the desktop to run on, "x11" or "sim" (unset: the simulated
  // one in test mode, the display's for a person).
  std::optional<std::string> desktop;
  // Arguments that are not options (a second launch forwards them).
  std::vector<std::string> rest;
};

Result<Options> parse_options(const std::vector<std::string>& args);
std::string usage();

}  // namespace twk::app
