#include "ai/byok_config.h"

#include <array>
#include <utility>

#include "base/strings.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/settings_entries.h"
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

namespace {

// The per-provider key map as the file holds it: a JSON object (its
// entries of other kinds are skipped one by one when read).
struct KeyMap {
  Json value = Json::object();
};

}  // namespace
}  // namespace twk::ai

namespace twk::core::commands {
template <>
struct ArgType<ai::KeyMap> {
  static std::string wanted() { return "a map"; }
  static bool read(const Json& v, ai::KeyMap& out, std::string& err) {
    if (!v.is_object()) {
      err = invalid_type(v, wanted());
      return false;
    }
    out.value = v;
    return true;
  }
};
}  // namespace twk::core::commands

namespace twk::ai {
namespace {

// The file's members as written; the provider stays text until the
// migrations below have seen it.
struct ByokFileRecord {
  bool enabled = false;
  std::string provider;
  std::optional<std::string> base_url;
  std::string model;
  std::string api_key;
  KeyMap keys;
};

const core::SettingsForm<ByokFileRecord>& byok_form() {
  static const auto form = core::SettingsForm<ByokFileRecord>()
                               .entry("enabled", &ByokFileRecord::enabled, false)
                               .entry("provider", &ByokFileRecord::provider, std::string("openai"))
                               .entry("base_url", &ByokFileRecord::base_url, std::nullopt,
                                      [](const std::optional<std::string>& v) { return !v || !is_blank(*v); })
                               .entry("model", &ByokFileRecord::model, ByokConfig{}.model)
                               .entry("api_key", &ByokFileRecord::api_key, std::string())
                               .entry("keys", &ByokFileRecord::keys, KeyMap{});
  return form;
}

ByokConfig from_record(const ByokFileRecord& r) {
  ByokConfig c;
  c.enabled = r.enabled;
  c.provider = parse_byok_provider_or_openai(r.provider);
  c.base_url = r.base_url;
  c.model = r.model;
  if (r.provider == "openai" || r.provider == "gemini") {
    const std::string lower = ascii_lower(c.model);
    for (const auto& retired : kRetired) {
      if (retired.provider == r.provider && retired.model == lower) {
        core::write_log_line("[byok] " + r.provider + " model '" + c.model + "' is retired; using '" +
                             std::string(retired.replacement) + "'");
        c.model = std::string(retired.replacement);
        break;
      }
    }
  }
  c.api_key = r.api_key;
  // Keys of any other kind are skipped one by one.
  for (auto it = r.keys.value.begin(); it != r.keys.value.end(); ++it) {
    if (it.value().is_string()) c.keys[it.key()] = it.value().get<std::string>();
  }
  // Files from before per-provider keys hold one key for the current provider.
  if (!c.api_key.empty() && c.keys.empty()) c.keys[provider_id_string(c.provider)] = c.api_key;
  return c;
}

}  // namespace

ByokConfig byok_config_from_json(const Json& v) { return from_record(byok_form().read(v).value); }

namespace {

// Entries of the key map that are not text: the map's other keys are read,
// these are lost at the next save.
bool has_unreadable_key_entry(const Json& file) {
  const auto keys = file.find("keys");
  if (keys == file.end() || !keys->is_object()) return false;
  for (const auto& [id, key] : keys->items()) {
    if (!key.is_string()) return true;
  }
  return false;
}

// A copy of the file as it was, beside it: the next save writes only what
// was read, and the user's other keys must not go with it. Owner-only, as
// it holds the keys; an older copy is replaced.
void keep_copy_aside(const core::SettingsFile& file, std::string_view text, std::string_view why) {
  const std::filesystem::path bad(file.path().string() + ".bad");
  const std::string name = file.path().filename().string();
  const Status copied = core::write_file_atomic(bad, text, /*owner_only=*/true);
  if (!copied.ok()) {
    core::write_log_line("[config] could not keep a copy of " + name + ": " + copied.error() + " (" + std::string(why) +
                         ")");
    return;
  }
  core::write_log_line("[config] " + name + " has a member that could not be read; a copy is kept as " +
                       bad.filename().string() + " (" + std::string(why) + ")");
}

}  // namespace

ByokConfig load_byok_config() {
  // Each member is read on its own: one of the wrong kind takes its default
  // and the others (the user's keys above all) still count. A file with such
  // a member is copied aside and stays in use; one that is unreadable, not
  // JSON or not an object is moved aside and the defaults are used. Narrowed
  // to 0600 when others may read it.
  const core::SettingsFile file(byok_config_path(), /*owner_only=*/true);
  auto guard = file.lock();
  const std::optional<std::string> text = file.read_text();
  if (!text) return from_record(byok_form().defaults());
  const auto read = byok_form().read_text(*text, core::Strictness::kLenient);
  const auto parsed = parse_json(*text);
  if (!read || !parsed) {
    file.keep_aside("not JSON");
    return from_record(byok_form().defaults());
  }
  if (!parsed->is_object()) {
    file.keep_aside("not a JSON object");
    return from_record(byok_form().defaults());
  }
  const auto kinds = byok_form().read_text(*text, core::Strictness::kKinds);
  if (kinds && kinds->verdict == core::SettingsVerdict::kWrongShape) {
    keep_copy_aside(file, *text, "member `" + kinds->fault_key + "` of the wrong kind or repeated");
  } else if (has_unreadable_key_entry(*parsed)) {
    keep_copy_aside(file, *text, "an entry of `keys` that is not text");
  }
  return from_record(read->value);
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
