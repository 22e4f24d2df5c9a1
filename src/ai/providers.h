// The providers of the user's own key: ids and labels, endpoints, model
// rules, request bodies and headers, reply reading with its failure texts,
// and the clean-up of answers. byok_complete is the one plain request; the
// streamed requests build on the same pieces.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ai/http_client.h"
#include "ai/prompts.h"
#include "base/json.h"
#include "core/state/records.h"

namespace twk::ai {

using core::Provider;

// Lower-cases with full case mapping (not trimmed) and compares with the five
// ids; nullopt when the name is none of them.
std::optional<Provider> parse_byok_provider(std::string_view name);
// The provider named, `openai` for a name that is not recognised.
Provider parse_byok_provider_or_openai(std::string_view name);
// "openai", "anthropic", "gemini", "openrouter", "custom".
std::string provider_id_string(Provider p);
// "OpenAI", "Anthropic", "Gemini", "OpenRouter", "Custom endpoint".
std::string provider_label(Provider p);

// Usable with the own key: a key, or for `custom` a base URL that is not blank.
bool provider_usable(Provider p, std::string_view api_key, const std::optional<std::string>& base_url);

// The chat-completions URL of an OpenAI-compatible provider; empty when a
// custom provider has no usable base URL.
std::string byok_provider_endpoint(const AiEndpoints& endpoints, Provider p,
                                   const std::optional<std::string>& base_url);
// Gemini: {origin}/v1beta/models/{model as one segment}:generateContent, or
// :streamGenerateContent?alt=sse.
std::string gemini_url(const AiEndpoints& endpoints, std::string_view model, bool stream);

// Trimmed, ASCII lower-cased, retired ids replaced.
std::string normalize_model_id(std::string_view model);
// False for OpenAI models that refuse any temperature but their default.
bool openai_model_takes_temperature(std::string_view normalized_model);

inline constexpr std::size_t kMaxAnswerBytes = 2097152;  // 2 MiB
std::string strip_reasoning_blocks(std::string_view text);
std::string cap_text_2mib(std::string_view text);      // reasoning removed, trimmed, capped
std::string trim_and_cap_2mib(std::string_view text);  // trimmed, capped

// The own-key settings a request uses.
struct ByokSettings {
  Provider provider = Provider::kOpenAi;
  std::string model;
  std::optional<std::string> base_url;
};

// At most one of the two; neither when a successful reply lacks the text.
struct ProviderOutcome {
  std::optional<std::string> result;
  std::optional<std::string> error;
};

// One chat request of a provider: URL, headers and body (compact JSON, keys
// in byte order). `stream` adds what the streamed form needs. The URL is empty
// when a custom provider has no usable endpoint.
HttpRequest build_chat_request(const HttpClient& http, std::string_view api_key, const ByokSettings& settings,
                               const ProviderPrompt& prompt, bool stream);

ProviderOutcome byok_complete(const HttpClient& http, std::string_view api_key, const ByokSettings& settings,
                              std::string_view text, std::string_view mode,
                              const std::optional<std::string>& extra_instruction,
                              const std::optional<std::string>& language);

// --- helpers shared by the clients ---
struct ParsedJson {
  std::optional<Json> value;
  std::string error;  // the parser's description when value is empty
};
ParsedJson parse_json_described(std::string_view text);

// `error.message` of a JSON body when it is a string.
std::optional<std::string> body_error_message(std::string_view body);

bool is_blank(std::string_view s);

}  // namespace twk::ai
