// What the main window's analytics client needs: the project key and the
// ingestion endpoint. The key is a build setting; without one (development
// and CI builds) the client stays inert. Test mode may point the client at
// a loopback ingestion server with a test key instead.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "core/commands/command_table.h"

namespace twk::ai {

// The test key's form is the service's: a fixed prefix and 43 letters and digits.
inline constexpr std::string_view kTestAnalyticsKey = "phc_test000000000000000000000000000000000000000";

struct AnalyticsConfig {
  std::string key;
  std::string endpoint;  // the batch URL
};

// The build's configuration, or with `test_origin` the test configuration;
// nullopt when the build has no key.
std::optional<AnalyticsConfig> analytics_config(const std::optional<std::string>& test_origin);

// get_analytics_config: {key, endpoint}, or null without a key.
void register_analytics_config_command(core::commands::CommandTable& table, std::optional<std::string> test_origin);

}  // namespace twk::ai
