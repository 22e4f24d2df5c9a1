#include "ai/key_test.h"

#include <algorithm>

#include "base/strings.h"

namespace twk::ai {
namespace {

constexpr std::string_view kKeyTestPrompt = "Say hi";
constexpr int kKeyTestTokens = 5;

// OpenRouter already names many free models "... (free)": never mark twice.
bool marked_free(std::string_view label) {
  constexpr std::string_view kMark = "(free)";
  const std::string_view t = trim(label);
  return t.size() >= kMark.size() && ascii_lower(t.substr(t.size() - kMark.size())) == kMark;
}

Json say_hi_messages() {
  Json m = Json::object();
  m["content"] = std::string(kKeyTestPrompt);
  m["role"] = "user";
  return Json::array({m});
}

KeyTestOutcome failed(std::string message) { return KeyTestOutcome{false, std::move(message)}; }

// `error.message` of a failing reply; a blank one counts as none, so the
// page never shows an empty failure.
std::optional<std::string> usable_error_message(std::string_view body) {
  auto msg = body_error_message(body);
  if (msg && is_blank(*msg)) return std::nullopt;
  return msg;
}

}  // namespace

KeyTestOutcome test_provider_key(const HttpClient& http, Provider provider, std::string_view api_key,
                                 std::string_view model, const std::optional<std::string>& base_url) {
  if (api_key.empty()) return failed("API key is empty.");
  const std::string key(api_key);
  const AiEndpoints& ep = http.endpoints();
  HttpRequest req;
  req.method = "POST";
  Json body = Json::object();
  switch (provider) {
    case Provider::kAnthropic:
      req.url = ep.anthropic + "/v1/messages";
      req.headers = {{"x-api-key", key}, {"anthropic-version", "2023-06-01"}, {"Content-Type", "application/json"}};
      req.timeout = http.limits().key_test;
      body["max_tokens"] = kKeyTestTokens;
      body["messages"] = say_hi_messages();
      body["model"] = std::string(model);
      break;
    case Provider::kGemini: {
      req.url = gemini_url(ep, model, false);
      req.headers = {{"Content-Type", "application/json"}, {"x-goog-api-key", key}};
      req.timeout = http.limits().gemini_key_test;
      Json part = Json::object();
      part["text"] = std::string(kKeyTestPrompt);
      Json content = Json::object();
      content["parts"] = Json::array({part});
      body["contents"] = Json::array({content});
      body["generationConfig"] = Json{{"maxOutputTokens", kKeyTestTokens}};
      break;
    }
    default:
      req.url = byok_provider_endpoint(ep, provider, base_url);
      req.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + key}};
      req.timeout = http.limits().key_test;
      body[provider == Provider::kCustom ? "max_tokens" : "max_completion_tokens"] = kKeyTestTokens;
      body["messages"] = say_hi_messages();
      body["model"] = provider == Provider::kOpenAi ? normalize_model_id(model) : std::string(trim(model));
      break;
  }
  req.body = dump_compact(body);

  const TextReply reply = exchange_text(http, req);
  if (reply.no_reply) return failed("Connection failed: " + reply.no_reply->description);
  if (reply.success()) {
    if (provider == Provider::kCustom) return KeyTestOutcome{true, "Custom endpoint key is valid!"};
    return KeyTestOutcome{true, provider_label(provider) + " key is valid!"};
  }
  if (reply.status == 401 && provider != Provider::kGemini) return failed("Invalid API key.");
  if (provider == Provider::kGemini && (reply.status == 400 || reply.status == 403)) {
    return failed(usable_error_message(reply.body).value_or("Invalid API key."));
  }
  return failed(usable_error_message(reply.body).value_or("API error"));
}

std::vector<ModelEntry> byok_model_list(Provider provider) {
  switch (provider) {
    case Provider::kOpenAi:
      return {{"gpt-5.4-nano", "GPT-5.4 Nano (cheapest)"},
              {"gpt-5.4-mini", "GPT-5.4 Mini (fast)"},
              {"gpt-5.4", "GPT-5.4 (flagship)"}};
    case Provider::kAnthropic:
      return {{"claude-haiku-4-5", "Claude Haiku 4.5 (fastest)"},
              {"claude-sonnet-4-6", "Claude Sonnet 4.6 (balanced)"},
              {"claude-opus-4-6", "Claude Opus 4.6 (most powerful)"}};
    case Provider::kGemini:
      return {{"gemini-3.1-flash-lite", "Gemini 3.1 Flash-Lite (cheapest)"},
              {"gemini-3.6-flash", "Gemini 3.6 Flash (fast)"},
              {"gemini-3.5-flash", "Gemini 3.5 Flash (most capable)"}};
    case Provider::kOpenRouter:
      return {
          {"openai/gpt-4.1-mini", "GPT-4.1 Mini (fast, cheap)"},  {"openai/gpt-4o", "GPT-4o"},
          {"anthropic/claude-3.5-sonnet", "Claude 3.5 Sonnet"},   {"google/gemini-2.0-flash-001", "Gemini 2.0 Flash"},
          {"meta-llama/llama-3.3-70b-instruct", "Llama 3.3 70B"}, {"deepseek/deepseek-chat", "DeepSeek Chat"}};
    case Provider::kCustom:
      return {};
  }
  return {};
}

OrderedJson byok_models_json(const std::vector<ModelEntry>& entries) {
  OrderedJson arr = OrderedJson::array();
  for (const auto& e : entries) {
    OrderedJson o = OrderedJson::object();
    o["id"] = e.id;
    o["label"] = e.label;
    arr.push_back(std::move(o));
  }
  return arr;
}

std::optional<ModelEntry> parse_openrouter_model(const Json& element) {
  if (!element.is_object()) return std::nullopt;
  auto id = get_string(element, "id");
  if (!id) return std::nullopt;
  ModelEntry e;
  e.id = *id;
  e.label = get_string(element, "name").value_or(*id);
  if (auto pricing = element.find("pricing"); pricing != element.end()) {
    if (auto prompt = get_string(*pricing, "prompt"); prompt && *prompt == "0" && !marked_free(e.label)) {
      e.label += " (free)";
    }
  }
  return e;
}

Result<std::vector<ModelEntry>> fetch_openrouter_model_list(const HttpClient& http) {
  HttpRequest req;
  req.method = "GET";
  req.url = http.endpoints().openrouter + "/api/v1/models";
  req.timeout = http.limits().openrouter_models;
  // No key travels with this request, so a redirect may be followed.
  req.follow_redirects = true;
  const TextReply reply = exchange_text(http, req);
  if (const NetError* lost = reply.lost()) return fail("Could not reach OpenRouter: " + lost->description);
  if (!reply.success()) return fail("OpenRouter returned HTTP " + status_text(reply.status));
  ParsedJson p = parse_json_described(reply.body);
  if (!p.value) return fail("Could not parse OpenRouter models: " + p.error);
  std::vector<ModelEntry> out;
  if (p.value->is_object()) {
    auto data = p.value->find("data");
    if (data != p.value->end() && data->is_array()) {
      for (const Json& el : *data) {
        if (auto e = parse_openrouter_model(el)) out.push_back(std::move(*e));
      }
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const ModelEntry& a, const ModelEntry& b) { return ascii_lower(a.id) < ascii_lower(b.id); });
  return out;
}

}  // namespace twk::ai
