#include "triggers/trigger_list.h"

#include <algorithm>

#include "base/strings.h"
#include "core/paths.h"
#include "core/settings_file.h"

namespace twk::triggers {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSiblingFolder = "tarnwick";

// Old action ids of `AiMode` and the ids that replaced them.
struct Renamed {
  std::string_view from;
  std::string_view to;
};
constexpr std::array<Renamed, 3> kRenamedModes = {
    {{"casual", "friendly"}, {"expand", "elaborate"}, {"fix_grammar", "fix"}}};

// Former built-in sentence triggers whose pattern took a colon and whose
// scope became `FollowingText`.
constexpr std::array<std::string_view, 6> kColonIds = {"fix", "pro", "data", "short", "casual", "expand"};

// Former built-in triggers that stay switched off.
constexpr std::array<std::string_view, 16> kRetiredIds = {
    "es", "fr", "de", "pt", "zh", "ja", "it", "fix", "pro", "ask", "gen", "data", "short", "email", "casual", "expand",
};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool migrate_record(TriggerConfig& t) {
  bool changed = false;
  if (t.action.kind == TriggerAction::Kind::kAiMode) {
    for (const auto& r : kRenamedModes) {
      if (t.action.payload == r.from) {
        t.action.payload = std::string(r.to);
        changed = true;
        break;
      }
    }
  }
  if (t.scope == TriggerScope::kSentence && contains(kColonIds, t.id)) {
    if (!t.pattern.ends_with(':')) t.pattern.push_back(':');
    t.scope = TriggerScope::kFollowingText;
    changed = true;
  }
  if (t.enabled && contains(kRetiredIds, t.id)) {
    t.enabled = false;
    changed = true;
  }
  return changed;
}

bool holds_please(const std::vector<std::string>& suffixes) {
  return std::any_of(suffixes.begin(), suffixes.end(),
                     [](const std::string& s) { return ascii_lower(trim(s)) == "please"; });
}

bool merge_builtin(TriggerConfig& t, const TriggerConfig& builtin) {
  bool changed = false;
  if (!t.instant_delimiters && builtin.instant_delimiters) {
    t.instant_delimiters = builtin.instant_delimiters;
    changed = true;
  }
  if (!t.confirm_suffixes && builtin.confirm_suffixes) {
    t.confirm_suffixes = builtin.confirm_suffixes;
    changed = true;
  }
  // Earlier versions confirmed the natural-language trigger with "please";
  // that word now belongs to the user's text.
  if (t.id == kTriggerWordId && t.confirm_suffixes && holds_please(*t.confirm_suffixes)) {
    t.confirm_suffixes = builtin.confirm_suffixes;
    changed = true;
  }
  if (t.description != builtin.description) {
    t.description = builtin.description;
    changed = true;
  }
  return changed;
}

core::SettingsFile triggers_file() { return core::SettingsFile(triggers_file_path()); }

Status save_locked(const core::SettingsFile& file, const TriggerList& list) {
  // The folder is ours alone, like the data folder beside it. A failure here
  // shows as the write's own failure.
  core::create_private_dir(file.path().parent_path());
  return file.write_text(triggers_to_pretty_json(list));
}

TriggerList load_locked(const core::SettingsFile& file) {
  // Missing: the built-in triggers, nothing written. Unreadable: kept aside
  // by the reader.
  auto text = file.read_text();
  if (!text) return default_triggers();
  auto parsed = triggers_from_text(*text);
  if (!parsed) {
    // Kept aside so that the next save, which writes a fresh list, does not
    // destroy what the user had.
    file.keep_aside();
    return default_triggers();
  }
  TriggerList list = std::move(parsed).value();
  if (migrate_triggers(list)) (void)save_locked(file, list);
  if (append_missing_builtins(list)) (void)save_locked(file, list);
  return list;
}

}  // namespace

fs::path triggers_file_path() {
  // The sibling of the data folder. Reading must not create the folder, so
  // it is found from the data folder's path rather than made.
  return core::app_data_dir().parent_path() / kSiblingFolder / kTriggersFileName;
}

bool migrate_triggers(TriggerList& list) {
  bool changed = false;
  for (auto& t : list) changed = migrate_record(t) || changed;
  const TriggerList builtins = default_triggers();
  for (const auto& b : builtins) {
    auto it = std::find_if(list.begin(), list.end(), [&](const TriggerConfig& t) { return t.id == b.id; });
    if (it != list.end()) changed = merge_builtin(*it, b) || changed;
  }
  return changed;
}

bool append_missing_builtins(TriggerList& list) {
  bool appended = false;
  for (auto& b : default_triggers()) {
    const bool present = std::any_of(list.begin(), list.end(), [&](const TriggerConfig& t) { return t.id == b.id; });
    if (!present) {
      list.push_back(std::move(b));
      appended = true;
    }
  }
  return appended;
}

TriggerList load_triggers() {
  const auto file = triggers_file();
  auto hold = file.lock();
  return load_locked(file);
}

Status save_triggers(const TriggerList& list) {
  const auto file = triggers_file();
  auto hold = file.lock();
  return save_locked(file, list);
}

Result<TriggerList> modify_triggers(const std::function<Status(TriggerList&)>& change) {
  const auto file = triggers_file();
  auto hold = file.lock();
  TriggerList list = load_locked(file);
  if (auto st = change(list); !st) return fail(st.error());
  if (auto st = save_locked(file, list); !st) return fail(st.error());
  return list;
}

}  // namespace twk::triggers
