#include "ai/key_test.h"

#include <gtest/gtest.h>

#include "unit/ai/ai_fixture.h"

namespace twk::ai {
namespace {

using namespace testing;

TEST(TestProviderKey, ExactRequestPerProvider) {
  PeerFixture f;
  struct Case {
    Provider provider;
    std::string model;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string message;
  };
  const Case cases[] = {
      {Provider::kOpenAi,
       " GPT-4o-Mini ",
       "/v1/chat/completions",
       {{"Authorization", "Bearer sk-1"}},
       R"({"max_completion_tokens":5,"messages":[{"content":"Say hi","role":"user"}],"model":"gpt-4.1-nano"})",
       "OpenAI key is valid!"},
      {Provider::kOpenRouter,
       " Org/Model ",
       "/api/v1/chat/completions",
       {{"Authorization", "Bearer sk-1"}},
       R"({"max_completion_tokens":5,"messages":[{"content":"Say hi","role":"user"}],"model":"Org/Model"})",
       "OpenRouter key is valid!"},
      {Provider::kCustom,
       " Org/Model ",
       "/custom/v1/chat/completions",
       {{"Authorization", "Bearer sk-1"}},
       R"({"max_tokens":5,"messages":[{"content":"Say hi","role":"user"}],"model":"Org/Model"})",
       "Custom endpoint key is valid!"},
      {Provider::kAnthropic,
       " claude-x ",
       "/v1/messages",
       {{"x-api-key", "sk-1"}, {"anthropic-version", "2023-06-01"}},
       R"({"max_tokens":5,"messages":[{"content":"Say hi","role":"user"}],"model":" claude-x "})",
       "Anthropic key is valid!"},
      {Provider::kGemini,
       "gemini-3.6-flash",
       "/v1beta/models/gemini-3.6-flash:generateContent",
       {{"x-goog-api-key", "sk-1"}},
       R"({"contents":[{"parts":[{"text":"Say hi"}]}],"generationConfig":{"maxOutputTokens":5}})",
       "Gemini key is valid!"},
  };
  for (const auto& c : cases) {
    f.peer.reset();
    // A 200 whose body is an error still counts: only the status decides.
    f.peer.always("POST", c.path, Reply::json(200, R"({"error":{"message":"ignored"}})"));
    KeyTestOutcome o = test_provider_key(*f.http, c.provider, "sk-1", c.model, f.peer.origin() + "/custom/v1/");
    EXPECT_TRUE(o.ok) << c.message;
    EXPECT_EQ(o.message, c.message);
    const auto req = f.only_request();
    EXPECT_EQ(req.path, c.path);
    EXPECT_EQ(req.body, c.body);
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    for (const auto& [k, v] : c.headers) EXPECT_EQ(req.header(k), v) << k;
    EXPECT_EQ(req.header("HTTP-Referer"), std::nullopt);
    EXPECT_EQ(req.header("X-Title"), std::nullopt);
  }
}

TEST(TestProviderKey, Outcomes) {
  PeerFixture f;
  const auto stalls = client_for(f.peer.origin(), hang_limits());
  struct Case {
    std::string name;
    Provider provider;
    Reply reply;
    bool ok;
    std::string message;  // trailing "…": prefix
  };
  const std::string gem = "/v1beta/models/m:generateContent";
  const Case cases[] = {
      {"openai 401", Provider::kOpenAi, Reply::json(401, R"({"error":{"message":"x"}})"), false, "Invalid API key."},
      {"anthropic 401", Provider::kAnthropic, Reply::json(401, "{}"), false, "Invalid API key."},
      {"openai 429 message", Provider::kOpenAi, Reply::json(429, R"({"error":{"message":"quota"}})"), false, "quota"},
      {"openai 500 HTML", Provider::kOpenAi, Reply::text(500, "<html/>"), false, "API error"},
      {"openai 500 empty message", Provider::kOpenAi, Reply::json(500, R"({"error":{"message":""}})"), false,
       "API error"},
      {"anthropic 529", Provider::kAnthropic,
       Reply::json(529, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"), false,
       "Overloaded"},
      {"gemini 400 message", Provider::kGemini,
       Reply::json(400, "{\n  \"error\": {\n    \"code\": 400,\n    \"message\": \"API key not valid.\"\n  }\n}\n"),
       false, "API key not valid."},
      {"gemini 400 not JSON", Provider::kGemini, Reply::text(400, "bad"), false, "Invalid API key."},
      {"gemini 403 no message", Provider::kGemini, Reply::json(403, "{}"), false, "Invalid API key."},
      {"gemini 401 no message", Provider::kGemini, Reply::json(401, "{}"), false, "API error"},
      {"openai hang", Provider::kOpenAi, Reply::hang(), false, "Connection failed: Timeout was reached…"},
      {"gemini closed", Provider::kGemini, Reply::close_no_reply(), false, "Connection failed: …"},
  };
  for (const auto& c : cases) {
    f.peer.reset();
    const std::string path = c.provider == Provider::kGemini      ? gem
                             : c.provider == Provider::kAnthropic ? "/v1/messages"
                                                                  : "/v1/chat/completions";
    f.peer.script("POST", path, c.reply);
    KeyTestOutcome o = test_provider_key(hangs(c.reply) ? *stalls : *f.http, c.provider, "k", "m", std::nullopt);
    EXPECT_EQ(o.ok, c.ok) << c.name;
    if (c.message.ends_with("…")) {
      EXPECT_TRUE(o.message.starts_with(c.message.substr(0, c.message.size() - 3))) << c.name << ": " << o.message;
    } else {
      EXPECT_EQ(o.message, c.message) << c.name;
    }
  }
  f.peer.release_hangs();
}

TEST(TestProviderKey, RefusedBeforeSending) {
  PeerFixture f;
  EXPECT_EQ(test_provider_key(*f.http, Provider::kCustom, "", "m", f.peer.origin()).message, "API key is empty.");
  EXPECT_EQ(test_provider_key(*f.http, Provider::kGemini, "", "m", std::nullopt).message, "API key is empty.");
  KeyTestOutcome slashes = test_provider_key(*f.http, Provider::kCustom, "k", "m", std::string("///"));
  EXPECT_FALSE(slashes.ok);
  EXPECT_TRUE(slashes.message.starts_with("Connection failed: ")) << slashes.message;
  KeyTestOutcome file = test_provider_key(*f.http, Provider::kCustom, "k", "m", std::string("file:///etc/passwd"));
  EXPECT_TRUE(file.message.starts_with("Connection failed: ")) << file.message;
  EXPECT_EQ(f.peer.count(), 0u);
}

TEST(ModelLists, FixedListsAndJson) {
  EXPECT_EQ(byok_model_list(Provider::kCustom).size(), 0u);
  EXPECT_EQ(byok_model_list(Provider::kOpenRouter).size(), 6u);
  EXPECT_EQ(
      dump_compact(byok_models_json(byok_model_list(Provider::kOpenAi))),
      R"x([{"id":"gpt-5.4-nano","label":"GPT-5.4 Nano (cheapest)"},{"id":"gpt-5.4-mini","label":"GPT-5.4 Mini (fast)"},{"id":"gpt-5.4","label":"GPT-5.4 (flagship)"}])x");
  EXPECT_EQ(byok_model_list(Provider::kGemini).front(),
            (ModelEntry{"gemini-3.1-flash-lite", "Gemini 3.1 Flash-Lite (cheapest)"}));
  EXPECT_EQ(byok_model_list(Provider::kAnthropic).back(),
            (ModelEntry{"claude-opus-4-6", "Claude Opus 4.6 (most powerful)"}));
  EXPECT_EQ(dump_compact(byok_models_json({})), "[]");
}

TEST(OpenRouterModels, RequestAndReading) {
  PeerFixture f;
  f.peer.script("GET", "/api/v1/models", Reply::json(200, R"j({"data":[
    {"id":"z/Model","name":"Zed","pricing":{"prompt":"0"}},
    {"id":"a/b","pricing":{"prompt":"0.0"}},
    {"id":42,"name":"no id"},
    {"id":"Z/model","name":"Zed upper","pricing":{"prompt":0}},
    {"id":"m/free","name":"Free","pricing":{"prompt":"0"}},
    {"id":"n/x:free","name":"Meta: Llama 3.3 70B (free)","pricing":{"prompt":"0"}},
    {"id":"n/y:free","name":"Lower (FREE) ","pricing":{"prompt":"0"}},
    "not an object"
  ]})j"));
  auto list = fetch_openrouter_model_list(*f.http);
  ASSERT_TRUE(list.ok()) << list.error();
  const std::vector<ModelEntry> expected = {{"a/b", "a/b"},
                                            {"m/free", "Free (free)"},
                                            {"n/x:free", "Meta: Llama 3.3 70B (free)"},
                                            {"n/y:free", "Lower (FREE) "},
                                            {"z/Model", "Zed (free)"},
                                            {"Z/model", "Zed upper"}};
  EXPECT_EQ(*list, expected);
  const auto req = f.only_request();
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.query, "");
  EXPECT_EQ(req.header("Authorization"), std::nullopt);
  EXPECT_EQ(req.header("HTTP-Referer"), std::nullopt);
  EXPECT_EQ(req.body, "");
}

TEST(OpenRouterModels, Failures) {
  PeerFixture f;
  f.peer.script("GET", "/api/v1/models", Reply::json(200, R"({"models":[]})"));
  f.peer.script("GET", "/api/v1/models", Reply::json(200, R"({"data":{"id":"x"}})"));
  f.peer.script("GET", "/api/v1/models", Reply::text(200, "<html>"));
  f.peer.script("GET", "/api/v1/models", Reply::text(503, "down"));
  f.peer.script("GET", "/api/v1/models", Reply::empty(599));
  f.peer.script("GET", "/api/v1/models", Reply::close_no_reply());
  Reply cut = Reply::json(200, R"({"data":[{"id":"a/b"}]})");
  cut.truncate_at = 10;
  f.peer.script("GET", "/api/v1/models", cut);
  EXPECT_EQ(fetch_openrouter_model_list(*f.http)->size(), 0u);
  EXPECT_EQ(fetch_openrouter_model_list(*f.http)->size(), 0u);
  EXPECT_TRUE(fetch_openrouter_model_list(*f.http).error().starts_with("Could not parse OpenRouter models: "));
  EXPECT_EQ(fetch_openrouter_model_list(*f.http).error(), "OpenRouter returned HTTP 503 Service Unavailable");
  EXPECT_EQ(fetch_openrouter_model_list(*f.http).error(), "OpenRouter returned HTTP 599 <unknown status code>");
  EXPECT_TRUE(fetch_openrouter_model_list(*f.http).error().starts_with("Could not reach OpenRouter: "));
  EXPECT_TRUE(fetch_openrouter_model_list(*f.http).error().starts_with("Could not reach OpenRouter: Transferred"))
      << "a list cut mid-body is a network failure";
}

}  // namespace
}  // namespace twk::ai
