// The account's credit balance, e-mail address and name, read from the own
// service on demand (the page's `fetch_credits`, and each time the main
// window gains focus) on a short-lived thread of its own. The outcome
// reaches the pages as "credits-update", "auth-expired" or "credits-error".
#pragma once

#include <optional>
#include <string>

#include "ai/account_deps.h"
#include "ai/http_client.h"
#include "core/commands/command_table.h"

namespace twk::ai {

// Starts one refresh when somebody is signed in; nothing otherwise.
void fetch_credits(const AccountDeps& deps);

// The refresh itself (blocking): one GET /api/credits with `token`.
void refresh_credits(const AccountDeps& deps, const HttpClient& http, const std::string& token);

// The "credits-update" payload of a credits reply, or nullopt when the
// reply holds no usable balance.
std::optional<OrderedJson> credits_update_of(const Json& reply);

// fetch_credits. `deps` must outlive the table.
void register_credits_command(core::commands::CommandTable& table, const AccountDeps& deps);

}  // namespace twk::ai
