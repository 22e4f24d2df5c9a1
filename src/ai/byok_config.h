// The own-key settings file `byok.json` in the data folder: read once at
// start-up with defaults and migrations, written by the own-key commands
// after every change. The file holds the keys, so it is owner-only (0600)
// and replaced atomically; a failed write is logged (without any key) and
// reported to the command that wrote.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "ai/providers.h"
#include "base/result.h"
#include "core/state/app_state.h"

namespace twk::ai {

// The own-key settings as the shared state holds them.
using ByokConfig = core::ByokSettings;

// {data folder}/byok.json; creates the data folder on the way.
std::filesystem::path byok_config_path();

// Never fails: a missing, unreadable, unparsable or non-object file gives
// the defaults (all but a missing one moved aside as byok.json.bad). Each
// member is read on its own: one missing or of the wrong kind takes its
// default and the others are read; a file with such a member stays in use
// and a copy of it as it was is kept as byok.json.bad. A file that others
// may read is narrowed to 0600.
ByokConfig load_byok_config();
// The record from the file's text (the reading rules without the file).
ByokConfig byok_config_from_json(const Json& value);

// The file's exact text for a record: pretty-printed, two-space indent, keys
// in byte order, no line break at the end.
std::string byok_config_text(const ByokConfig& config);

// Writes the file. On failure logs "[byok] could not save settings: {reason}"
// and returns "Could not save settings: {reason}".
Status write_byok_config(const ByokConfig& config);

}  // namespace twk::ai
