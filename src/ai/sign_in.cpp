#include "ai/sign_in.h"

#include <chrono>
#include <filesystem>
#include <limits>
#include <memory>

#include "ai/account_http.h"
#include "ai/http_client.h"
#include "base/strings.h"
#include "base/url.h"
#include "base/utf8.h"

namespace twk::ai {
namespace {

using core::commands::CommandKind;

constexpr std::string_view kDeviceInitPath = "/api/auth/device/init";
constexpr std::string_view kDeviceCheckPath = "/api/auth/device/check?code=";
constexpr std::string_view kDashboardPath = "/dashboard";

OrderedJson message_payload(std::string_view message) {
  OrderedJson p = OrderedJson::object();
  p["message"] = std::string(message);
  return p;
}

void remove_image_files(const std::deque<core::ClipboardItem>& items) {
  for (const auto& item : items) {
    if (!item.image_path) continue;
    std::error_code ec;
    std::filesystem::remove(*item.image_path, ec);  // a file that cannot go is skipped
  }
}

// What one check reply means for the poll.
enum class Check { kNext, kToken, kRefused };

struct CheckOutcome {
  Check what = Check::kNext;
  std::string text;  // the token, or the service's message
};

CheckOutcome read_check(const TextReply& reply) {
  if (!reply.success()) return {};
  auto j = parse_json(reply.body);
  if (!j || !j->is_object()) return {};
  const auto status = get_string(*j, "status");
  if (status == "authenticated") {
    auto token = get_string(*j, "token");
    // A token that could not have been set by the page either counts as a
    // reply without one.
    if (token && acceptable_token(*token)) return {Check::kToken, std::move(*token)};
    return {};
  }
  if (status == "pending") return {};
  if (auto error = get_string(*j, "error")) return {Check::kRefused, std::move(*error)};
  return {};
}

}  // namespace

std::int64_t poll_interval_of(const Json* member) {
  if (member == nullptr) return kDefaultPollInterval;
  std::int64_t v = 0;
  if (member->is_number_integer() && !member->is_number_unsigned()) {
    v = member->get<std::int64_t>();
  } else if (member->is_number_unsigned()) {
    const auto u = member->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return kDefaultPollInterval;
    v = static_cast<std::int64_t>(u);
  } else {
    return kDefaultPollInterval;
  }
  // 0 cannot divide the budget: it counts as missing.
  return v == 0 ? kDefaultPollInterval : v;
}

std::int64_t check_attempts(std::int64_t interval) {
  if (interval < 1 || interval > kPollBudgetSeconds) return 0;
  return kPollBudgetSeconds / interval;
}

bool acceptable_token(std::string_view token) {
  return !token.empty() && token.size() <= kMaxTokenBytes && !utf8::has_control(token);
}

bool is_web_address(std::string_view url) {
  if (url.empty() || utf8::has_control(url) || url.find(' ') != std::string_view::npos) return false;
  const std::optional<UrlParts> parts = parse_url(url);
  return parts && (parts->scheme == "http" || parts->scheme == "https");
}

SignIn::SignIn(AccountDeps& deps) : d_(deps) {}

void SignIn::register_commands(core::commands::CommandTable& table) {
  table.add("open_login", CommandKind::kSync, {}, [this]() { open_login(); });
  table.add("set_auth_token", CommandKind::kSync, {"token"},
            [this](const std::string& token) { set_auth_token(token); });
  table.add("get_auth_token", CommandKind::kSync, {}, [this]() { return get_auth_token(); });
  table.add("get_service_origin", CommandKind::kSync, {}, [this]() { return service_origin(); });
}

void SignIn::open_login() {
  const std::string token = d_.state.auth_token();
  if (!token.empty()) {
    // The own service's origin, where the pages open the dashboard too.
    const std::string origin = service_origin();
    if (!origin.empty()) (void)d_.opener.open(origin + std::string(kDashboardPath));
    return;
  }
  if (starting_.exchange(true)) return;
  if (!d_.threads.spawn("device-sign-in", [this] { device_sign_in(); })) starting_ = false;
}

void SignIn::device_sign_in() {
  struct Started {
    std::atomic<bool>& starting;
    ~Started() { starting = false; }
  } started{starting_};
  const auto http = d_.state.http_client();
  if (!http) {
    d_.events.emit("login-error", message_payload(kUnreachableMessage));
    return;
  }
  HttpRequest init;
  init.method = "POST";
  init.url = http->endpoints().service_base_url + std::string(kDeviceInitPath);
  const TextReply reply = exchange_text(*http, init);
  if (reply.no_reply) {
    d_.events.emit("login-error", message_payload(kUnreachableMessage));
    return;
  }
  if (!reply.success()) {
    d_.events.emit("login-error", message_payload(kStartFailedMessage));
    return;
  }
  // An unreadable or incomplete start reply ends the flow as a failed
  // start: the page's sign-in button must not wait for an event forever.
  auto j = parse_json(reply.body);
  auto device_code = j && j->is_object() ? get_string(*j, "device_code") : std::nullopt;
  auto page = j && j->is_object() ? get_string(*j, "verification_uri") : std::nullopt;
  if (!device_code || !page) {
    d_.events.emit("login-error", message_payload(kStartFailedMessage));
    return;
  }
  auto member = j->find("poll_interval");
  const std::int64_t interval = poll_interval_of(member != j->end() ? &*member : nullptr);

  // Only a web address goes to the browser; anything else is treated like
  // a browser that could not be opened, so the page can show the address.
  const bool opened = is_web_address(*page) && d_.opener.open(*page).ok();

  std::uint64_t generation = 0;
  d_.state.with([&](core::AppState& s) {
    s.pending_sign_in = *device_code;
    generation = generation_;
  });
  OrderedJson waiting = OrderedJson::object();
  waiting["browser_opened"] = opened;
  waiting["device_code"] = *device_code;
  waiting["message"] = std::string(kWaitingMessage);
  waiting["verification_uri"] = *page;
  d_.events.emit("login-waiting", waiting);

  // A newer flow takes over from an older poll: one poll loop at a time.
  const std::uint64_t flow = ++flows_;
  polls_running_.fetch_add(1);
  if (!d_.threads.spawn("oauth-token-poll", [this, code = std::move(*device_code), interval, generation, flow] {
        token_poll(code, interval, generation, flow);
      })) {
    polls_running_.fetch_sub(1);
  }
}

void SignIn::token_poll(const std::string& device_code, std::int64_t interval, std::uint64_t generation,
                        std::uint64_t flow) {
  struct Running {
    std::atomic<int>& n;
    ~Running() { n.fetch_sub(1); }
  } running{polls_running_};

  const std::int64_t attempts = check_attempts(interval);
  auto superseded = [&] {
    const bool signed_out = d_.state.with([&](core::AppState&) { return generation_ != generation; });
    return signed_out || flows_.load() != flow;
  };
  platform::Clock& clock = d_.threads.clock();
  for (std::int64_t i = 0; i < attempts; ++i) {
    clock.sleep_for(std::chrono::seconds(interval));
    if (superseded()) return;
    const auto http = d_.state.http_client();
    if (!http) continue;
    HttpRequest check;
    check.url = http->endpoints().service_base_url + std::string(kDeviceCheckPath) + percent_encode(device_code);
    const CheckOutcome outcome = read_check(exchange_text(*http, check));
    if (outcome.what == Check::kRefused) {
      d_.events.emit("login-error", message_payload(outcome.text));
      return;
    }
    if (outcome.what != Check::kToken) continue;
    // Stored only when nobody signed out since this flow began.
    const bool stored = d_.state.with([&](core::AppState& s) {
      if (generation_ != generation) return false;
      s.auth_token = outcome.text;
      s.pending_sign_in.reset();
      s.shortcuts_cache.reset();
      s.modes_cache.reset();
      return true;
    });
    if (!stored) return;
    if (d_.session_start) d_.session_start();
    d_.events.emit("auth-success", message_payload(kConnectedMessage));
    return;
  }
  if (superseded()) return;
  d_.events.emit("login-timeout", message_payload(kTimeoutMessage));
}

void SignIn::sign_out_locked(core::AppState& s) {
  s.auth_token.clear();
  s.credits_remaining = 0;
  s.last_action_input.reset();
  s.pending_ai_result.reset();
  if (d_.delete_history_images) {
    d_.delete_history_images(s.clipboard_history.items);
  } else {
    remove_image_files(s.clipboard_history.items);
  }
  s.clipboard_history.items.clear();
  s.clipboard_history.last_text_hash = 0;
  s.clipboard_history.last_image_hash = 0;
  s.undo_stack.clear();
  s.shortcuts_cache.reset();
  s.modes_cache.reset();
  s.app_context.reset();
  ++generation_;
}

void SignIn::set_auth_token(std::string_view token) {
  const std::string_view trimmed = trim(token);
  bool signed_in = false;
  {
    auto s = d_.state.lock();
    if (trimmed.empty()) {
      sign_out_locked(*s);
    } else if (!acceptable_token(trimmed)) {
      return;  // a refused token changes nothing: the earlier one stays in force
    } else {
      s->auth_token = std::string(trimmed);
      s->shortcuts_cache.reset();
      s->modes_cache.reset();
      signed_in = true;
    }
  }
  if (!signed_in) {
    if (d_.app_context_emptied) d_.app_context_emptied();
    return;
  }
  if (d_.session_start) d_.session_start();
}

std::string SignIn::get_auth_token() { return d_.state.auth_token(); }

std::string SignIn::service_origin() {
  const auto http = d_.state.http_client();
  if (!http) return {};
  const std::string& base = http->endpoints().service_base_url;
  const std::size_t scheme = base.find("://");
  if (scheme == std::string::npos) return {};
  return base.substr(0, base.find('/', scheme + 3));
}

}  // namespace twk::ai
