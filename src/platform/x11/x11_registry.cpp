#include "platform/x11/x11_registry.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace twk::platform::x11 {
namespace {

constexpr std::u16string_view kVersionKey = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr std::u16string_view kBuildValue = u"CurrentBuildNumber";
constexpr std::u16string_view kAccessibilityKey = u"Software\\Microsoft\\Accessibility";
constexpr std::u16string_view kTextScaleValue = u"TextScaleFactor";

bool same_ascii(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

X11Registry::X11Registry(Registry& store, std::function<std::optional<double>()> text_scaling)
    : store_(store), text_scaling_(text_scaling ? std::move(text_scaling) : std::function(gsettings_text_scaling)) {}

RegRead X11Registry::read_value(RegHive hive, std::u16string_view key, std::u16string_view name) {
  if (hive == RegHive::kLocalMachine && same_ascii(key, kVersionKey) && same_ascii(name, kBuildValue)) {
    return {reg_status::kOk, std::u16string(kLinuxBuildNumber)};
  }
  if (hive == RegHive::kCurrentUser && same_ascii(key, kAccessibilityKey) && same_ascii(name, kTextScaleValue)) {
    const std::optional<double> factor = text_scaling_();
    if (!factor || !std::isfinite(*factor) || *factor <= 0) return {reg_status::kNotFound, {}};
    // The store keeps whole percent from 100 to 225; a desktop that makes
    // text smaller reads as no scaling.
    const double percent = std::clamp(std::round(*factor * 100.0), 100.0, 225.0);
    return {reg_status::kOk, static_cast<std::uint32_t>(percent)};
  }
  return store_.read_value(hive, key, name);
}

std::uint32_t X11Registry::set_value(RegHive hive, std::u16string_view key, std::u16string_view name,
                                     const RegValue& value) {
  return store_.set_value(hive, key, name, value);
}

std::uint32_t X11Registry::delete_value(RegHive hive, std::u16string_view key, std::u16string_view name) {
  return store_.delete_value(hive, key, name);
}

std::optional<double> gsettings_text_scaling() {
  // Only a GNOME-based session applies this setting; elsewhere reading it
  // would start GSettings' worker threads, which wake at rest, for nothing.
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  if (desktop == nullptr) return std::nullopt;
  const std::string_view names(desktop);
  if (names.find("GNOME") == std::string_view::npos && names.find("Unity") == std::string_view::npos &&
      names.find("Budgie") == std::string_view::npos) {
    return std::nullopt;
  }
  // Looked up at run time: GSettings is the desktop's, not a dependency of ours.
  using SourceDefault = void* (*)();
  using Lookup = void* (*)(void*, const char*, int);
  using HasKey = int (*)(void*, const char*);
  using SchemaUnref = void (*)(void*);
  using NewSettings = void* (*)(const char*);
  using GetDouble = double (*)(void*, const char*);
  using Unref = void (*)(void*);
  static void* gio = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
  if (gio == nullptr) return std::nullopt;
  auto source_default = reinterpret_cast<SourceDefault>(::dlsym(gio, "g_settings_schema_source_get_default"));
  auto lookup = reinterpret_cast<Lookup>(::dlsym(gio, "g_settings_schema_source_lookup"));
  auto has_key = reinterpret_cast<HasKey>(::dlsym(gio, "g_settings_schema_has_key"));
  auto schema_unref = reinterpret_cast<SchemaUnref>(::dlsym(gio, "g_settings_schema_unref"));
  auto new_settings = reinterpret_cast<NewSettings>(::dlsym(gio, "g_settings_new"));
  auto get_double = reinterpret_cast<GetDouble>(::dlsym(gio, "g_settings_get_double"));
  auto unref = reinterpret_cast<Unref>(::dlsym(gio, "g_object_unref"));
  if (!source_default || !lookup || !has_key || !schema_unref || !new_settings || !get_double || !unref) {
    return std::nullopt;
  }
  constexpr const char* kSchema = "org.gnome.desktop.interface";
  constexpr const char* kKey = "text-scaling-factor";
  void* source = source_default();
  if (source == nullptr) return std::nullopt;
  // g_settings_new aborts on a missing schema: ask first.
  void* schema = lookup(source, kSchema, 1);
  if (schema == nullptr) return std::nullopt;
  const bool present = has_key(schema, kKey) != 0;
  schema_unref(schema);
  if (!present) return std::nullopt;
  void* settings = new_settings(kSchema);
  if (settings == nullptr) return std::nullopt;
  const double factor = get_double(settings, kKey);
  unref(settings);
  return factor;
}

}  // namespace twk::platform::x11
