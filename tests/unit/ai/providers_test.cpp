#include "ai/providers.h"

#include <gtest/gtest.h>

#include "core/action_prompts.h"
#include "unit/ai/ai_fixture.h"

namespace twk::ai {
namespace {

using namespace testing;

const std::string kGeminiSuffix(kGeminiSystemSuffix);

TEST(ProviderIds, ParseWriteAndLabels) {
  EXPECT_EQ(parse_byok_provider("openai"), Provider::kOpenAi);
  EXPECT_EQ(parse_byok_provider("ANTHROPIC"), Provider::kAnthropic);
  EXPECT_EQ(parse_byok_provider("Gemini"), Provider::kGemini);
  EXPECT_EQ(parse_byok_provider("OpenRouter"), Provider::kOpenRouter);
  EXPECT_EQ(parse_byok_provider("cUsToM"), Provider::kCustom);
  EXPECT_EQ(parse_byok_provider(" openai"), std::nullopt) << "not trimmed";
  EXPECT_EQ(parse_byok_provider("openaı"), std::nullopt);
  EXPECT_EQ(parse_byok_provider(""), std::nullopt);
  EXPECT_EQ(parse_byok_provider_or_openai("mistral"), Provider::kOpenAi);
  const std::pair<Provider, std::string> labels[] = {{Provider::kOpenAi, "OpenAI"},
                                                     {Provider::kAnthropic, "Anthropic"},
                                                     {Provider::kGemini, "Gemini"},
                                                     {Provider::kOpenRouter, "OpenRouter"},
                                                     {Provider::kCustom, "Custom endpoint"}};
  for (const auto& [p, label] : labels) {
    EXPECT_EQ(provider_label(p), label);
    EXPECT_EQ(parse_byok_provider(provider_id_string(p)), p);
  }
}

TEST(ProviderEndpoint, CustomBaseUrlRules) {
  const AiEndpoints ep{"https://svc", "https://oa", "https://an", "https://ge", "https://or"};
  auto custom = [&](std::optional<std::string> base) { return byok_provider_endpoint(ep, Provider::kCustom, base); };
  EXPECT_EQ(custom("http://h/v1"), "http://h/v1/chat/completions");
  EXPECT_EQ(custom("  http://h/v1///  "), "http://h/v1/chat/completions");
  EXPECT_EQ(custom("http://h/v1/chat/completions"), "http://h/v1/chat/completions");
  EXPECT_EQ(custom("http://h/v1/chat/completions//"), "http://h/v1/chat/completions");
  EXPECT_EQ(custom(" /// "), "");
  EXPECT_EQ(custom(" / // "), "/ /chat/completions") << "only trailing slashes go";
  EXPECT_EQ(custom("   "), "");
  EXPECT_EQ(custom(std::nullopt), "");
  EXPECT_EQ(byok_provider_endpoint(ep, Provider::kOpenRouter, "http://ignored"), "https://or/api/v1/chat/completions");
  EXPECT_EQ(byok_provider_endpoint(ep, Provider::kOpenAi, std::nullopt), "https://oa/v1/chat/completions");
  EXPECT_EQ(gemini_url(ep, "a/b?c#d", false), "https://ge/v1beta/models/a%2Fb%3Fc%23d:generateContent");
  EXPECT_EQ(gemini_url(ep, "gemini-3.6-flash", true),
            "https://ge/v1beta/models/gemini-3.6-flash:streamGenerateContent?alt=sse");
}

TEST(ProviderModels, NormalizeAndSampling) {
  EXPECT_EQ(normalize_model_id("  GPT-4.1-Nano "), "gpt-4.1-nano");
  EXPECT_EQ(normalize_model_id("GPT-4o-MINI"), "gpt-4.1-nano");
  EXPECT_EQ(normalize_model_id("chatgpt-4o-mini"), "gpt-4.1-nano");
  EXPECT_EQ(normalize_model_id("gpt-4o"), "gpt-4o");
  EXPECT_FALSE(openai_model_takes_temperature("gpt-5.4-mini"));
  EXPECT_FALSE(openai_model_takes_temperature("gpt-5"));
  EXPECT_TRUE(openai_model_takes_temperature("gpt-5-chat-latest"));
  EXPECT_FALSE(openai_model_takes_temperature("o1"));
  EXPECT_FALSE(openai_model_takes_temperature("o3-mini"));
  EXPECT_FALSE(openai_model_takes_temperature("o4-mini"));
  EXPECT_TRUE(openai_model_takes_temperature("gpt-4.1-nano"));
  EXPECT_TRUE(openai_model_takes_temperature("gpt-4o"));
}

TEST(ProviderAnswers, ReasoningBlocksAndCap) {
  EXPECT_EQ(strip_reasoning_blocks("<think>plan</think>  Hello "), "Hello");
  EXPECT_EQ(strip_reasoning_blocks("Before <think>never closed"), "Before");
  EXPECT_EQ(strip_reasoning_blocks("[thought]a[/thought]x[thought]b[/thought]y"), "xy");
  EXPECT_EQ(strip_reasoning_blocks("</think>kept<think>x</think>"), "</think>kept");
  EXPECT_EQ(strip_reasoning_blocks("<thought>a</thought>b<THINK>c</THINK>"), "b<THINK>c</THINK>");
  EXPECT_EQ(strip_reasoning_blocks("[thought]<think>[/thought]z</think>"), "z</think>");

  const std::string exact(kMaxAnswerBytes, 'a');
  EXPECT_EQ(trim_and_cap_2mib(exact), exact);
  std::string over = std::string(kMaxAnswerBytes - 1, 'a') + "é";  // é straddles the limit
  EXPECT_EQ(trim_and_cap_2mib(over), std::string(kMaxAnswerBytes - 1, 'a'));
  EXPECT_EQ(cap_text_2mib(" <think>x</think>" + over).size(), kMaxAnswerBytes - 1);
}

TEST(ProviderPrompts, TranslateInstructionAndTemplate) {
  use_test_prompts();
  EXPECT_EQ(own_key_instruction("translate", std::nullopt, std::nullopt), " Translate the following text to English");
  EXPECT_EQ(own_key_instruction("translate", std::string("German"), std::nullopt),
            " Translate the following text to German");
  EXPECT_EQ(own_key_instruction("Translate", std::string("German"), std::nullopt), std::nullopt);
  const auto p = make_provider_prompt("T", "fix", std::nullopt, true);
  EXPECT_EQ(p.system, "SYS[fix]" + kGeminiSuffix);
  EXPECT_EQ(p.user, "T");
  // Without a test source the action catalogue speaks.
  set_prompt_source({});
  const auto real = make_provider_prompt("T", "fix", std::string("Do {{text}} and {{text}}"), false);
  EXPECT_EQ(real.system, core::system_prompt_for("fix"));
  EXPECT_EQ(real.user, "Do T and T");
  use_test_prompts();
}

// --- exact requests ---------------------------------------------------------

struct ChatCase {
  std::string name;
  Provider provider;
  std::string model;
  std::optional<std::string> base_path;  // custom: appended to the peer origin
  std::string mode;
  std::optional<std::string> language;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

TEST(ByokComplete, ExactRequestPerProvider) {
  PeerFixture f;
  const std::string origin = f.peer.origin();
  const std::vector<ChatCase> cases = {
      {"openai",
       Provider::kOpenAi,
       " GPT-4o-Mini ",
       std::nullopt,
       "fix",
       std::nullopt,
       "/v1/chat/completions",
       {{"Authorization", "Bearer sk-test"}, {"Content-Type", "application/json"}},
       R"({"messages":[{"content":"SYS[fix]","role":"system"},{"content":"héllo \"q\"\n","role":"user"}],"model":"gpt-4.1-nano","temperature":0.3})"},
      {"openai gpt-5 without temperature",
       Provider::kOpenAi,
       "gpt-5.4-mini",
       std::nullopt,
       "translate",
       std::string("German"),
       "/v1/chat/completions",
       {{"Authorization", "Bearer sk-test"}},
       R"({"messages":[{"content":"SYS[translate]","role":"system"},{"content":" Translate the following text to German\n\nhéllo \"q\"\n","role":"user"}],"model":"gpt-5.4-mini"})"},
      {"openrouter",
       Provider::kOpenRouter,
       "  Meta/Llama-3 ",
       std::nullopt,
       "translate",
       std::nullopt,
       "/api/v1/chat/completions",
       {{"Authorization", "Bearer sk-test"}, {"HTTP-Referer", origin}, {"X-Title", "Tarnwick AI"}},
       R"({"messages":[{"content":"SYS[translate]","role":"system"},{"content":" Translate the following text to English\n\nhéllo \"q\"\n","role":"user"}],"model":"Meta/Llama-3","temperature":0.3})"},
      {"custom",
       Provider::kCustom,
       " Qwen/Qwen2.5-7B-Instruct ",
       std::string("/custom/v1/// "),
       "fix",
       std::nullopt,
       "/custom/v1/chat/completions",
       {{"Authorization", "Bearer sk-test"}},
       R"({"messages":[{"content":"SYS[fix]","role":"system"},{"content":"héllo \"q\"\n","role":"user"}],"model":"Qwen/Qwen2.5-7B-Instruct","temperature":0.3})"},
      {"anthropic",
       Provider::kAnthropic,
       " Claude-X ",
       std::nullopt,
       "fix",
       std::nullopt,
       "/v1/messages",
       {{"x-api-key", "sk-test"}, {"anthropic-version", "2023-06-01"}, {"Content-Type", "application/json"}},
       R"({"max_tokens":8192,"messages":[{"content":"héllo \"q\"\n","role":"user"}],"model":" Claude-X ","system":"SYS[fix]"})"},
      {"gemini",
       Provider::kGemini,
       "a/b?c",
       std::nullopt,
       "fix",
       std::nullopt,
       "/v1beta/models/a%2Fb%3Fc:generateContent",
       {{"x-goog-api-key", "sk-test"}},
       R"({"contents":[{"parts":[{"text":"héllo \"q\"\n"}]}],"generationConfig":{"temperature":0.3},"system_instruction":{"parts":[{"text":"SYS[fix])" +
           kGeminiSuffix + R"("}]}})"},
  };
  for (const auto& c : cases) {
    f.peer.reset();
    f.peer.always("POST", c.path, Reply::json(200, "{}"));
    ByokSettings s{c.provider, c.model, std::nullopt};
    if (c.base_path) s.base_url = "  " + origin + *c.base_path;
    ProviderOutcome o = byok_complete(*f.http, "sk-test", s, "héllo \"q\"\n", c.mode, std::nullopt, c.language);
    EXPECT_FALSE(o.error) << c.name << ": " << *o.error;
    auto reqs = f.peer.requests();
    ASSERT_EQ(reqs.size(), 1u) << c.name;
    const auto& req = reqs[0];
    EXPECT_EQ(req.path, c.path) << c.name;
    EXPECT_EQ(req.query, "") << c.name;
    EXPECT_EQ(req.body, c.body) << c.name;
    EXPECT_EQ(req.header("Content-Type"), "application/json") << c.name;
    for (const auto& [k, v] : c.headers) EXPECT_EQ(req.header(k), v) << c.name << " " << k;
    if (c.provider != Provider::kOpenRouter) {
      EXPECT_EQ(req.header("HTTP-Referer"), std::nullopt) << c.name;
      EXPECT_EQ(req.header("X-Title"), std::nullopt) << c.name;
    }
  }
}

TEST(ByokComplete, DefaultOpenAiModelSucceedsAgainstAServerThatRefusesTemperature) {
  PeerFixture f;
  // The server refuses any temperature with a gpt-5 model; the default model works.
  f.peer.script("POST", "/v1/chat/completions", Reply::json(200, R"({"choices":[{"message":{"content":"fine"}}]})"));
  ProviderOutcome o = byok_complete(*f.http, "k", ByokSettings{Provider::kOpenAi, "gpt-5.4-mini", std::nullopt}, "t",
                                    "fix", std::nullopt, std::nullopt);
  EXPECT_EQ(o.result, "fine");
  EXPECT_FALSE(f.only_request().json()->contains("temperature"));
}

TEST(ByokComplete, RefusedBeforeAnyRequest) {
  PeerFixture f;
  const std::string origin = f.peer.origin();
  struct Case {
    ByokSettings settings;
    std::string key;
    std::string expected;
  };
  const Case cases[] = {
      {{Provider::kCustom, "m", origin + "/custom"},
       "",
       "No API key configured. Add your key in Settings → AI Provider."},
      {{Provider::kAnthropic, "m", std::nullopt}, "", "No API key configured. Add your key in Settings → AI Provider."},
      {{Provider::kCustom, "m", std::string("  ///  ")}, "k", "No endpoint URL set. Add it in Settings → AI Provider."},
      {{Provider::kCustom, "m", std::nullopt}, "k", "No endpoint URL set. Add it in Settings → AI Provider."},
  };
  for (const auto& c : cases) {
    ProviderOutcome o = byok_complete(*f.http, c.key, c.settings, "t", "fix", std::nullopt, std::nullopt);
    EXPECT_EQ(o.error, c.expected);
    EXPECT_FALSE(o.result);
  }
  EXPECT_EQ(f.peer.count(), 0u);
}

TEST(ByokComplete, CustomBaseUrlsThatAreNotHttpFailAsSendFailures) {
  PeerFixture f;
  const std::string host = "127.0.0.1:" + std::to_string(f.peer.port());
  const std::string bases[] = {"file:///etc/passwd", host + "/custom", "http://" + host + "/with space",
                               "javascript:alert(1)"};
  for (const auto& base : bases) {
    ProviderOutcome o =
        byok_complete(*f.http, "k", ByokSettings{Provider::kCustom, "m", base}, "t", "fix", std::nullopt, std::nullopt);
    ASSERT_TRUE(o.error) << base;
    EXPECT_TRUE(o.error->starts_with("Custom endpoint request failed: ")) << *o.error;
  }
  EXPECT_EQ(f.peer.count(), 0u);
}

// --- reply tables -------------------------------------------------------------

struct ReplyCase {
  std::string name;
  Reply reply;
  std::optional<std::string> result;
  std::optional<std::string> error;  // exact, or a prefix when it ends in "…"
};

void expect_outcome(const ReplyCase& c, const ProviderOutcome& o) {
  EXPECT_EQ(o.result, c.result) << c.name;
  if (c.error && c.error->ends_with("…")) {
    ASSERT_TRUE(o.error) << c.name;
    const std::string prefix = c.error->substr(0, c.error->size() - std::string("…").size());
    EXPECT_TRUE(o.error->starts_with(prefix)) << c.name << ": " << *o.error;
  } else {
    EXPECT_EQ(o.error, c.error) << c.name;
  }
}

void run_reply_table(Provider provider, const std::string& path, const std::vector<ReplyCase>& cases) {
  PeerFixture f;
  const auto stalls = client_for(f.peer.origin(), hang_limits());  // the hang rows wait its limit
  for (const auto& c : cases) {
    f.peer.reset();
    f.peer.script("POST", path, c.reply);
    ByokSettings s{provider, "model-1", std::nullopt};
    if (provider == Provider::kCustom) s.base_url = f.peer.origin() + "/custom";
    expect_outcome(c,
                   byok_complete(hangs(c.reply) ? *stalls : *f.http, "k", s, "t", "fix", std::nullopt, std::nullopt));
    EXPECT_EQ(f.peer.count(), 1u) << c.name << ": nothing is retried";
  }
  f.peer.release_hangs();
}

Reply with_retry_after(Reply r) { return r.header("Retry-After", "0"); }

// A successful reply whose connection closes in the middle of the body.
Reply cut_after(std::string body, std::size_t bytes) {
  Reply r = Reply::json(200, std::move(body));
  r.truncate_at = bytes;
  return r;
}

std::vector<ReplyCase> openai_compatible_table(const std::string& label) {
  const std::string big(kMaxAnswerBytes + 10, 'x');
  Reply hang = Reply::hang();
  return {
      {"200 text", Reply::json(200, R"({"choices":[{"message":{"content":"  hi there \n"}}]})"), "hi there",
       std::nullopt},
      {"200 keeps think blocks", Reply::json(200, R"({"choices":[{"message":{"content":"<think>x</think>A"}}]})"),
       "<think>x</think>A", std::nullopt},
      {"200 capped", Reply::json(200, R"({"choices":[{"message":{"content":")" + big + R"("}}]})"),
       std::string(kMaxAnswerBytes, 'x'), std::nullopt},
      {"200 choices empty", Reply::json(200, R"({"choices":[]})"), std::nullopt, std::nullopt},
      {"200 content null", Reply::json(200, R"({"choices":[{"message":{"content":null}}]})"), std::nullopt,
       std::nullopt},
      {"200 error object", Reply::json(200, R"({"error":{"message":"bad"}})"), std::nullopt, std::nullopt},
      {"200 not JSON", Reply::text(200, "<html>oops</html>", "text/html"), std::nullopt,
       "Failed to parse " + label + " response: …"},
      {"200 empty body", Reply::empty(200), std::nullopt, "Failed to parse " + label + " response: …"},
      {"401", Reply::json(401, R"({"error":{"message":"Incorrect API key"}})"), std::nullopt,
       "Invalid " + label + " API key. Check your key in Settings."},
      {"429 with Retry-After", with_retry_after(Reply::json(429, R"({"error":{"message":"slow"}})")), std::nullopt,
       label + " rate limit exceeded. Please wait and try again."},
      {"400 message",
       Reply::json(400, R"({"error":{"message":"bad model","type":"invalid_request_error","param":null,"code":"x"}})"),
       std::nullopt, "bad model"},
      {"402 credits", Reply::json(402, R"({"error":{"code":402,"message":"Insufficient credits","metadata":{}}})"),
       std::nullopt, "Insufficient credits"},
      {"403 message", Reply::json(403, R"({"error":{"message":"region"}})"), std::nullopt, "region"},
      {"404 no message", Reply::json(404, R"({"error":{}})"), std::nullopt, label + " API error (HTTP 404 Not Found)"},
      {"500 empty message", Reply::json(500, R"({"error":{"message":""}})"), std::nullopt,
       label + " API error (HTTP 500 Internal Server Error)"},
      {"502 blank message", Reply::json(502, R"({"error":{"message":"  "}})"), std::nullopt,
       label + " API error (HTTP 502 Bad Gateway)"},
      {"503 HTML", Reply::text(503, "<html>down</html>", "text/html"), std::nullopt,
       label + " API error (HTTP 503 Service Unavailable)"},
      {"529 empty", Reply::empty(529), std::nullopt, label + " API error (HTTP 529 <unknown status code>)"},
      {"599 empty", Reply::empty(599), std::nullopt, label + " API error (HTTP 599 <unknown status code>)"},
      {"hang", hang, std::nullopt, label + " request failed: Timeout was reached…"},
      {"closed", Reply::close_no_reply(), std::nullopt, label + " request failed: …"},
      {"cut mid-body", cut_after(R"({"choices":[{"message":{"content":"long answer"}}]})", 20), std::nullopt,
       label + " request failed: Transferred a partial file…"},
  };
}

TEST(ByokComplete, OpenAiReplies) {
  run_reply_table(Provider::kOpenAi, "/v1/chat/completions", openai_compatible_table("OpenAI"));
}
TEST(ByokComplete, OpenRouterReplies) {
  run_reply_table(Provider::kOpenRouter, "/api/v1/chat/completions", openai_compatible_table("OpenRouter"));
}
TEST(ByokComplete, CustomReplies) {
  run_reply_table(Provider::kCustom, "/custom/chat/completions", openai_compatible_table("Custom endpoint"));
}

TEST(ByokComplete, AnthropicReplies) {
  run_reply_table(
      Provider::kAnthropic, "/v1/messages",
      {
          {"200 text", Reply::json(200, R"({"content":[{"type":"text","text":" Hi "}]})"), "Hi", std::nullopt},
          {"200 no text", Reply::json(200, R"({"content":[{"type":"tool_use"}]})"), std::nullopt, std::nullopt},
          {"200 not JSON", Reply::text(200, "nope"), std::nullopt, "Failed to parse Anthropic response: …"},
          {"401", Reply::json(401, R"({"type":"error","error":{"type":"authentication_error","message":"x"}})"),
           std::nullopt, "Invalid Anthropic API key. Check your key in Settings."},
          {"429", Reply::json(429, "{}"), std::nullopt, "Anthropic rate limit exceeded. Please wait and try again."},
          {"529 overloaded",
           Reply::json(529, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"),
           std::nullopt, "Overloaded"},
          {"500 empty message", Reply::json(500, R"({"type":"error","error":{"message":""}})"), std::nullopt,
           "Anthropic API error (HTTP 500 Internal Server Error)"},
          {"503 HTML", Reply::text(503, "<html/>", "text/html"), std::nullopt,
           "Anthropic API error (HTTP 503 Service Unavailable)"},
          {"closed", Reply::close_no_reply(), std::nullopt, "Anthropic request failed: …"},
          {"cut mid-body", cut_after(R"({"content":[{"type":"text","text":" Hi "}]})", 9), std::nullopt,
           "Anthropic request failed: Transferred a partial file…"},
      });
}

TEST(ByokComplete, GeminiReplies) {
  const std::string invalid_key = R"({
  "error": {
    "code": 400,
    "message": "API key not valid. Please pass a valid API key.",
    "status": "INVALID_ARGUMENT",
    "details": [
      {
        "@type": "type.googleapis.com/google.rpc.ErrorInfo",
        "reason": "API_KEY_INVALID"
      }
    ]
  }
}
)";
  const std::string path = "/v1beta/models/model-1:generateContent";
  run_reply_table(
      Provider::kGemini, path,
      {
          {"200 text with reasoning",
           Reply::json(200, R"({"candidates":[{"content":{"parts":[{"text":" <think>plan</think> Hello "}]}}]})"),
           "Hello", std::nullopt},
          {"200 unclosed reasoning",
           Reply::json(200, R"({"candidates":[{"content":{"parts":[{"text":"Keep<think>rest"}]}}]})"), "Keep",
           std::nullopt},
          {"200 blocked prompt", Reply::json(200, R"({"promptFeedback":{"blockReason":"SAFETY"}})"), std::nullopt,
           std::nullopt},
          {"200 not JSON", Reply::text(200, "x"), std::nullopt, "Failed to parse Gemini response: …"},
          {"400 invalid key", Reply::json(400, invalid_key), std::nullopt,
           "API key not valid. Please pass a valid API key."},
          {"400 not JSON", Reply::text(400, "bad"), std::nullopt,
           "Invalid Gemini API key. Check your key in Settings."},
          {"403 no message", Reply::json(403, R"({"error":{"code":403}})"), std::nullopt,
           "Invalid Gemini API key. Check your key in Settings."},
          {"400 empty message", Reply::json(400, R"({"error":{"message":""}})"), std::nullopt,
           "Gemini API error (HTTP 400 Bad Request)"},
          {"401 no message", Reply::json(401, "{}"), std::nullopt, "Gemini API error (HTTP 401 Unauthorized)"},
          {"401 message", Reply::json(401, R"({"error":{"message":"nope"}})"), std::nullopt, "nope"},
          {"429", Reply::json(429, "{}"), std::nullopt, "Gemini rate limit exceeded. Please wait and try again."},
          {"500 HTML", Reply::text(500, "<html/>", "text/html"), std::nullopt,
           "Gemini API error (HTTP 500 Internal Server Error)"},
          {"hang", Reply::hang(), std::nullopt, "Gemini request failed: Timeout was reached…"},
          {"cut mid-body", cut_after(R"({"candidates":[{"content":{"parts":[{"text":"x"}]}}]})", 9), std::nullopt,
           "Gemini request failed: Transferred a partial file…"},
      });
}

TEST(ByokComplete, UnresolvableAndRefusedHosts) {
  keep_loopback_off_proxies();
  use_test_prompts();
  HttpClientOptions o;
  o.endpoints =
      AiEndpoints{"http://svc.invalid", "http://nonexistent.invalid",
                  "http://127.0.0.1:" + std::to_string(peers::closed_port()), "http://x.invalid", "http://x.invalid"};
  o.limits = answer_limits();
  HttpClient http(o);
  ProviderOutcome a = byok_complete(http, "k", ByokSettings{Provider::kOpenAi, "m", std::nullopt}, "t", "fix",
                                    std::nullopt, std::nullopt);
  ASSERT_TRUE(a.error);
  EXPECT_TRUE(a.error->starts_with("OpenAI request failed: Couldn't resolve host name")) << *a.error;
  ProviderOutcome b = byok_complete(http, "k", ByokSettings{Provider::kAnthropic, "m", std::nullopt}, "t", "fix",
                                    std::nullopt, std::nullopt);
  ASSERT_TRUE(b.error);
  EXPECT_TRUE(b.error->starts_with("Anthropic request failed: Couldn't connect to server")) << *b.error;
}

}  // namespace
}  // namespace twk::ai
