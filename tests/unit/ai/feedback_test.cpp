#include "ai/feedback.h"

#include <gtest/gtest.h>

#include "ai/analytics_config.h"
#include "support/data_dir.h"
#include "unit/ai/account_fixture.h"

namespace twk::ai {
namespace {

using namespace testing;
using CommandReply = core::commands::Reply;

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Feedback, FeedbackBody) {
  struct Case {
    const char* what;
    FeedbackInput in;
    std::string body;
  };
  const Case cases[] = {
      {"no logs",
       {"bug", "It broke", "1.2.3", "Windows 11", std::nullopt},
       R"({"app_version":"1.2.3","message":"It broke","os":"Windows 11","type":"bug"})"},
      {"empty logs left out",
       {"idea", "m", "1", "w", std::string()},
       R"({"app_version":"1","message":"m","os":"w","type":"idea"})"},
      {"logs kept",
       {"bug", "m", "1", "w", std::string("line1\nline2")},
       R"({"app_version":"1","logs":"line1\nline2","message":"m","os":"w","type":"bug"})"},
      {"5,001 characters cut to 5,000",
       {"bug", std::string(5001, 'x'), "1", "w", std::nullopt},
       R"({"app_version":"1","message":")" + std::string(5000, 'x') + R"(","os":"w","type":"bug"})"},
      {"5,000 multi-byte characters whole",
       {"bug", repeat("é", 5000), "1", "w", std::nullopt},
       R"({"app_version":"1","message":")" + repeat("é", 5000) + R"(","os":"w","type":"bug"})"},
      {"cut by characters, never bytes",
       {"bug", repeat("€", 5001), "1", "w", std::nullopt},
       R"({"app_version":"1","message":")" + repeat("€", 5000) + R"(","os":"w","type":"bug"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(feedback_body(c.in), c.body) << c.what;
}

TEST(Feedback, ScoreBody) {
  struct Case {
    std::optional<std::string> comment;
    std::int64_t score;
    std::string body;
  };
  const Case cases[] = {
      {std::nullopt, 9, R"({"app_version":"1","comment":null,"score":9,"trigger":"t"})"},
      {std::string(""), 0, R"({"app_version":"1","comment":null,"score":0,"trigger":"t"})"},
      {std::string("   "), -3, R"({"app_version":"1","comment":null,"score":-3,"trigger":"t"})"},
      {std::string(" good "), 10, R"({"app_version":"1","comment":" good ","score":10,"trigger":"t"})"},
      {std::string("x"), 9223372036854775807,
       R"({"app_version":"1","comment":"x","score":9223372036854775807,"trigger":"t"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(score_body({c.score, c.comment, "t", "1"}), c.body) << c.body;
}

struct FeedbackFixture : AccountFixture {
  twk::testing::DataDirScope data{&clock};
  core::commands::CommandTable table;
  FeedbackFixture() { register_feedback_commands(table, deps); }
  CommandReply call(const std::string& name, Json args) {
    return table.find(name)->invoke(core::commands::Payload(std::move(args)));
  }
};

const Json kFeedbackArgs = {{"kind", "bug"}, {"message", "m"}, {"appVersion", "1"}, {"os", "w"}};
const Json kScoreArgs = {{"score", 8}, {"comment", nullptr}, {"trigger", "after_10"}, {"appVersion", "1"}};

TEST(Feedback, EachOutcomeItsReplyEventAndLogLine) {
  struct Case {
    const char* what;
    std::optional<Reply> reply;  // nullopt: nothing listens
    CommandReply want;
    std::string log;  // after "[feedback] POST /api/... "
    bool expired;
  };
  const Case cases[] = {
      {"200", Reply::json(200, "ignored"), OrderedJson(nullptr), "ok", false},
      {"204", Reply::empty(204), OrderedJson(nullptr), "ok", false},
      {"401", Reply::json(401, "{}"), fail("unauthorized"), "rejected: 401", true},
      {"503", Reply::text(503, ""), fail("server:503"), "failed: 503 Service Unavailable", false},
      {"500 HTML", Reply::text(500, "<h1>", "text/html"), fail("server:500"), "failed: 500 Internal Server Error",
       false},
      {"599", Reply::json(599, "{}"), fail("server:599"), "failed: 599 <unknown status code>", false},
      {"nothing listens", std::nullopt, fail("network"), "failed: ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* path : {"/api/feedback", "/api/nps"}) {
      FeedbackFixture f;
      f.sign_in("tok");
      if (c.reply) {
        f.peer.script("POST", path, *c.reply);
      } else {
        f.state.with([&](core::AppState& s) {
          s.http = client_for("http://127.0.0.1:" + std::to_string(peers::closed_port()));
        });
      }
      const bool feedback = std::string(path) == "/api/feedback";
      EXPECT_EQ(outcome(f.call(feedback ? "send_feedback" : "send_nps", feedback ? kFeedbackArgs : kScoreArgs)),
                outcome(c.want));
      EXPECT_EQ(f.count("auth-expired"), c.expired ? 1u : 0u);
      EXPECT_NE(f.data.log().find("[feedback] POST " + std::string(path) + " " + c.log), std::string::npos)
          << f.data.log();
      if (c.reply) {
        const auto r = f.only_request();
        EXPECT_EQ(r.header("x-desktop-token"), "tok");
        EXPECT_EQ(r.header("Content-Type"), "application/json");
      }
    }
  }
}

TEST(Feedback, SignedOutFeedbackSendsNothingTheScoreGoesWithoutToken) {
  FeedbackFixture f;
  f.peer.always("POST", "/api/nps", Reply::json(401, "{}"));
  EXPECT_EQ(outcome(f.call("send_feedback", kFeedbackArgs)), "err:unauthorized");
  EXPECT_EQ(f.peer.count(), 0u);
  EXPECT_EQ(f.count("auth-expired"), 0u);
  EXPECT_EQ(f.data.log().find("[feedback]"), std::string::npos) << "no line for a refusal at home";
  EXPECT_EQ(outcome(f.call("send_nps", kScoreArgs)), "err:unauthorized");
  const auto r = f.only_request();
  EXPECT_EQ(r.header_count("x-desktop-token"), 0u);
  EXPECT_EQ(r.body, R"({"app_version":"1","comment":null,"score":8,"trigger":"after_10"})");
  EXPECT_EQ(f.count("auth-expired"), 1u);
}

TEST(Feedback, ArgumentsTheCommandLayerRefuses) {
  FeedbackFixture f;
  f.sign_in("tok");
  Json no_message = kFeedbackArgs;
  no_message.erase("message");
  EXPECT_FALSE(f.call("send_feedback", no_message));
  Json fractional = kScoreArgs;
  fractional["score"] = 8.5;
  EXPECT_FALSE(f.call("send_nps", fractional));
  EXPECT_EQ(f.peer.count(), 0u);
}

// The pages' analytics: inert in a build without a key (this one), a test
// key and the loopback batch URL in test mode.
TEST(AnalyticsConfig, NoneWithoutABuildKeyTheTestOriginWithATestKey) {
  EXPECT_FALSE(analytics_config(std::nullopt));
  auto test = analytics_config(std::string("http://127.0.0.1:4567"));
  ASSERT_TRUE(test);
  EXPECT_EQ(test->endpoint, "http://127.0.0.1:4567/batch/");
  EXPECT_EQ(test->key.size(), 4u + 43u);
  EXPECT_EQ(test->key.rfind("phc_", 0), 0u);

  core::commands::CommandTable table;
  register_analytics_config_command(table, std::nullopt);
  const core::commands::Command* command = table.find("get_analytics_config");
  ASSERT_NE(command, nullptr);
  auto reply = command->invoke(core::commands::Payload(Json::object()));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE(reply->is_null());
}

}  // namespace
}  // namespace twk::ai
