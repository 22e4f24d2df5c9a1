#include "ai/cloud_ai.h"

#include <gtest/gtest.h>

#include <regex>

#include "actions/errors.h"
#include "support/data_dir.h"
#include "unit/ai/ai_fixture.h"

namespace twk::ai {
namespace {

using namespace testing;

struct CloudFixture : PeerFixture {
  twk::testing::DataDirScope data;

  AiRequest request(std::string text = "hello", std::string mode = "fix") {
    AiRequest r;
    r.http = http;
    r.auth_token = "tok-123";
    r.text = std::move(text);
    r.mode = std::move(mode);
    return r;
  }
};

TEST(RunAiActionRequest, ServiceRequestIsExact) {
  CloudFixture f;
  f.peer.always("POST", "/api/process", Reply::json(200, R"({"result":"ok"})"));
  AiRequest r = f.request("héllo");
  r.language = "German";
  r.app_category = "Email";
  r.custom_prompt = true;
  EXPECT_EQ(run_ai_action_request(r).result, "ok");
  AiRequest plain = f.request("x");
  plain.auth_token = "";
  run_ai_action_request(plain);

  const auto reqs = f.peer.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body,
            R"({"app_category":"Email","customPrompt":true,"language":"German","mode":"fix","text":"héllo"})");
  EXPECT_EQ(reqs[0].header("x-desktop-token"), "tok-123");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[1].body, R"({"mode":"fix","text":"x"})") << "absent members are not sent";
  EXPECT_EQ(reqs[1].header("x-desktop-token"), "") << "the token travels even when empty";
}

struct ServiceCase {
  std::string name;
  Reply reply;
  std::optional<std::string> result;
  std::optional<std::string> error;  // a trailing "…" means prefix
  std::optional<std::int32_t> credits;
  std::optional<bool> targets;
};

TEST(RunAiActionRequest, ServiceReplies) {
  CloudFixture f;
  const auto stalls = client_for(f.peer.origin(), hang_limits());
  const std::vector<ServiceCase> cases = {
      {"full", Reply::json(200, R"({"result":" Fixed. ","creditsRemaining":12,"targetsExistingText":true})"),
       " Fixed. ", std::nullopt, 12, true},
      {"fraction and string", Reply::json(200, R"({"result":"a","creditsRemaining":12.5,"targetsExistingText":"yes"})"),
       "a", std::nullopt, std::nullopt, std::nullopt},
      {"credits as text", Reply::json(200, R"({"result":"a","creditsRemaining":"12"})"), "a", std::nullopt,
       std::nullopt, std::nullopt},
      {"credits 5.0", Reply::json(200, R"({"result":"a","creditsRemaining":5.0})"), "a", std::nullopt, std::nullopt,
       std::nullopt},
      {"credits low 32 bits", Reply::json(200, R"({"result":"a","creditsRemaining":8589934597})"), "a", std::nullopt, 5,
       std::nullopt},
      {"credits negative", Reply::json(200, R"({"result":"a","creditsRemaining":-5})"), "a", std::nullopt, -5,
       std::nullopt},
      {"credits beyond 64 bits", Reply::json(200, R"({"result":"a","creditsRemaining":18446744073709551615})"), "a",
       std::nullopt, std::nullopt, std::nullopt},
      {"no result", Reply::json(200, R"({"creditsRemaining":3})"), std::nullopt, std::nullopt, 3, std::nullopt},
      {"result null", Reply::json(200, R"({"result":null})"), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"result number", Reply::json(200, R"({"result":42})"), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"blank result", Reply::json(200, R"({"result":" \n\t ","creditsRemaining":9,"targetsExistingText":true})"),
       std::nullopt, "The AI returned an empty result.", std::nullopt, std::nullopt},
      {"not JSON", Reply::text(200, "<html>"), std::nullopt, "parse error at line 1, column 1…", std::nullopt,
       std::nullopt},
      {"401 whatever the body", Reply::json(401, R"({"error":"Token expired"})"), std::nullopt,
       "Not authenticated. Please login.", std::nullopt, std::nullopt},
      {"422 message kept untrimmed", Reply::json(422, R"({"error":" x "})"), std::nullopt, " x ", std::nullopt,
       std::nullopt},
      {"500 blank message", Reply::json(500, R"({"error":"   "})"), std::nullopt,
       "Request failed (500). Please try again.", std::nullopt, std::nullopt},
      {"500 HTML", Reply::text(500, "<html>err</html>", "text/html"), std::nullopt,
       "Request failed (500). Please try again.", std::nullopt, std::nullopt},
      {"503 empty", Reply::empty(503), std::nullopt, "Request failed (503). Please try again.", std::nullopt,
       std::nullopt},
      {"error not a string", Reply::json(400, R"({"error":{"message":"x"}})"), std::nullopt,
       "Request failed (400). Please try again.", std::nullopt, std::nullopt},
      // No reply at all: the network's words, so the user reads the connection message.
      {"stall", Reply::hang(), std::nullopt, "Network error: Timeout was reached…", std::nullopt, std::nullopt},
      {"refused mid-way", Reply::close_no_reply(), std::nullopt, "Network error: Server returned nothing…",
       std::nullopt, std::nullopt},
      {"cut mid-body: a network failure, not unreadable JSON",
       [] {
         Reply r = Reply::json(200, R"({"result":"Fixed.","creditsRemaining":12})");
         r.truncate_at = 12;
         return r;
       }(),
       std::nullopt, "Network error: Transferred a partial file…", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    f.peer.reset();
    f.peer.script("POST", "/api/process", c.reply);
    AiRequest request = f.request();
    if (hangs(c.reply)) request.http = stalls;
    AiResponse r = run_ai_action_request(request);
    EXPECT_EQ(r.result, c.result) << c.name;
    if (c.error && c.error->ends_with("…")) {
      ASSERT_TRUE(r.error) << c.name;
      EXPECT_TRUE(r.error->starts_with(c.error->substr(0, c.error->size() - 3))) << c.name << ": " << *r.error;
    } else {
      EXPECT_EQ(r.error, c.error) << c.name;
    }
    EXPECT_EQ(r.credits_remaining, c.credits) << c.name;
    EXPECT_EQ(r.targets_existing_text, c.targets) << c.name;
    EXPECT_EQ(f.peer.count(), 1u) << c.name;
  }
  f.peer.release_hangs();
}

// The own service where nothing listens, and one that closes at once: the
// failure classifies as the network, never as "Something went wrong".
TEST(RunAiActionRequest, AServiceThatGivesNoReplyIsANetworkFailure) {
  CloudFixture f;
  f.peer.always("POST", "/api/process", Reply::close_no_reply());
  AiRequest closes = f.request();
  AiRequest nobody = f.request();
  nobody.http = client_for("http://127.0.0.1:1");
  for (const AiRequest& r : {closes, nobody}) {
    const AiResponse answer = run_ai_action_request(r);
    ASSERT_TRUE(answer.error);
    EXPECT_TRUE(answer.error->starts_with("Network error: ")) << *answer.error;
    EXPECT_EQ(actions::classify_service_error(*answer.error).kind(), actions::ActionErrorKind::kNetwork)
        << *answer.error;
  }
}

TEST(RunAiActionRequest, TextLengthLimitOnTheServiceRouteOnly) {
  CloudFixture f;
  f.peer.always("POST", "/api/process", Reply::json(200, R"({"result":"ok"})"));
  f.peer.always("POST", "/v1/chat/completions", Reply::json(200, R"({"choices":[{"message":{"content":"ok"}}]})"));

  EXPECT_EQ(run_ai_action_request(f.request(std::string(100000, 'a'))).result, "ok");
  EXPECT_EQ(run_ai_action_request(f.request(std::string(100001, 'a'))).error,
            "Text too long (100001 chars). Maximum is 100000 chars.");
  std::string wide;
  for (int i = 0; i < 40000; ++i) wide += "€";
  EXPECT_EQ(run_ai_action_request(f.request(wide)).error, "Text too long (120000 chars). Maximum is 100000 chars.");
  EXPECT_EQ(f.peer.requests_to("POST", "/api/process").size(), 1u);

  AiRequest own = f.request(std::string(100001, 'a'));
  own.byok_enabled = true;
  own.byok_api_key = "sk";
  own.byok_model = "gpt-4.1-nano";
  EXPECT_EQ(run_ai_action_request(own).result, "ok");
  EXPECT_EQ(f.peer.requests_to("POST", "/v1/chat/completions").size(), 1u);

  const std::string log = f.data.log();
  EXPECT_NE(log.find("[ai] -> tarnwick model=managed mode=fix in=100001ch"), std::string::npos);
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(\[ai\] <- tarnwick \d+ms declined out=0ch)")));
  EXPECT_NE(log.find("[ai] -> tarnwick model=managed mode=fix in=40000ch"), std::string::npos);
}

TEST(RunAiActionRequest, RouteChoice) {
  CloudFixture f;
  f.peer.always("POST", "/api/process", Reply::json(200, R"({"result":"service"})"));
  f.peer.always("POST", "/custom/chat/completions",
                Reply::json(200, R"({"choices":[{"message":{"content":"custom"}}]})"));
  f.peer.always("POST", "/v1/chat/completions", Reply::json(200, R"({"choices":[{"message":{"content":"openai"}}]})"));
  struct Case {
    std::string name;
    bool enabled;
    Provider provider;
    std::optional<std::string> base;
    std::string key;
    std::optional<std::string> result;
    std::optional<std::string> error;
  };
  const std::string custom = f.peer.origin() + "/custom";
  const Case cases[] = {
      {"switched off", false, Provider::kOpenAi, std::nullopt, "sk", "service", std::nullopt},
      {"custom with a blank base", true, Provider::kCustom, std::string("   "), "sk", "service", std::nullopt},
      {"openai without key", true, Provider::kOpenAi, std::nullopt, "", "service", std::nullopt},
      {"custom base without key", true, Provider::kCustom, custom, "", std::nullopt,
       "No API key configured. Add your key in Settings → AI Provider."},
      {"custom with key", true, Provider::kCustom, custom, "sk", "custom", std::nullopt},
      {"openai with key", true, Provider::kOpenAi, std::nullopt, "sk", "openai", std::nullopt},
  };
  for (const auto& c : cases) {
    AiRequest r = f.request();
    r.byok_enabled = c.enabled;
    r.byok_provider = c.provider;
    r.byok_base_url = c.base;
    r.byok_api_key = c.key;
    r.byok_model = "Model-A";
    AiResponse out = run_ai_action_request(r);
    EXPECT_EQ(out.result, c.result) << c.name;
    EXPECT_EQ(out.error, c.error) << c.name;
    EXPECT_FALSE(out.credits_remaining) << c.name;
  }
  const std::string log = f.data.log();
  EXPECT_NE(log.find("[ai] -> custom model=Model-A mode=fix in=5ch"), std::string::npos);
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(\[ai\] <- custom \d+ms declined out=0ch)")));
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(\[ai\] <- openai \d+ms ok out=6ch)")));
  EXPECT_EQ(log.find("hello"), std::string::npos) << "no user text in the log";
  EXPECT_EQ(log.find("tok-123"), std::string::npos) << "no token in the log";
}

TEST(RunAiActionRequest, BlankAnswersBecomeTheEmptyResultErrorAfterTheLog) {
  CloudFixture f;
  f.peer.script("POST", "/api/process", Reply::json(200, R"({"result":"  \n","creditsRemaining":4})"));
  f.peer.script("POST", "/v1/chat/completions", Reply::json(200, R"({"choices":[{"message":{"content":" "}}]})"));
  AiResponse a = run_ai_action_request(f.request());
  EXPECT_EQ(a.error, "The AI returned an empty result.");
  EXPECT_FALSE(a.credits_remaining);
  AiRequest own = f.request();
  own.byok_enabled = true;
  own.byok_api_key = "sk";
  AiResponse b = run_ai_action_request(own);
  EXPECT_EQ(b.error, "The AI returned an empty result.");
  const std::string log = f.data.log();
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(\[ai\] <- tarnwick \d+ms ok out=3ch)")));
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(\[ai\] <- openai \d+ms ok out=0ch)")))
      << "the provider answer was trimmed to nothing";
  std::size_t hits = 0;
  for (auto pos = log.find("[action] empty-result failed: the model returned nothing usable"); pos != std::string::npos;
       pos = log.find("[action] empty-result failed", pos + 1)) {
    ++hits;
  }
  EXPECT_EQ(hits, 2u);
}

TEST(RunAiActionRequest, CreditBalanceReading) {
  EXPECT_EQ(read_credit_balance(Json(12)), 12);
  EXPECT_EQ(read_credit_balance(Json(-1)), -1);
  EXPECT_EQ(read_credit_balance(Json(4294967295LL)), -1);
  EXPECT_EQ(read_credit_balance(Json(2147483648LL)), INT32_MIN);
  EXPECT_EQ(read_credit_balance(Json(2.0)), std::nullopt);
  EXPECT_EQ(read_credit_balance(Json("3")), std::nullopt);
  EXPECT_EQ(read_credit_balance(Json(nullptr)), std::nullopt);
}

}  // namespace
}  // namespace twk::ai
