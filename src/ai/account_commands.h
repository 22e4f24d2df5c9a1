// The pages' commands over the account data of the own service: the
// shortcut list (fetch_shortcuts, save_shortcuts) and the custom modes
// (fetch_modes, create_mode, update_mode, delete_mode).
//
// Each runs as an async command: it copies the token and the client out of
// the shared state, hands the request to the service-call pool and awaits
// it. The two lists are cached in the shared state for 300 s on the
// monotonic clock; every write, a sync report and a sign-in change empty
// the cache concerned. An empty list is never cached.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "ai/account_deps.h"
#include "core/commands/command_table.h"

namespace twk::ai {

inline constexpr std::chrono::seconds kAccountCacheLife{300};
inline constexpr std::string_view kSignInFirst = "Please sign in to Tarnwick first.";

// Fresh while fewer than 300 whole seconds have passed since it was stored.
bool cache_fresh(const std::optional<std::pair<std::string, platform::Instant>>& entry, platform::Instant now);

// `deps` must outlive the table.
void register_account_commands(core::commands::CommandTable& table, const AccountDeps& deps);

}  // namespace twk::ai
