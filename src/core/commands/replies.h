// Reply records whose JSON form the command layer fixes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "core/commands/args.h"

namespace twk::core {

// The reply of `get_platform_setup`: the same fixed values on every call.
// `platform` names the platform this build runs on, so the permissions
// section does not speak of another desktop's settings.
struct PlatformSetup {
  std::string platform = "linux";
  bool accessibility_granted = true;
  std::optional<std::string> input_monitoring;
  bool may_need_restart = false;
  bool ready = true;
  bool clipboard_mode_available = true;
};

// What a capture found in the focused element (its meaning belongs to text
// capture). As a reply: {"type": variant name, "data": text}, and NoField as
// {"type": "NoField"} alone.
struct TextContext {
  enum class Kind : std::uint8_t { kSelection = 0, kCursorContext = 1, kFullField = 2, kNoField = 3 };

  Kind kind = Kind::kNoField;
  std::string text;  // empty for kNoField

  static TextContext selection(std::string t) { return {Kind::kSelection, std::move(t)}; }
  static TextContext cursor_context(std::string t) { return {Kind::kCursorContext, std::move(t)}; }
  static TextContext full_field(std::string t) { return {Kind::kFullField, std::move(t)}; }
  static TextContext no_field() { return {Kind::kNoField, {}}; }

  bool operator==(const TextContext&) const = default;
};

const char* text_context_type_name(TextContext::Kind kind);

}  // namespace twk::core

namespace twk::core::commands {

template <>
struct RecordTraits<core::PlatformSetup> {
  static constexpr std::string_view name = "PlatformSetup";
  static constexpr auto fields = std::make_tuple(
      field("platform", &core::PlatformSetup::platform),
      field("accessibility_granted", &core::PlatformSetup::accessibility_granted),
      field("input_monitoring", &core::PlatformSetup::input_monitoring),
      field("may_need_restart", &core::PlatformSetup::may_need_restart), field("ready", &core::PlatformSetup::ready),
      field("clipboard_mode_available", &core::PlatformSetup::clipboard_mode_available));
};

template <>
struct ReplyForm<core::TextContext> {
  static OrderedJson to_json(const core::TextContext& c) {
    OrderedJson obj = OrderedJson::object();
    obj["type"] = core::text_context_type_name(c.kind);
    if (c.kind != core::TextContext::Kind::kNoField) obj["data"] = c.text;
    return obj;
  }
};

}  // namespace twk::core::commands
