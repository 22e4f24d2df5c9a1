#include "ai/byok_config.h"

#include <array>
#include <utility>

#include "base/strings.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/settings_file.h"

namespace twk::ai {
namespace {

constexpr const char* kFileName = "byok.json";

struct RetiredModel {
  std::string_view provider;
  std::string_view model;  // lower case
  std::string_view replacement;
};

constexpr std::array<RetiredModel, 9> kRetired = {{
    {"openai", "gpt-4o-mini", "gpt-4.1-nano"},
    {"gemini", "gemini-2.5-pro", "gemini-3.5-flash"},
    {"gemini", "gemini-2.5-flash", "gemini-3.6-flash"},
    {"gemini", "gemini-2.0-flash", "gemini-3.6-flash"},
    {"gemini", "gemini-2.0-flash-001", "gemini-3.6-flash"},
    {"gemini", "gemini-3-flash-preview", "gemini-3.6-flash"},
    {"gemini", "gemini-2.5-flash-lite", "gemini-3.1-flash-lite"},
    {"gemini", "gemini-2.0-flash-lite", "gemini-3.1-flash-lite"},
    {"gemini", "gemini-2.0-flash-lite-001", "gemini-3.1-flash-lite"},
}};

}  // namespace

std::filesystem::path byok_config_path() { return core::app_data_dir() / kFileName; }

ByokConfig byok_config_from_json(const Json& v) {
  ByokConfig c;
  if (auto enabled = get_bool(v, "enabled")) c.enabled = *enabled;
  const std::string provider_text = get_string(v, "provider").value_or("openai");
  c.provider = parse_byok_provider_or_openai(provider_text);
  if (auto base = get_string(v, "base_url"); base && !is_blank(*base)) c.base_url = *base;
  if (auto model = get_string(v, "model")) c.model = *model;

  if (provider_text == "openai" || provider_text == "gemini") {
    const std::string lower = ascii_lower(c.model);
    for (const auto& r : kRetired) {
      if (r.provider == provider_text && r.model == lower) {
        core::write_log_line("[byok] " + provider_text + " model '" + c.model + "' is retired; using '" +
                             std::string(r.replacement) + "'");
        c.model = std::string(r.replacement);
        break;
      }
    }
  }

  if (auto key = get_string(v, "api_key")) c.api_key = *key;
  if (v.is_object()) {
    if (auto keys = v.find("keys"); keys != v.end() && keys->is_object()) {
      for (auto it = keys->begin(); it != keys->end(); ++it) {
        if (it.value().is_string()) c.keys[it.key()] = it.value().get<std::string>();
      }
    }
  }
  // Files from before per-provider keys hold one key for the current provider.
  if (!c.api_key.empty() && c.keys.empty()) c.keys[provider_id_string(c.provider)] = c.api_key;
  return c;
}

ByokConfig load_byok_config() {
  core::SettingsFile file(byok_config_path(), /*owner_only=*/true);
  auto guard = file.lock();
  auto json = file.read_json();
  if (!json) return ByokConfig{};
  return byok_config_from_json(*json);
}

std::string byok_config_text(const ByokConfig& c) {
  Json obj = Json::object();
  obj["api_key"] = c.api_key;
  obj["base_url"] = c.base_url ? Json(*c.base_url) : Json(nullptr);
  obj["enabled"] = c.enabled;
  Json keys = Json::object();
  for (const auto& [id, key] : c.keys) keys[id] = key;
  obj["keys"] = std::move(keys);
  obj["model"] = c.model;
  obj["provider"] = provider_id_string(c.provider);
  return dump_pretty(obj);
}

Status write_byok_config(const ByokConfig& config) {
  core::SettingsFile file(byok_config_path(), /*owner_only=*/true);
  auto guard = file.lock();
  Status s = file.write_text(byok_config_text(config));
  if (!s.ok()) {
    core::write_log_line("[byok] could not save settings: " + s.error());
    return fail("Could not save settings: " + s.error());
  }
  return {};
}

}  // namespace twk::ai
