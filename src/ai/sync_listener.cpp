#include "ai/sync_listener.h"

#include <memory>

#include "ai/account_http.h"

namespace twk::ai {
namespace {

constexpr std::string_view kSyncPath = "/api/sync";

}  // namespace

std::optional<StampMap> read_stamps(std::string_view body) {
  auto j = parse_json(body);
  if (!j || !j->is_object()) return std::nullopt;
  StampMap out;
  for (auto it = j->begin(); it != j->end(); ++it) {
    if (!it.value().is_string()) return std::nullopt;
    out.emplace(it.key(), it.value().get<std::string>());
  }
  return out;
}

std::vector<std::string> changed_kinds(const StampMap& before, const StampMap& now) {
  std::vector<std::string> out;
  for (const auto& [kind, stamp] : now) {
    auto it = before.find(kind);
    if (it != before.end() && it->second != stamp) out.push_back(kind);
  }
  return out;
}

SyncListener::SyncListener(AccountDeps deps, Millis poll_limit) : d_(std::move(deps)), poll_limit_(poll_limit) {}

void SyncListener::register_commands(core::commands::CommandTable& table) {
  table.add("start_sync_listener", core::commands::CommandKind::kAsync, {}, [this]() { start(); });
}

void SyncListener::start() {
  const bool first = d_.state.with([](core::AppState& s) {
    if (s.sync_listener_started) return false;
    s.sync_listener_started = true;
    return true;
  });
  if (first) d_.threads.spawn("sync-listener", [this] { run(); });
}

void SyncListener::run() {
  platform::Clock& clock = d_.threads.clock();
  // Its own client, apart from the shared one: same origins and connect
  // limit, and the poll's own total limit.
  std::unique_ptr<HttpClient> own;
  StampMap stamps;
  for (;;) {
    std::string token;
    std::shared_ptr<HttpClient> shared;
    d_.state.with([&](core::AppState& s) {
      token = s.auth_token;
      if (!own) shared = s.http;
    });
    if (!own && shared) {
      HttpClientOptions o;
      o.endpoints = shared->endpoints();
      o.limits = shared->limits();
      o.clock = &shared->clock();
      own = std::make_unique<HttpClient>(std::move(o));
    }
    if (token.empty() || !own) {
      clock.sleep_for(kSyncSignedOutPeriod);
      continue;
    }
    poll(*own, token, stamps);
    clock.sleep_for(kSyncPollPeriod);
  }
}

void SyncListener::poll(const HttpClient& http, const std::string& token, StampMap& stamps) {
  HttpRequest req = service_request(http, "GET", kSyncPath, token);
  req.timeout = poll_limit_;
  const TextReply reply = exchange_text(http, req);
  // Every failure is silent and keeps the stamps (a 401 included).
  if (!reply.success() || reply.cut) return;
  auto now = read_stamps(reply.body);
  if (!now) return;
  for (const std::string& kind : changed_kinds(stamps, *now)) {
    d_.state.with([&](core::AppState& s) {
      if (kind == "modes") {
        s.modes_cache.reset();
      } else if (kind == "shortcuts") {
        s.shortcuts_cache.reset();
      } else if (kind == "workflows") {
        s.workflows_fetched_at.reset();
      }
    });
    OrderedJson p = OrderedJson::object();
    p["type"] = kind;
    d_.events.emit("sync-update", p);
  }
  stamps = std::move(*now);
}

}  // namespace twk::ai
