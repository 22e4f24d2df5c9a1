// The account data the own service keeps for the signed-in user, moved by
// seven blocking requests: the custom modes (list, create, update, delete),
// the shortcut list (read, save) and the service's workflows (read).
//
// Each function takes everything it needs by value (the token and a client
// copied out of the shared state by the caller), sends one request, and
// answers a plain result; none touches the shared state. The three reads
// announce a refused sign-in (401) to every page with "auth-expired".
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/http_client.h"
#include "base/json.h"
#include "base/result.h"
#include "core/events.h"
#include "core/state/records.h"

namespace twk::ai {

// What every request carries: the sign-in token (may be empty) and the
// shared client.
struct AccountCall {
  std::shared_ptr<HttpClient> http;
  std::string token;
};

// The text the list reads answer for an empty list and for every failure.
inline constexpr std::string_view kEmptyList = "[]";

// GET /api/modes: the service's `modes` array written compact with sorted
// keys, or "[]". The token header only when there is a token.
std::string fetch_custom_modes(const AccountCall& call, core::EventSink& events);
// POST /api/modes {label, prompt}: the answer body unread, or a message.
Result<std::string> post_custom_mode(const AccountCall& call, const std::string& label, const std::string& prompt);
// PATCH /api/modes {id, label, prompt}.
Result<std::string> update_custom_mode(const AccountCall& call, const std::string& id, const std::string& label,
                                       const std::string& prompt);
// DELETE /api/modes?id= with the id percent-encoded.
Status delete_custom_mode(const AccountCall& call, const std::string& id);
// GET /api/shortcuts: the `shortcuts` array. A read that failed is an
// error, never an empty list: the main window stores what this answers as the
// user's shortcuts, and an empty answer would drop them while offline.
Result<std::string> fetch_shortcuts_remote(const AccountCall& call, core::EventSink& events);
// POST /api/shortcuts {shortcuts}: true when the service accepted the list.
bool save_shortcuts_remote(const AccountCall& call, const Json& shortcuts);

// Reads a workflow list from a parsed JSON value; nullopt when the value is
// not an array or one element is not a workflow.
using WorkflowListReader = std::function<std::optional<std::vector<core::Workflow>>(const Json& value)>;
// GET /api/workflows: the `workflows` member read with `reader`; nullopt on
// every failure (an empty list is a list).
std::optional<std::vector<core::Workflow>> fetch_workflows_remote(const AccountCall& call, core::EventSink& events,
                                                                  const WorkflowListReader& reader);

}  // namespace twk::ai
