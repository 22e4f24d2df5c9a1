#include "triggers/builtin_shortcuts.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/strings.h"
#include "base/utf8.h"
#include "core/paths.h"
#include "core/settings_file.h"
#include "triggers/accelerator.h"

namespace twk::triggers {
namespace {

using core::commands::invalid_type;

bool is_field(std::string_view key) {
  return std::any_of(kBuiltinFields.begin(), kBuiltinFields.end(),
                     [&](const BuiltinSlot& s) { return s.field == key; });
}

// Finds a key of the set given twice in the top-level object of the text.
// Keys of other names, and anything nested, do not count.
class RepeatedKeyCheck {
 public:
  bool operator()(int /*depth*/, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        ++level_;
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        --level_;
        break;
      case Json::parse_event_t::key:
        if (level_ == 1) {
          auto key = parsed.get<std::string>();
          if (is_field(key)) {
            if (std::find(seen_.begin(), seen_.end(), key) != seen_.end() && !repeated_) repeated_ = key;
            seen_.push_back(std::move(key));
          }
        }
        break;
      default:
        break;
    }
    return true;
  }
  const std::optional<std::string>& repeated() const { return repeated_; }

 private:
  int level_ = 0;
  std::vector<std::string> seen_;
  std::optional<std::string> repeated_;
};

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
  BuiltinShortcuts out = default_builtin_shortcuts();
  if (v.is_object()) {
    for (const auto& slot : kBuiltinFields) {
      auto it = v.find(slot.field);
      if (it == v.end()) continue;  // keeps the default
      if (!it->is_string()) return fail(invalid_type(*it, "a string"));
      out.*slot.member = it->get<std::string>();
    }
    return out;
  }
  if (v.is_array()) {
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
  RepeatedKeyCheck check;
  Json v = Json::parse(text.begin(), text.end(), std::ref(check), /*allow_exceptions=*/false);
  if (v.is_discarded()) return fail("the text is not one JSON value");
  if (check.repeated()) return fail("duplicate field `" + *check.repeated() + "`");
  return builtin_shortcuts_from_json(v);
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
