#include "triggers/builtin_shortcuts.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/strings.h"
#include "base/utf8.h"
#include "core/paths.h"
#include "core/settings_entries.h"
#include "core/settings_file.h"
#include "triggers/accelerator.h"

namespace twk::triggers {
namespace {

using core::commands::invalid_type;

// The object form: each key matched exactly, a missing one takes its
// default, a present one must hold a string (strict: the command argument
// shares this reader and reports the fault).
const core::SettingsForm<BuiltinShortcuts>& builtin_form() {
  static const auto form = [] {
    core::SettingsForm<BuiltinShortcuts> f;
    const BuiltinShortcuts defaults = default_builtin_shortcuts();
    for (const auto& slot : kBuiltinFields) f.entry(slot.field, slot.member, defaults.*slot.member);
    return f;
  }();
  return form;
}

}  // namespace

BuiltinShortcuts default_builtin_shortcuts() {
  BuiltinShortcuts s;
  s.palette = "";
  s.actions = "Ctrl+Shift+A";
  s.clipboard = "Ctrl+Shift+V";
  s.voice = "Ctrl+Shift+M";
  s.ocr = "Ctrl+Shift+O";
  s.undo = "Ctrl+Shift+Z";
  s.summarize = "Ctrl+Shift+G";
  s.show_app = "Ctrl+Shift+Space";
  return s;
}

Status validate_builtin_shortcuts(const BuiltinShortcuts& set) {
  for (const auto& slot : kBuiltinValidatedFields) {
    const std::string& value = set.*slot.member;
    if (trim(value).empty()) continue;
    if (!parse_shortcut(value)) return fail(format_braces("{} is not a valid shortcut: {}", {slot.label, value}));
  }
  return {};
}

OrderedJson builtin_shortcuts_to_json(const BuiltinShortcuts& set) {
  OrderedJson o = OrderedJson::object();
  for (const auto& slot : kBuiltinFields) o[std::string(slot.field)] = set.*slot.member;
  return o;
}

std::string builtin_shortcuts_to_compact_json(const BuiltinShortcuts& set) {
  return dump_compact(builtin_shortcuts_to_json(set));
}

std::string builtin_shortcuts_to_file_text(const BuiltinShortcuts& set) {
  return dump_pretty(builtin_shortcuts_to_json(set));
}

Result<BuiltinShortcuts> builtin_shortcuts_from_json(const Json& v) {
  if (v.is_object()) {
    auto r = builtin_form().read(v, core::Strictness::kStrict);
    if (r.verdict != core::SettingsVerdict::kUsable) return fail(r.fault);
    return std::move(r.value);
  }
  if (v.is_array()) {
    BuiltinShortcuts out = default_builtin_shortcuts();
    if (v.size() > kBuiltinFields.size()) {
      return fail("invalid length " + std::to_string(v.size()) + ", expected struct BuiltinShortcuts with 8 elements");
    }
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (!v[i].is_string()) return fail(invalid_type(v[i], "a string"));
      out.*kBuiltinFields[i].member = v[i].get<std::string>();
    }
    return out;
  }
  return fail(invalid_type(v, "struct BuiltinShortcuts"));
}

Result<BuiltinShortcuts> builtin_shortcuts_from_text(std::string_view text) {
  if (!utf8::valid(text)) return fail("the text is not valid UTF-8");
  if (text.starts_with("\xEF\xBB\xBF")) return fail("expected value at line 1 column 1");
  auto parsed = builtin_form().parse(text);
  if (!parsed) return fail("the text is not one JSON value");
  if (parsed->repeated_key) return fail("duplicate field `" + *parsed->repeated_key + "`");
  return builtin_shortcuts_from_json(parsed->value);
}

std::filesystem::path builtin_shortcuts_path() { return core::app_data_dir() / kBuiltinShortcutsFileName; }

BuiltinShortcuts load_builtin_shortcuts() {
  const core::SettingsFile file(builtin_shortcuts_path());
  auto hold = file.lock();
  auto text = file.read_text();  // an unreadable file is kept aside by the reader
  if (!text) return default_builtin_shortcuts();
  auto set = builtin_shortcuts_from_text(*text);
  if (!set) {
    // No field of an invalid file survives; the file is kept for the user.
    file.keep_aside();
    return default_builtin_shortcuts();
  }
  return std::move(set).value();
}

void save_builtin_shortcuts(const BuiltinShortcuts& set) {
  const core::SettingsFile file(builtin_shortcuts_path());
  auto hold = file.lock();
  (void)file.write_text(builtin_shortcuts_to_file_text(set));
}

}  // namespace twk::triggers
