#include "ai/usage_events.h"

#include <memory>

#include "ai/http_client.h"

namespace twk::ai {

UsageEvents::UsageEvents(core::SharedState& state, platform::ThreadSpawner& threads, std::string app_version)
    : state_(state), threads_(threads), app_version_(std::move(app_version)) {}

std::string UsageEvents::body_of(std::string_view event, const std::optional<Json>& properties) const {
  Json body = Json::object();
  body["app_version"] = app_version_;
  body["event"] = std::string(event);
  body["os"] = "Windows";
  if (properties) body["properties"] = *properties;
  return dump_compact(body);
}

void UsageEvents::post(std::string event, std::optional<Json> properties) {
  threads_.spawn("usage-event", [this, event = std::move(event), properties = std::move(properties)] {
    std::string token;
    std::shared_ptr<HttpClient> http;
    state_.with([&](core::AppState& s) {
      token = s.auth_token;
      http = s.http;
    });
    if (token.empty() || !http) return;  // signed out: dropped, not kept for later
    HttpRequest req;
    req.method = "POST";
    req.url = http->endpoints().service_base_url + "/api/events";
    req.headers = {{"Content-Type", "application/json"}, {"x-desktop-token", token}};
    req.body = body_of(event, properties);
    (void)http->send(req);  // any outcome is ignored
  });
}

void UsageEvents::send_action_used(std::string_view surface, std::string_view mode) {
  Json props = Json::object();
  props["mode"] = std::string(mode);
  props["surface"] = std::string(surface);
  post("action_used", std::move(props));
}

void UsageEvents::send_feature_used(std::string_view feature) {
  {
    std::lock_guard g(features_mutex_);
    if (!features_.emplace(feature).second) return;
  }
  Json props = Json::object();
  props["feature"] = std::string(feature);
  post("feature_used", std::move(props));
}

void UsageEvents::send_event(std::string_view event, Json properties) {
  post(std::string(event), std::move(properties));
}

void UsageEvents::send_session_start_once() {
  const bool send = state_.with([](core::AppState& s) {
    if (s.start_event_sent || s.auth_token.empty()) return false;
    s.start_event_sent = true;
    return true;
  });
  if (send) post("app_session_start", std::nullopt);
}

bool UsageEvents::start_scheduler() {
  bool started = true;
  std::call_once(scheduler_started_, [this, &started] {
    started = threads_.spawn("usage-scheduler", [this] {
      platform::Clock& clock = threads_.clock();
      for (;;) {
        clock.sleep_for(kSessionEventPeriod);
        // Not tied to the once-per-process flag; the post itself skips a
        // signed-out account.
        post("app_session_start", std::nullopt);
      }
    });
  });
  return started;
}

}  // namespace twk::ai
