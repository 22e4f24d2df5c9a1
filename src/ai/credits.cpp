#include "ai/credits.h"

#include "ai/account_http.h"
#include "ai/cloud_ai.h"

namespace twk::ai {
namespace {

constexpr std::string_view kCreditsPath = "/api/credits";

std::optional<std::int32_t> balance_member(const Json& reply, const char* name) {
  auto it = reply.find(name);
  if (it == reply.end()) return std::nullopt;
  return read_credit_balance(*it);
}

OrderedJson string_or_null(const Json& reply, const char* name) {
  if (auto v = get_string(reply, name)) return *v;
  return nullptr;
}

}  // namespace

std::optional<OrderedJson> credits_update_of(const Json& reply) {
  if (!reply.is_object()) return std::nullopt;
  auto balance = balance_member(reply, "credits");
  if (!balance) balance = balance_member(reply, "creditsRemaining");
  if (!balance) return std::nullopt;
  OrderedJson p = OrderedJson::object();
  p["credits"] = *balance;
  const auto total = balance_member(reply, "credits_total");
  p["credits_total"] = total ? OrderedJson(*total) : OrderedJson(nullptr);
  p["email"] = string_or_null(reply, "email");
  p["name"] = string_or_null(reply, "name");
  return p;
}

void refresh_credits(const AccountDeps& d, const HttpClient& http, const std::string& token) {
  const HttpRequest req = service_request(http, "GET", kCreditsPath, token);
  const TextReply reply = exchange_text(http, req);
  if (const NetError* lost = reply.no_reply ? &*reply.no_reply : nullptr) {
    OrderedJson p = OrderedJson::object();
    p["offline"] = true;
    p["reason"] = classify_network_error(*lost, host_of(http.endpoints().service_base_url));
    d.events.emit("credits-error", p);
    return;
  }
  if (reply.success()) {
    auto j = parse_json(reply.body);
    if (!j) return;
    auto update = credits_update_of(*j);
    if (!update) return;
    const auto balance = (*update)["credits"].get<std::int32_t>();
    d.state.with([&](core::AppState& s) { s.credits_remaining = static_cast<std::uint32_t>(balance); });
    d.events.emit("credits-update", *update);
    return;
  }
  if (reply.status == 401) {
    d.events.emit("auth-expired", OrderedJson(nullptr));
    return;
  }
  OrderedJson p = OrderedJson::object();
  p["offline"] = false;
  p["reason"] = format_status("Server returned {}", reply.status);
  d.events.emit("credits-error", p);
}

void fetch_credits(const AccountDeps& d) {
  const std::string token = d.state.auth_token();
  if (token.empty()) return;
  auto http = d.state.http_client();
  if (!http) return;
  const AccountDeps* deps = &d;
  d.threads.spawn("credits-refresh", [deps, http = std::move(http), token] { refresh_credits(*deps, *http, token); });
}

void register_credits_command(core::commands::CommandTable& table, const AccountDeps& deps) {
  const AccountDeps* d = &deps;
  table.add("fetch_credits", core::commands::CommandKind::kSync, {}, [d]() { fetch_credits(*d); });
}

}  // namespace twk::ai
