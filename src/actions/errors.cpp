#include "actions/errors.h"

#include <array>

#include "actions/text_case.h"
#include "base/strings.h"
#include "core/ai_outcome.h"

namespace twk::actions {
namespace {

struct KindInfo {
  std::string_view name;
  std::string_view title;
};

// Indexed by ActionErrorKind.
constexpr std::array<KindInfo, 11> kKinds{{
    {"network", "Can't reach Tarnwick"},
    {"signed-out", "Signed out"},
    {"out-of-credits", "Out of credits"},
    {"provider", "Your AI provider declined"},
    {"no-text", "No text selected"},
    {"usage", "Nothing to work on yet"},
    {"image-in-selection", "There's an image in that text"},
    {"busy", ""},
    {"shortcut-taken", "Shortcut not available"},
    {"delivery", "Copied instead"},
    {"internal", "Something went wrong"},
}};

const KindInfo& info(ActionErrorKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

struct KeywordGroup {
  ActionErrorKind kind;
  std::array<std::string_view, 6> keywords;  // unused slots are empty
};

// Tried in this order; the first group with a keyword anywhere in the text
// decides. Plain substrings on purpose: "402" or "token" inside any wording
// of any service or provider counts.
constexpr std::array<KeywordGroup, 4> kGroups{{
    {ActionErrorKind::kOutOfCredits, {"insufficient credits", "out of credits", "402"}},
    {ActionErrorKind::kSignedOut, {"401", "unauthorized", "not logged in", "please login", "token"}},
    {ActionErrorKind::kNetwork, {"timed out", "timeout", "connection", "dns", "network", "unreachable"}},
    {ActionErrorKind::kProvider, {"api key", "model", "quota", "rate limit"}},
}};

std::string join_names(const std::vector<std::string>& names) {
  if (names.empty()) return {};
  std::string out = names.front();
  for (std::size_t i = 1; i < names.size(); ++i) {
    out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

}  // namespace

std::string_view kind_name(ActionErrorKind kind) { return info(kind).name; }
std::string_view kind_title(ActionErrorKind kind) { return info(kind).title; }

ActionError classify_service_error(std::string_view failure_text) {
  const std::string lower = unicode_lower(failure_text);
  for (const auto& group : kGroups) {
    for (std::string_view keyword : group.keywords) {
      if (keyword.empty() || lower.find(keyword) == std::string::npos) continue;
      switch (group.kind) {
        case ActionErrorKind::kOutOfCredits:
          return ActionError::out_of_credits();
        case ActionErrorKind::kSignedOut:
          return ActionError::signed_out();
        case ActionErrorKind::kNetwork:
          return ActionError::network();
        default:
          return ActionError::provider(std::string(failure_text));
      }
    }
  }
  return ActionError::internal(std::string(failure_text));
}

std::string user_error_message(const ActionError& error) {
  std::string detail = error.detail().value_or(std::string());  // not const: returned by move
  switch (error.kind()) {
    case ActionErrorKind::kNetwork:
      return "Tarnwick could not reach the server. Check your connection, and if you are on a work network ask IT "
             "to allow " +
             core::service_domain() + ".";
    case ActionErrorKind::kSignedOut:
      return "Please sign in again from the Tarnwick window.";
    case ActionErrorKind::kOutOfCredits:
      return "Your credits are used up. They refresh with your plan, or you can connect your own AI key in "
             "Settings to keep going now.";
    case ActionErrorKind::kProvider:
      return detail + ": You can change the model or key in Settings, AI Provider.";
    case ActionErrorKind::kNoText:
      return "Select the text you want to change, then run the action again.";
    case ActionErrorKind::kUsage:
      return detail;
    case ActionErrorKind::kImageInSelection:
      return "Tarnwick can't rewrite text with an image in it without losing the image. Select just the text you "
             "want changed, then use Quick Actions.";
    case ActionErrorKind::kBusy:
      return "Tarnwick is still finishing the last action. Give it a moment, then try again.";
    case ActionErrorKind::kShortcutTaken:
      return "Another app is already using " + join_names(error.names()) +
             ". Pick a different combination in Settings, under Shortcuts.";
    case ActionErrorKind::kDelivery:
      if (error.detail()) return *error.detail();
      return "The result is on your clipboard. Click where you want it and press Ctrl+V.";
    case ActionErrorKind::kInternal:
      return detail + " Please try again, and let us know if it keeps happening.";
  }
  return detail;
}

}  // namespace twk::actions
