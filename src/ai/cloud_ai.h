// One AI action on one text, waiting for the whole answer: the route choice
// between the own AI service and the user's own provider key, the own
// service's process endpoint, and the sentences for network failures.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ai/http_client.h"
#include "ai/providers.h"

namespace twk::core {
struct RequestContext;
}

namespace twk::ai {

// The largest text the own service takes, in UTF-8 bytes.
inline constexpr std::size_t kMaxServiceTextBytes = 100000;

// The input of one request, copied by the caller out of the shared state
// under one short lock and then used without it.
struct AiRequest {
  std::shared_ptr<HttpClient> http;
  std::string auth_token;
  bool byok_enabled = false;
  Provider byok_provider = Provider::kOpenAi;
  std::string byok_model;
  std::optional<std::string> byok_base_url;
  std::string byok_api_key;
  std::string text;
  std::string mode;
  std::optional<std::string> language;
  std::optional<std::string> app_category;
  bool custom_prompt = false;
};

// A request carrying the sign-in token, the own-key settings and the HTTP
// client of `ctx`; the text, mode and the rest are the caller's to fill.
AiRequest request_with_credentials(const core::RequestContext& ctx);

// Exactly one shape: an error; a non-blank result; or neither (the service
// answered with success but without a string result).
struct AiResponse {
  std::optional<std::string> result;
  std::optional<std::string> error;
  std::optional<std::int32_t> credits_remaining;
  std::optional<bool> targets_existing_text;
  // The request went to the provider of the user's own key.
  bool own_key = false;
};

// True when the request goes to the provider of the user's own key.
bool uses_own_key(bool byok_enabled, Provider provider, std::string_view api_key,
                  const std::optional<std::string>& base_url);

// Blocking; never on the event-loop thread. Every failure is in `error`.
AiResponse run_ai_action_request(const AiRequest& request);

// "Text too long ({bytes} chars). Maximum is 100000 chars."
std::string text_too_long_message(std::size_t bytes);

// The sentence for a request that got no answer; `host` is the own service's
// host name.
std::string classify_network_error(const NetError& error, std::string_view host);

// A balance as the own service reports it: a JSON integer that fits a signed
// 64-bit integer, kept as its low 32 bits; anything else is absent.
std::optional<std::int32_t> read_credit_balance(const Json& value);

}  // namespace twk::ai
