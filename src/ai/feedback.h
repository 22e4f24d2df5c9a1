// Feedback about the application and the satisfaction score, sent to the
// own service: the request bodies, the one POST both use (with its log
// lines and its three error texts) and the commands send_feedback and
// send_nps. The two dialog windows are the windows subsystem's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ai/account_deps.h"
#include "core/commands/command_table.h"

namespace twk::ai {

// The longest feedback message sent, in characters.
inline constexpr std::size_t kMaxFeedbackChars = 5000;

struct FeedbackInput {
  std::string kind;
  std::string message;
  std::string app_version;
  std::string os;
  std::optional<std::string> logs;
};

struct ScoreInput {
  std::int64_t score = 0;
  std::optional<std::string> comment;
  std::string trigger;
  std::string app_version;
};

// Compact JSON, keys sorted.
std::string feedback_body(const FeedbackInput& in);
std::string score_body(const ScoreInput& in);

// One POST of `body` to the own service's `path`. Fails with "unauthorized"
// (signed out when a sign-in is required, or a 401, which also sends
// "auth-expired"), "network" or "server:{code}". Blocking.
Status post_with_desktop_token(const AccountDeps& deps, std::string_view path, const std::string& body,
                               bool sign_in_required);

// send_feedback, send_nps. `deps` must outlive the table.
void register_feedback_commands(core::commands::CommandTable& table, const AccountDeps& deps);

}  // namespace twk::ai
