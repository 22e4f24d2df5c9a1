// The eight built-in global shortcuts (`BuiltinShortcuts`): their defaults,
// their labels, the file `builtin-shortcuts.json` in the data folder and
// their JSON forms. Every value is an accelerator string, kept as given; an
// empty or blank one means unassigned.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "core/commands/args.h"
#include "core/state/records.h"

namespace twk::triggers {

using core::BuiltinShortcuts;

inline constexpr std::string_view kBuiltinShortcutsFileName = "builtin-shortcuts.json";

struct BuiltinSlot {
  std::string_view field;  // the JSON key
  std::string_view label;
  std::string BuiltinShortcuts::*member;
};

// The fields in record order: the order of the keys in every JSON form and
// of the entries of the array form. Labels are empty here.
inline constexpr std::array<BuiltinSlot, 8> kBuiltinFields = {{
    {"palette", "", &BuiltinShortcuts::palette},
    {"actions", "", &BuiltinShortcuts::actions},
    {"clipboard", "", &BuiltinShortcuts::clipboard},
    {"voice", "", &BuiltinShortcuts::voice},
    {"ocr", "", &BuiltinShortcuts::ocr},
    {"undo", "", &BuiltinShortcuts::undo},
    {"summarize", "", &BuiltinShortcuts::summarize},
    {"show_app", "", &BuiltinShortcuts::show_app},
}};

// The order in which the entries are registered, with the label that names
// each in log lines, failure reports and usage events. Of two equal
// accelerators the earlier entry takes effect.
inline constexpr std::array<BuiltinSlot, 8> kBuiltinRegistrationOrder = {{
    {"palette", "Launcher", &BuiltinShortcuts::palette},
    {"clipboard", "Clipboard Panel", &BuiltinShortcuts::clipboard},
    {"voice", "Voice Popup", &BuiltinShortcuts::voice},
    {"actions", "Quick Actions", &BuiltinShortcuts::actions},
    {"ocr", "Screen Text", &BuiltinShortcuts::ocr},
    {"undo", "Undo", &BuiltinShortcuts::undo},
    {"summarize", "Summarize Page", &BuiltinShortcuts::summarize},
    {"show_app", "Open Tarnwick", &BuiltinShortcuts::show_app},
}};

// The fields that a change of the set must hold valid accelerators in (or
// blanks), in the order they are checked, with the label of the refusal
// "{label} is not a valid shortcut: {value}". The other three are stored
// whatever they hold.
inline constexpr std::array<BuiltinSlot, 5> kBuiltinValidatedFields = {{
    {"palette", "Command Palette", &BuiltinShortcuts::palette},
    {"actions", "Quick Actions", &BuiltinShortcuts::actions},
    {"clipboard", "Clipboard", &BuiltinShortcuts::clipboard},
    {"voice", "Voice", &BuiltinShortcuts::voice},
    {"ocr", "Screen text", &BuiltinShortcuts::ocr},
}};

BuiltinShortcuts default_builtin_shortcuts();

// The first validated field that holds neither a blank nor a valid
// accelerator: "{label} is not a valid shortcut: {value}" with the value
// untrimmed. Success when all pass.
Status validate_builtin_shortcuts(const BuiltinShortcuts& set);

// --- JSON forms ---

OrderedJson builtin_shortcuts_to_json(const BuiltinShortcuts& set);
// The reply form: one object, the eight keys in record order, no white space.
std::string builtin_shortcuts_to_compact_json(const BuiltinShortcuts& set);
// The file form: two-space indent, one key per line, no line feed at the end.
std::string builtin_shortcuts_to_file_text(const BuiltinShortcuts& set);

// Reads an object (keys matched exactly, others ignored, a missing key takes
// its default, a present one must hold a string) or an array of at most
// eight strings in record order (missing trailing entries take defaults).
Result<BuiltinShortcuts> builtin_shortcuts_from_json(const Json& value);
// The file's text: the value with white space around it only, no
// byte-order mark, and no key of the set given twice.
Result<BuiltinShortcuts> builtin_shortcuts_from_text(std::string_view text);

// --- the file ---

// In the data folder, which is created when missing.
std::filesystem::path builtin_shortcuts_path();
// The saved set, or all eight defaults when the file is missing or invalid
// (an invalid file is kept aside as "builtin-shortcuts.json.bad"). Never fails.
BuiltinShortcuts load_builtin_shortcuts();
// Replaces the file atomically; a failure is ignored (the set in memory
// stands for the rest of the run).
void save_builtin_shortcuts(const BuiltinShortcuts& set);

}  // namespace twk::triggers

namespace twk::core::commands {

// The `shortcuts` argument of the built-in shortcut commands.
template <>
struct ArgType<core::BuiltinShortcuts> : ReadWith<core::BuiltinShortcuts, &triggers::builtin_shortcuts_from_json> {
  static std::string wanted() { return "struct BuiltinShortcuts"; }
};

}  // namespace twk::core::commands
