#include "ai/analytics_config.h"

namespace twk::ai {
namespace {

constexpr std::string_view kBatchPath = "/batch/";

}  // namespace

std::optional<AnalyticsConfig> analytics_config(const std::optional<std::string>& test_origin) {
  if (test_origin) return AnalyticsConfig{std::string(kTestAnalyticsKey), *test_origin + std::string(kBatchPath)};
  const std::string key = TWK_ANALYTICS_KEY;
  const std::string origin = TWK_ANALYTICS_INGEST_URL;
  if (key.empty() || origin.empty()) return std::nullopt;
  return AnalyticsConfig{key, origin + std::string(kBatchPath)};
}

void register_analytics_config_command(core::commands::CommandTable& table, std::optional<std::string> test_origin) {
  table.add("get_analytics_config", core::commands::CommandKind::kSync, {},
            [test_origin = std::move(test_origin)]() -> std::optional<OrderedJson> {
              auto config = analytics_config(test_origin);
              if (!config) return std::nullopt;
              OrderedJson j = OrderedJson::object();
              j["key"] = config->key;
              j["endpoint"] = config->endpoint;
              return j;
            });
}

}  // namespace twk::ai
