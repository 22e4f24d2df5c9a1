// Signing in to the own service and out again.
//
// The device-code flow: `open_login` (signed out) starts a short-lived
// thread that asks the service for a device code and the address of a
// verification page, hands the page to the browser, and starts the token
// poll on a thread of its own ("oauth-token-poll"), which checks every
// interval until the user approved, the service refused, or the 300 s
// budget is used up. The pages follow it through "login-waiting",
// "login-error", "login-timeout" and "auth-success".
//
// The token lives in memory only; the main page hands it back with
// `set_auth_token` at every start and signs out with an empty one. Signing
// out clears every piece of per-user state under one lock and makes any
// poll still running end without storing its token.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ai/account_deps.h"
#include "core/commands/command_table.h"

namespace twk::ai {

// The poll's whole budget in seconds and the interval used when the
// service gives none (or 0, or a value that is not an integer).
inline constexpr std::int64_t kPollBudgetSeconds = 300;
inline constexpr std::int64_t kDefaultPollInterval = 2;
// The longest token accepted, in UTF-8 bytes.
inline constexpr std::size_t kMaxTokenBytes = 4096;

inline constexpr std::string_view kWaitingMessage = "Waiting for browser authentication...";
inline constexpr std::string_view kUnreachableMessage =
    "Can't reach Tarnwick's servers. Check your connection or firewall, then try again.";
inline constexpr std::string_view kStartFailedMessage =
    "Sign in could not start (server returned an error). Please try again in a moment.";
inline constexpr std::string_view kTimeoutMessage = "Authentication timeout. Please try again.";
inline constexpr std::string_view kConnectedMessage = "Connected!";

// The interval of a start reply's `poll_interval` member (absent: missing).
std::int64_t poll_interval_of(const Json* member);
// How many checks fit the budget: none for an interval below 1 or above 300.
std::int64_t check_attempts(std::int64_t interval);
// A token fit to be stored: not empty, at most 4,096 bytes, no control
// character.
bool acceptable_token(std::string_view token);
// An absolute http or https address with a host: the only kind of address
// handed to the browser from a service reply.
bool is_web_address(std::string_view url);

class SignIn {
 public:
  // `deps` outlives the flow; hooks set on it later are used from then on.
  explicit SignIn(AccountDeps& deps);
  SignIn(const SignIn&) = delete;
  SignIn& operator=(const SignIn&) = delete;

  // open_login, set_auth_token, get_auth_token, get_service_origin.
  void register_commands(core::commands::CommandTable& table);

  void open_login();
  void set_auth_token(std::string_view token);
  std::string get_auth_token();
  // The own service's origin ("https://host[:port]"), which the main page
  // tells of a desktop sign-out; empty before the HTTP client exists.
  std::string service_origin();

  // True while a token poll started by this process runs.
  bool poll_running() const { return polls_running_.load() > 0; }

 private:
  void device_sign_in();
  void token_poll(const std::string& device_code, std::int64_t interval, std::uint64_t generation, std::uint64_t flow);
  // Under the state lock.
  void sign_out_locked(core::AppState& s);

  AccountDeps& d_;
  // Bumped by every sign-out, read and written under the state lock: a poll
  // started before a sign-out stores nothing.
  std::uint64_t generation_ = 0;
  // The number of the last flow that started its poll: an older poll
  // ends at its next check.
  std::atomic<std::uint64_t> flows_{0};
  std::atomic<int> polls_running_{0};
  // A sign-in is starting (its first request and the browser): a further
  // open_login meanwhile starts nothing, the starting one goes on.
  std::atomic<bool> starting_{false};
};

}  // namespace twk::ai
