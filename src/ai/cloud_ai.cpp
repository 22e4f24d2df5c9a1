#include "ai/cloud_ai.h"

#include <chrono>

#include "base/strings.h"
#include "base/utf8.h"
#include "core/ai_outcome.h"
#include "core/log.h"
#include "core/state/app_state.h"

namespace twk::ai {
namespace {

constexpr std::string_view kServiceRoute = "tarnwick";
constexpr std::string_view kServiceModel = "managed";

AiResponse error_response(std::string message) {
  AiResponse r;
  r.error = std::move(message);
  return r;
}

std::uint64_t elapsed_ms(platform::Clock& clock, platform::Instant start) {
  const auto d = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
  return d < 0 ? 0 : static_cast<std::uint64_t>(d);
}

void log_response(std::string_view route, std::uint64_t ms, const AiResponse& r) {
  core::log_ai_response(route, ms, r.error ? "declined" : "ok", r.result ? utf8::char_count(*r.result) : 0);
}

AiResponse service_request(const HttpClient& http, const AiRequest& req) {
  if (req.text.size() > kMaxServiceTextBytes) return error_response(text_too_long_message(req.text.size()));

  Json body = Json::object();
  if (req.app_category) body["app_category"] = *req.app_category;
  if (req.custom_prompt) body["customPrompt"] = true;
  if (req.language) body["language"] = *req.language;
  body["mode"] = req.mode;
  body["text"] = req.text;

  HttpRequest h;
  h.method = "POST";
  h.url = http.endpoints().service_base_url + "/api/process";
  h.headers = {{"Content-Type", "application/json"}, {"x-desktop-token", req.auth_token}};
  h.body = dump_compact(body);
  const TextReply reply = exchange_text(http, h);
  if (const NetError* lost = reply.lost()) return error_response(lost->description);
  if (reply.status == 401) return error_response("Not authenticated. Please login.");
  if (reply.success()) {
    ParsedJson p = parse_json_described(reply.body);
    if (!p.value) return error_response(p.error);
    AiResponse r;
    const Json& v = *p.value;
    if (v.is_object()) {
      if (auto it = v.find("result"); it != v.end() && it->is_string()) r.result = it->get<std::string>();
      if (auto it = v.find("creditsRemaining"); it != v.end()) r.credits_remaining = read_credit_balance(*it);
      if (auto it = v.find("targetsExistingText"); it != v.end() && it->is_boolean()) {
        r.targets_existing_text = it->get<bool>();
      }
    }
    return r;
  }
  if (auto j = parse_json(reply.body)) {
    if (auto msg = get_string(*j, "error"); msg && !is_blank(*msg)) return error_response(*msg);
  }
  return error_response("Request failed (" + std::to_string(reply.status) + "). Please try again.");
}

}  // namespace

bool uses_own_key(bool byok_enabled, Provider provider, std::string_view api_key,
                  const std::optional<std::string>& base_url) {
  return byok_enabled && provider_usable(provider, api_key, base_url);
}

std::string text_too_long_message(std::size_t bytes) {
  return "Text too long (" + std::to_string(bytes) + " chars). Maximum is " + std::to_string(kMaxServiceTextBytes) +
         " chars.";
}

AiResponse run_ai_action_request(const AiRequest& req) {
  if (!req.http) return error_response("Network error: no HTTP client");
  const HttpClient& http = *req.http;
  platform::Clock& clock = http.clock();
  const std::size_t in_chars = utf8::char_count(req.text);
  AiResponse out;
  if (uses_own_key(req.byok_enabled, req.byok_provider, req.byok_api_key, req.byok_base_url)) {
    const std::string route = provider_id_string(req.byok_provider);
    core::log_ai_request(route, req.byok_model, req.mode, in_chars);
    const auto start = clock.now();
    ByokSettings settings{req.byok_provider, req.byok_model, req.byok_base_url};
    ProviderOutcome o = byok_complete(http, req.byok_api_key, settings, req.text, req.mode, std::nullopt, req.language);
    out.result = std::move(o.result);
    out.error = std::move(o.error);
    log_response(route, elapsed_ms(clock, start), out);
  } else {
    core::log_ai_request(kServiceRoute, kServiceModel, req.mode, in_chars);
    const auto start = clock.now();
    out = service_request(http, req);
    log_response(kServiceRoute, elapsed_ms(clock, start), out);
  }
  // The final check of every outcome (the action catalogue's rule).
  return core::empty_result_error(std::move(out));
}

std::string classify_network_error(const NetError& error, std::string_view host) {
  std::string joined;
  for (const auto& cause : error.causes) {
    joined += ascii_lower(cause);
    joined += ' ';
  }
  auto has = [&](std::string_view word) { return joined.find(word) != std::string::npos; };
  const std::string h(host);
  if (error.kind == NetErrorKind::kTimeout) {
    return "Timed out reaching " + h + ". A firewall or proxy is most likely dropping the connection.";
  }
  if (has("dns") || has("name or service") || has("no such host")) {
    return "Could not resolve " + h + ". DNS is being blocked or filtered on this network.";
  }
  if (has("certificate") || has("tls") || has("ssl")) {
    return "TLS handshake failed. This network inspects HTTPS traffic and its root certificate is not trusted here.";
  }
  if (has("407") || has("proxy")) {
    return "A proxy is refusing the connection. It probably requires sign-in, which Tarnwick cannot do automatically.";
  }
  if (error.kind == NetErrorKind::kConnect) {
    return "Connection to " + h + " was refused or blocked. This is usually a firewall or proxy.";
  }
  return "Network error: " + error.description;
}

std::optional<std::int32_t> read_credit_balance(const Json& v) {
  std::uint64_t bits = 0;
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    bits = u;
  } else if (v.is_number_integer()) {
    bits = static_cast<std::uint64_t>(v.get<std::int64_t>());
  } else {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits & 0xFFFFFFFFu));
}

AiRequest request_with_credentials(const core::RequestContext& ctx) {
  AiRequest r;
  r.http = ctx.http;
  r.auth_token = ctx.auth_token;
  r.byok_enabled = ctx.byok.enabled;
  r.byok_provider = ctx.byok.provider;
  r.byok_model = ctx.byok.model;
  r.byok_base_url = ctx.byok.base_url;
  r.byok_api_key = ctx.byok.api_key;
  return r;
}

}  // namespace twk::ai
