// Action errors: the kinds of a failed action, the classification of failure
// texts from the AI clients, and the title and message of each kind. (The
// empty-reply rule the AI clients apply is in core/ai_outcome.h.)
//
// Every road that runs an action reports a failure exactly once, through
// report_action_error (actions/report.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace twk::actions {

enum class ActionErrorKind {
  kNetwork,
  kSignedOut,
  kOutOfCredits,
  kProvider,  // detail: the provider's text (required)
  kNoText,
  kUsage,  // detail: the message (required)
  kImageInSelection,
  kBusy,           // never shown in a notification
  kShortcutTaken,  // detail: the shortcut names
  kDelivery,       // detail: optional message
  kInternal,       // detail: the failure text (required)
};

// "network", "signed-out", ... as written in the log line.
std::string_view kind_name(ActionErrorKind kind);
// The notification title; empty for kBusy, which has none.
std::string_view kind_title(ActionErrorKind kind);

// One failure: its kind and the detail of that kind. Built with the named
// constructors, moved into report_action_error.
class ActionError {
 public:
  static ActionError network() { return ActionError(ActionErrorKind::kNetwork); }
  static ActionError signed_out() { return ActionError(ActionErrorKind::kSignedOut); }
  static ActionError out_of_credits() { return ActionError(ActionErrorKind::kOutOfCredits); }
  static ActionError provider(std::string detail) { return ActionError(ActionErrorKind::kProvider, std::move(detail)); }
  static ActionError no_text() { return ActionError(ActionErrorKind::kNoText); }
  // Usage messages are built around what the user typed (a calculation, a
  // trigger word), so they are marked as holding user text (see quotes_user_text).
  static ActionError usage(std::string message) {
    ActionError e(ActionErrorKind::kUsage, std::move(message));
    e.quotes_user_text_ = true;
    return e;
  }
  static ActionError image_in_selection() { return ActionError(ActionErrorKind::kImageInSelection); }
  static ActionError busy() { return ActionError(ActionErrorKind::kBusy); }
  static ActionError shortcut_taken(std::vector<std::string> names) {
    ActionError e(ActionErrorKind::kShortcutTaken);
    e.names_ = std::move(names);
    return e;
  }
  static ActionError delivery(std::optional<std::string> detail = std::nullopt) {
    ActionError e(ActionErrorKind::kDelivery);
    if (detail) e.detail_ = std::move(*detail);
    return e;
  }
  static ActionError internal(std::string detail) { return ActionError(ActionErrorKind::kInternal, std::move(detail)); }

  ActionErrorKind kind() const { return kind_; }
  // The text detail (provider, usage, internal, delivery); nullopt for the
  // kinds without one and for a delivery error without a message.
  const std::optional<std::string>& detail() const { return detail_; }
  // The names of a shortcut-taken error.
  const std::vector<std::string>& names() const { return names_; }

  // True when the message quotes text the user typed or captured: the log
  // line then carries the kind and the message's length only (the user sees
  // the message unchanged). Set for every usage error; callers mark others.
  bool quotes_user_text() const { return quotes_user_text_; }
  ActionError&& with_user_text() && {
    quotes_user_text_ = true;
    return std::move(*this);
  }

  bool operator==(const ActionError&) const = default;

 private:
  explicit ActionError(ActionErrorKind kind, std::optional<std::string> detail = std::nullopt)
      : kind_(kind), detail_(std::move(detail)) {}

  ActionErrorKind kind_;
  std::optional<std::string> detail_;
  std::vector<std::string> names_;
  bool quotes_user_text_ = false;
};

// Turns the failure text of an AI request into an error by plain substrings
// of its lower-cased form, first group that hits: out-of-credits ("insufficient
// credits", "out of credits", "402"), signed-out ("401", "unauthorized", "not
// logged in", "please login", "token"), network ("timed out", "timeout",
// "connection", "dns", "network", "unreachable"), provider ("api key",
// "model", "quota", "rate limit"; detail the unchanged text); otherwise
// internal with the unchanged text. Pure.
ActionError classify_service_error(std::string_view failure_text);

// The user-facing message of an error. Pure but for the service domain named
// by the network message (core/ai_outcome.h, set once at start-up).
std::string user_error_message(const ActionError& error);

}  // namespace twk::actions
