#include "ai/providers.h"

#include <array>
#include <utility>
#include <variant>

#include "base/strings.h"
#include "base/utf8.h"

namespace twk::ai {
namespace {

constexpr std::string_view kAnthropicVersion = "2023-06-01";
constexpr double kTemperature = 0.3;
constexpr int kAnthropicMaxTokens = 8192;

Json message(std::string_view role, std::string_view content) {
  Json m = Json::object();
  m["content"] = std::string(content);
  m["role"] = std::string(role);
  return m;
}

Json text_parts(std::string_view text) {
  Json part = Json::object();
  part["text"] = std::string(text);
  Json obj = Json::object();
  obj["parts"] = Json::array({part});
  return obj;
}

// Follows object members and array indices; nullptr at the first miss.
const Json* at_path(const Json& root, std::initializer_list<std::variant<std::string_view, std::size_t>> path) {
  const Json* cur = &root;
  for (const auto& step : path) {
    if (std::holds_alternative<std::string_view>(step)) {
      if (!cur->is_object()) return nullptr;
      auto it = cur->find(std::get<std::string_view>(step));
      if (it == cur->end()) return nullptr;
      cur = &*it;
    } else {
      const std::size_t i = std::get<std::size_t>(step);
      if (!cur->is_array() || cur->size() <= i) return nullptr;
      cur = &(*cur)[i];
    }
  }
  return cur;
}

std::optional<std::string> string_at(const Json& root,
                                     std::initializer_list<std::variant<std::string_view, std::size_t>> path) {
  const Json* v = at_path(root, path);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

ProviderOutcome failure(std::string message) { return ProviderOutcome{std::nullopt, std::move(message)}; }

// A failing status with the body's `error.message`, a blank one replaced by
// the status sentence (a page never shows an empty failure).
std::string message_or(std::string_view body, const std::string& fallback) {
  auto msg = body_error_message(body);
  if (msg && !is_blank(*msg)) return *msg;
  return fallback;
}

std::string api_error_text(std::string_view label, int status) {
  return std::string(label) + " API error (HTTP " + status_text(status) + ")";
}

ProviderOutcome read_openai_compatible(const TextReply& r, std::string_view label) {
  const std::string l(label);
  if (const NetError* lost = r.lost()) return failure(l + " request failed: " + lost->description);
  if (r.status == 429) return failure(l + " rate limit exceeded. Please wait and try again.");
  if (r.status == 401) return failure("Invalid " + l + " API key. Check your key in Settings.");
  if (r.success()) {
    ParsedJson p = parse_json_described(r.body);
    if (!p.value) return failure("Failed to parse " + l + " response: " + p.error);
    if (auto text = string_at(*p.value, {"choices", std::size_t{0}, "message", "content"})) {
      return ProviderOutcome{trim_and_cap_2mib(*text), std::nullopt};
    }
    return {};
  }
  return failure(message_or(r.body, api_error_text(label, r.status)));
}

ProviderOutcome read_anthropic(const TextReply& r) {
  if (const NetError* lost = r.lost()) return failure("Anthropic request failed: " + lost->description);
  if (r.status == 429) return failure("Anthropic rate limit exceeded. Please wait and try again.");
  if (r.status == 401) return failure("Invalid Anthropic API key. Check your key in Settings.");
  if (r.success()) {
    ParsedJson p = parse_json_described(r.body);
    if (!p.value) return failure("Failed to parse Anthropic response: " + p.error);
    if (auto text = string_at(*p.value, {"content", std::size_t{0}, "text"})) {
      return ProviderOutcome{trim_and_cap_2mib(*text), std::nullopt};
    }
    return {};
  }
  return failure(message_or(r.body, api_error_text("Anthropic", r.status)));
}

ProviderOutcome read_gemini(const TextReply& r) {
  if (const NetError* lost = r.lost()) return failure("Gemini request failed: " + lost->description);
  if (r.status == 400 || r.status == 403) {
    auto msg = body_error_message(r.body);
    if (!msg) return failure("Invalid Gemini API key. Check your key in Settings.");
    if (is_blank(*msg)) return failure(api_error_text("Gemini", r.status));
    return failure(*msg);
  }
  if (r.status == 429) return failure("Gemini rate limit exceeded. Please wait and try again.");
  if (r.success()) {
    ParsedJson p = parse_json_described(r.body);
    if (!p.value) return failure("Failed to parse Gemini response: " + p.error);
    if (auto text = string_at(*p.value, {"candidates", std::size_t{0}, "content", "parts", std::size_t{0}, "text"})) {
      return ProviderOutcome{cap_text_2mib(*text), std::nullopt};
    }
    return {};
  }
  return failure(message_or(r.body, api_error_text("Gemini", r.status)));
}

}  // namespace

std::optional<Provider> parse_byok_provider(std::string_view name) {
  // The ids are ASCII without a 'k', and no character outside ASCII lower-
  // cases to an ASCII letter other than 'k' (KELVIN SIGN), so full case
  // mapping gives a match exactly when ASCII lower-casing does on an all-
  // ASCII name.
  for (char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  }
  const std::string lower = ascii_lower(name);
  if (lower == "openai") return Provider::kOpenAi;
  if (lower == "anthropic") return Provider::kAnthropic;
  if (lower == "gemini") return Provider::kGemini;
  if (lower == "openrouter") return Provider::kOpenRouter;
  if (lower == "custom") return Provider::kCustom;
  return std::nullopt;
}

Provider parse_byok_provider_or_openai(std::string_view name) {
  return parse_byok_provider(name).value_or(Provider::kOpenAi);
}

std::string provider_id_string(Provider p) {
  switch (p) {
    case Provider::kOpenAi:
      return "openai";
    case Provider::kAnthropic:
      return "anthropic";
    case Provider::kGemini:
      return "gemini";
    case Provider::kOpenRouter:
      return "openrouter";
    case Provider::kCustom:
      return "custom";
  }
  return "openai";
}

std::string provider_label(Provider p) {
  switch (p) {
    case Provider::kOpenAi:
      return "OpenAI";
    case Provider::kAnthropic:
      return "Anthropic";
    case Provider::kGemini:
      return "Gemini";
    case Provider::kOpenRouter:
      return "OpenRouter";
    case Provider::kCustom:
      return "Custom endpoint";
  }
  return "OpenAI";
}

bool provider_usable(Provider p, std::string_view api_key, const std::optional<std::string>& base_url) {
  if (p == Provider::kCustom) return base_url.has_value() && !is_blank(*base_url);
  return !api_key.empty();
}

std::string byok_provider_endpoint(const AiEndpoints& endpoints, Provider p,
                                   const std::optional<std::string>& base_url) {
  switch (p) {
    case Provider::kOpenRouter:
      return endpoints.openrouter + "/api/v1/chat/completions";
    case Provider::kCustom: {
      std::string_view base = base_url ? trim(*base_url) : std::string_view();
      while (!base.empty() && base.back() == '/') base.remove_suffix(1);
      if (base.empty()) return {};
      constexpr std::string_view kSuffix = "/chat/completions";
      if (base.ends_with(kSuffix)) return std::string(base);
      return std::string(base) + std::string(kSuffix);
    }
    default:
      return endpoints.openai + "/v1/chat/completions";
  }
}

std::string gemini_url(const AiEndpoints& endpoints, std::string_view model, bool stream) {
  return endpoints.gemini + "/v1beta/models/" + percent_encode(model) +
         (stream ? ":streamGenerateContent?alt=sse" : ":generateContent");
}

std::string normalize_model_id(std::string_view model) {
  std::string id = ascii_lower(trim(model));
  if (id == "gpt-4o-mini" || id == "chatgpt-4o-mini") return "gpt-4.1-nano";
  return id;
}

bool openai_model_takes_temperature(std::string_view m) {
  if (m.starts_with("gpt-5")) return m.find("-chat") != std::string_view::npos;
  return !(m.starts_with("o1") || m.starts_with("o3") || m.starts_with("o4"));
}

std::string strip_reasoning_blocks(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kPairs = {{
      {"[thought]", "[/thought]"},
      {"<thought>", "</thought>"},
      {"<think>", "</think>"},
  }};
  std::string out(text);
  for (const auto& [open, close] : kPairs) {
    for (;;) {
      const auto start = out.find(open);
      if (start == std::string::npos) break;
      const auto end = out.find(close, start + open.size());
      if (end == std::string::npos) {
        out.erase(start);
        break;
      }
      out.erase(start, end + close.size() - start);
    }
  }
  return std::string(trim(out));
}

std::string cap_text_2mib(std::string_view text) {
  const std::string stripped = strip_reasoning_blocks(text);
  return std::string(utf8::prefix_bytes(stripped, kMaxAnswerBytes));
}

std::string trim_and_cap_2mib(std::string_view text) {
  return std::string(utf8::prefix_bytes(trim(text), kMaxAnswerBytes));
}

HttpRequest build_chat_request(const HttpClient& http, std::string_view api_key, const ByokSettings& settings,
                               const ProviderPrompt& prompt, bool stream) {
  const AiEndpoints& ep = http.endpoints();
  const std::string key(api_key);
  HttpRequest req;
  req.method = "POST";
  req.timeout = stream ? http.limits().stream_total : http.limits().provider_chat;
  if (stream) {
    // A stream has only its own limits: connecting counts against the idle
    // limit, not the shared client's connect limit.
    req.idle_timeout = http.limits().stream_idle;
    req.connect_timeout = http.limits().stream_idle;
  }
  Json body = Json::object();
  switch (settings.provider) {
    case Provider::kAnthropic:
      req.url = ep.anthropic + "/v1/messages";
      req.headers = {{"x-api-key", key},
                     {"anthropic-version", std::string(kAnthropicVersion)},
                     {"Content-Type", "application/json"}};
      body["max_tokens"] = kAnthropicMaxTokens;
      body["messages"] = Json::array({message("user", prompt.user)});
      body["model"] = settings.model;
      body["system"] = prompt.system;
      if (stream) body["stream"] = true;
      break;
    case Provider::kGemini:
      req.url = gemini_url(ep, settings.model, stream);
      req.headers = {{"Content-Type", "application/json"}, {"x-goog-api-key", key}};
      body["contents"] = Json::array({text_parts(prompt.user)});
      body["generationConfig"] = Json{{"temperature", kTemperature}};
      body["system_instruction"] = text_parts(prompt.system);
      break;
    default: {
      req.url = byok_provider_endpoint(ep, settings.provider, settings.base_url);
      std::string model;
      bool temperature = true;
      if (settings.provider == Provider::kOpenAi) {
        model = normalize_model_id(settings.model);
        temperature = openai_model_takes_temperature(model);
      } else {
        // OpenRouter and custom servers may have case-sensitive model names.
        model = std::string(trim(settings.model));
      }
      req.headers = {{"Content-Type", "application/json"}};
      // A custom server may need no key; streams then send no Authorization.
      if (!stream || !key.empty()) req.headers.push_back({"Authorization", "Bearer " + key});
      if (settings.provider == Provider::kOpenRouter && !stream) {
        req.headers.push_back({"HTTP-Referer", ep.service_base_url});
        req.headers.push_back({"X-Title", "Tarnwick AI"});
      }
      body["messages"] = Json::array({message("system", prompt.system), message("user", prompt.user)});
      body["model"] = model;
      if (temperature) body["temperature"] = kTemperature;
      if (stream) body["stream"] = true;
      break;
    }
  }
  req.body = dump_compact(body);
  return req;
}

ProviderOutcome byok_complete(const HttpClient& http, std::string_view api_key, const ByokSettings& settings,
                              std::string_view text, std::string_view mode,
                              const std::optional<std::string>& extra_instruction,
                              const std::optional<std::string>& language) {
  if (api_key.empty()) return failure("No API key configured. Add your key in Settings → AI Provider.");
  const auto instruction = own_key_instruction(mode, language, extra_instruction);
  const ProviderPrompt prompt = make_provider_prompt(text, mode, instruction, settings.provider == Provider::kGemini);
  HttpRequest req = build_chat_request(http, api_key, settings, prompt, false);
  if (req.url.empty()) return failure("No endpoint URL set. Add it in Settings → AI Provider.");
  const TextReply reply = exchange_text(http, req);
  switch (settings.provider) {
    case Provider::kAnthropic:
      return read_anthropic(reply);
    case Provider::kGemini:
      return read_gemini(reply);
    default:
      return read_openai_compatible(reply, provider_label(settings.provider));
  }
}

ParsedJson parse_json_described(std::string_view text) {
  ParsedJson out;
  try {
    out.value = Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    std::string what = e.what();
    // "[json.exception.parse_error.101] parse error at ..." without the tag.
    if (!what.empty() && what.front() == '[') {
      const auto close = what.find("] ");
      if (close != std::string::npos) what.erase(0, close + 2);
    }
    out.error = utf8::sanitize(what);
  }
  return out;
}

std::optional<std::string> body_error_message(std::string_view body) {
  auto j = parse_json(body);
  if (!j) return std::nullopt;
  return string_at(*j, {"error", "message"});
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

}  // namespace twk::ai
