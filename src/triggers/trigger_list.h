// The trigger list's file, `auto_triggers.json` in the sibling folder
// `tarnwick` (beside the data folder `tarnwick-ai`). Loading migrates old
// records and merges the built-in triggers, and writes the result back when
// anything changed, so every load and save of the file runs under the file's
// one lock; writes replace the file atomically, and a file that cannot be
// read is kept aside as "auto_triggers.json.bad" before defaults are used.
#pragma once

#include <filesystem>
#include <functional>

#include "base/result.h"
#include "triggers/trigger_config.h"

namespace twk::triggers {

inline constexpr std::string_view kTriggersFileName = "auto_triggers.json";

// The path of the file. Finding it never creates the folder; saving does.
std::filesystem::path triggers_file_path();

// The list in the file, migrated and merged with the built-in triggers;
// the built-in triggers when there is no usable file. Never fails. Writes the
// file back when a record was migrated or merged, or a built-in trigger was
// appended (a failed write is ignored).
TriggerList load_triggers();

// Replaces the file with `list` in the pretty form; the error is the
// system's text ("Permission denied").
Status save_triggers(const TriggerList& list);

// Load, change and save under one hold of the file's lock, so that no other
// load or save lands between them. `change` may refuse with an error, and
// then nothing more is written. Answers the saved list.
Result<TriggerList> modify_triggers(const std::function<Status(TriggerList&)>& change);

// --- the load's steps, without the file ---

// Rewrites old values in place (old action ids, old sentence triggers that
// became following-text ones, retired built-ins switched off) and restores
// built-in delimiters, suffixes and descriptions. True when anything changed.
bool migrate_triggers(TriggerList& list);
// Appends every built-in trigger whose id the list lacks. True when any was.
bool append_missing_builtins(TriggerList& list);

}  // namespace twk::triggers
