#include "ai/credits.h"

#include <gtest/gtest.h>

#include "unit/ai/account_fixture.h"

namespace twk::ai {
namespace {

using namespace testing;
using namespace std::chrono_literals;

TEST(Credits, EachReplyGivesItsEventAndBalance) {
  struct Case {
    const char* what;
    Reply reply;
    const char* event;    // nullptr: nothing
    const char* payload;  // compact
    std::int32_t stored;  // the balance afterwards (7 before)
  };
  const Case cases[] = {
      {"credits only", Reply::json(200, R"({"credits":120})"), "credits-update",
       R"({"credits":120,"credits_total":null,"email":null,"name":null})", 120},
      {"creditsRemaining only", Reply::json(200, R"({"creditsRemaining":40})"), "credits-update",
       R"({"credits":40,"credits_total":null,"email":null,"name":null})", 40},
      {"both: credits wins", Reply::json(200, R"({"creditsRemaining":40,"credits":3})"), "credits-update",
       R"({"credits":3,"credits_total":null,"email":null,"name":null})", 3},
      {"fractional credits", Reply::json(200, R"({"credits":2.5})"), nullptr, nullptr, 7},
      {"fractional credits, usable fallback", Reply::json(200, R"({"credits":2.5,"creditsRemaining":9})"),
       "credits-update", R"({"credits":9,"credits_total":null,"email":null,"name":null})", 9},
      {"credits as text", Reply::json(200, R"({"credits":"12"})"), nullptr, nullptr, 7},
      {"negative", Reply::json(200, R"({"credits":-5})"), "credits-update",
       R"({"credits":-5,"credits_total":null,"email":null,"name":null})", -5},
      {"beyond 32 bits", Reply::json(200, R"({"credits":4294967301,"credits_total":2147483648})"), "credits-update",
       R"({"credits":5,"credits_total":-2147483648,"email":null,"name":null})", 5},
      {"all members", Reply::json(200, R"({"credits":1,"credits_total":500,"email":"a@b.c","name":"Ann"})"),
       "credits-update", R"({"credits":1,"credits_total":500,"email":"a@b.c","name":"Ann"})", 1},
      {"members of the wrong type", Reply::json(200, R"({"credits":1,"credits_total":"500","email":5,"name":null})"),
       "credits-update", R"({"credits":1,"credits_total":null,"email":null,"name":null})", 1},
      {"not JSON", Reply::text(200, "<html>"), nullptr, nullptr, 7},
      {"an array", Reply::json(200, "[1]"), nullptr, nullptr, 7},
      {"401", Reply::json(401, R"({"credits":1})"), "auth-expired", "null", 7},
      {"503", Reply::text(503, ""), "credits-error", R"({"offline":false,"reason":"Server returned 503"})", 7},
      {"404", Reply::json(404, "{}"), "credits-error", R"({"offline":false,"reason":"Server returned 404"})", 7},
      {"599", Reply::json(599, "{}"), "credits-error", R"({"offline":false,"reason":"Server returned 599"})", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AccountFixture f;
    f.state.with([](core::AppState& s) { s.credits_remaining = 7; });
    f.peer.script("GET", "/api/credits", c.reply);
    refresh_credits(f.deps, *f.http, "tok");
    const auto all = f.events.emitted();
    if (c.event == nullptr) {
      EXPECT_TRUE(all.empty());
    } else {
      ASSERT_EQ(all.size(), 1u);
      EXPECT_EQ(all[0].event, c.event);
      EXPECT_EQ(dump_compact(all[0].payload), c.payload);
    }
    EXPECT_EQ(static_cast<std::int32_t>(f.state.with([](core::AppState& s) { return s.credits_remaining; })), c.stored);
    EXPECT_EQ(f.peer.requests().at(0).header("x-desktop-token"), "tok");
  }
}

TEST(Credits, NoAnswerIsAnOfflineErrorWithTheClassifiedSentence) {
  AccountFixture f;
  f.peer.script("GET", "/api/credits", Reply::hang());
  refresh_credits(f.deps, *client_for(f.peer.origin(), hang_limits()), "tok");
  const auto errors = f.events.named("credits-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload["offline"], true);
  const std::string reason = errors[0].payload["reason"];
  EXPECT_EQ(reason.rfind("Timed out reaching 127.0.0.1", 0), 0u) << reason;
}

TEST(Credits, TheCommandStartsARefreshOnlyWhenSignedIn) {
  AccountFixture f;
  core::commands::CommandTable table;
  register_credits_command(table, f.deps);
  f.peer.always("GET", "/api/credits", Reply::json(200, R"({"credits":12})"));
  auto reply = table.find("fetch_credits")->invoke(core::commands::Payload(Json::object()));
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, OrderedJson(nullptr));
  f.clock.advance(1s);
  EXPECT_TRUE(f.threads.wait_all_ended());
  EXPECT_EQ(f.peer.count(), 0u);
  EXPECT_TRUE(f.events.emitted().empty());

  f.sign_in("tok");
  reply = table.find("fetch_credits")->invoke(core::commands::Payload(Json::object()));
  EXPECT_EQ(*reply, OrderedJson(nullptr));
  ASSERT_TRUE(f.run_until([&] { return f.count("credits-update") == 1; }, 10s));
  EXPECT_EQ(f.state.with([](core::AppState& s) { return s.credits_remaining; }), 12u);
}

}  // namespace
}  // namespace twk::ai
