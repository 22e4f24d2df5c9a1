// The front-end commands of the user's own provider key: read the settings
// with a masked key, list models, test a key, save, switch on or off, delete
// the key, and transcription with the own key.
#pragma once

#include <string>
#include <string_view>

#include "core/commands/command_table.h"
#include "core/events.h"
#include "core/state/app_state.h"
#include "platform/worker_pool.h"

namespace twk::ai {

struct AiCommandDeps {
  core::SharedState& state;
  core::EventSink& events;
  // The blocking pool of service calls: uploads and list fetches run there.
  platform::WorkerPool& blocking;
};

// Registers get_byok_config, get_byok_models, save_byok_config,
// set_byok_enabled, clear_byok_key, test_byok_key, byok_transcription_available,
// byok_transcribe and fetch_openrouter_models. `deps` must outlive the table.
void register_ai_commands(core::commands::CommandTable& table, AiCommandDeps deps);

// "" for an empty key, "****" for 1 to 8 bytes, else the first 4 bytes, "..."
// and the last 4 bytes (cut on character boundaries).
std::string mask_key(std::string_view key);

// The page's stand-in for "the key saved for this provider".
inline constexpr std::string_view kUseSavedKey = "__use_saved__";

}  // namespace twk::ai
