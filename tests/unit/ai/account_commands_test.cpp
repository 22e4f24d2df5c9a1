#include "ai/account_commands.h"

#include <gtest/gtest.h>

#include "unit/ai/account_fixture.h"

namespace twk::ai {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using CommandReply = core::commands::Reply;

struct CommandsFixture : AccountFixture {
  core::commands::CommandTable table;
  CommandsFixture() { register_account_commands(table, deps); }
  CommandReply call(const std::string& name, Json args = Json::object()) {
    return table.find(name)->invoke(core::commands::Payload(std::move(args)));
  }
  std::optional<std::string> cached_modes() {
    return state.with([](core::AppState& s) -> std::optional<std::string> {
      if (!s.modes_cache) return std::nullopt;
      return s.modes_cache->first;
    });
  }
  std::optional<std::string> cached_shortcuts() {
    return state.with([](core::AppState& s) -> std::optional<std::string> {
      if (!s.shortcuts_cache) return std::nullopt;
      return s.shortcuts_cache->first;
    });
  }
  std::size_t gets(const char* path) { return peer.requests_to("GET", path).size(); }
};

TEST(AccountCommands, AllAreRegisteredAsAsyncWithTheirKeys) {
  CommandsFixture f;
  for (const char* name :
       {"fetch_shortcuts", "save_shortcuts", "fetch_modes", "create_mode", "update_mode", "delete_mode"}) {
    const auto* c = f.table.find(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->kind, core::commands::CommandKind::kAsync) << name;
  }
}

TEST(AccountCommands, CacheFreshnessCountsWholeSecondsBelow300) {
  const platform::Instant t0{};
  struct Case {
    std::chrono::milliseconds age;
    bool fresh;
  };
  for (const Case& c : {Case{0ms, true}, Case{299999ms, true}, Case{300000ms, false}, Case{900000ms, false}}) {
    const std::optional<std::pair<std::string, platform::Instant>> entry = std::make_pair(std::string("[1]"), t0);
    EXPECT_EQ(cache_fresh(entry, t0 + c.age), c.fresh) << c.age.count();
  }
  EXPECT_FALSE(cache_fresh(std::nullopt, t0));
}

TEST(AccountCommands, ShortcutsAreCachedFor300SecondsOnTheMonotonicClock) {
  CommandsFixture f;
  f.sign_in("tok");
  f.peer.script("GET", "/api/shortcuts", Reply::json(200, R"({"shortcuts":[{"id":"a"}]})"));
  f.peer.script("GET", "/api/shortcuts", Reply::json(200, R"({"shortcuts":[{"id":"b"}]})"));
  EXPECT_EQ(*f.call("fetch_shortcuts"), R"([{"id":"a"}])");
  f.clock.advance(299s);
  EXPECT_EQ(*f.call("fetch_shortcuts"), R"([{"id":"a"}])");
  EXPECT_EQ(f.gets("/api/shortcuts"), 1u);
  f.clock.advance(1s);
  EXPECT_EQ(*f.call("fetch_shortcuts"), R"([{"id":"b"}])");
  EXPECT_EQ(f.gets("/api/shortcuts"), 2u);
}

// The page stores what the command answers as the user's shortcuts: a read
// that failed must not answer an empty list.
TEST(AccountCommands, AFailedShortcutsReadIsAnErrorAndTheNextReadAsksAgain) {
  CommandsFixture f;
  f.sign_in("tok");
  f.peer.script("GET", "/api/shortcuts", Reply::json(503, "{}"));
  f.peer.script("GET", "/api/shortcuts", Reply::json(200, R"({"shortcuts":[{"id":"a"}]})"));
  const auto failed = f.call("fetch_shortcuts");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Couldn't load shortcuts (503).");
  EXPECT_EQ(*f.call("fetch_shortcuts"), R"([{"id":"a"}])");
  EXPECT_EQ(f.gets("/api/shortcuts"), 2u);
}

TEST(AccountCommands, ModesRefreshAlwaysAsksAndAnEmptyAnswerKeepsTheOlderEntry) {
  CommandsFixture f;
  f.sign_in("tok");
  f.peer.script("GET", "/api/modes", Reply::json(200, R"({"modes":[{"id":"m1"}]})"));
  f.peer.script("GET", "/api/modes", Reply::json(500, "{}"));
  f.peer.script("GET", "/api/modes", Reply::json(200, R"({"modes":[{"id":"m2"}]})"));
  EXPECT_EQ(*f.call("fetch_modes", Json{{"refresh", nullptr}}), R"([{"id":"m1"}])");
  EXPECT_EQ(*f.call("fetch_modes"), R"([{"id":"m1"}])") << "missing counts as false";
  EXPECT_EQ(*f.call("fetch_modes", Json{{"refresh", false}}), R"([{"id":"m1"}])");
  EXPECT_EQ(f.gets("/api/modes"), 1u);
  EXPECT_EQ(*f.call("fetch_modes", Json{{"refresh", true}}), "[]") << "a failed read";
  EXPECT_EQ(f.cached_modes(), R"([{"id":"m1"}])") << "\"[]\" is never stored";
  EXPECT_EQ(*f.call("fetch_modes"), R"([{"id":"m1"}])");
  EXPECT_EQ(*f.call("fetch_modes", Json{{"refresh", true}}), R"([{"id":"m2"}])");
  EXPECT_EQ(f.cached_modes(), R"([{"id":"m2"}])");
  EXPECT_EQ(f.gets("/api/modes"), 3u);
  auto bad = f.call("fetch_modes", Json{{"refresh", "yes"}});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("invalid args `refresh` for command `fetch_modes`"), std::string::npos);
}

TEST(AccountCommands, SignedOut) {
  CommandsFixture f;
  f.peer.always("GET", "/api/modes", Reply::json(200, R"({"modes":[{"id":"pub"}]})"));
  EXPECT_EQ(*f.call("fetch_shortcuts"), "[]");
  EXPECT_EQ(f.gets("/api/shortcuts"), 0u);
  EXPECT_EQ(*f.call("fetch_modes"), R"([{"id":"pub"}])");
  EXPECT_EQ(f.peer.requests_to("GET", "/api/modes").at(0).header_count("x-desktop-token"), 0u);
  EXPECT_EQ(*f.call("save_shortcuts", Json{{"shortcuts", Json::array()}}), false);
  for (const auto& [name, args] :
       std::vector<std::pair<std::string, Json>>{{"create_mode", {{"label", "l"}, {"prompt", "p"}}},
                                                 {"update_mode", {{"id", "i"}, {"label", "l"}, {"prompt", "p"}}},
                                                 {"delete_mode", {{"id", "i"}}}}) {
    auto r = f.call(name, args);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "Please sign in to Tarnwick first.");
  }
  EXPECT_EQ(f.cached_modes(), R"([{"id":"pub"}])") << "refused writes leave the cache alone";
  EXPECT_EQ(f.peer.count(), 1u);
}

TEST(AccountCommands, WritesEmptyTheModesCacheWhateverTheirOutcome) {
  struct Case {
    const char* name;
    Json args;
    const char* method;
    Reply reply;
    CommandReply want;
  };
  const Case cases[] = {
      {"create_mode",
       {{"label", "l"}, {"prompt", "p"}},
       "POST",
       Reply::json(201, R"({"id":"n"})"),
       OrderedJson(R"({"id":"n"})")},
      {"create_mode",
       {{"label", "l"}, {"prompt", "p"}},
       "POST",
       Reply::json(422, R"({"error":"Too long"})"),
       fail("Too long")},
      {"update_mode",
       {{"id", "i"}, {"label", "l"}, {"prompt", "p"}},
       "PATCH",
       Reply::text(500, "<h1>", "text/html"),
       fail("Couldn't save changes (500).")},
      {"delete_mode", {{"id", "i"}}, "DELETE", Reply::empty(204), OrderedJson(nullptr)},
      {"delete_mode", {{"id", "i"}}, "DELETE", Reply::json(404, "{}"), fail("Couldn't delete action (404).")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.reply.status));
    CommandsFixture f;
    f.sign_in("tok");
    f.state.with([&](core::AppState& s) { s.modes_cache = std::make_pair(std::string("[1]"), f.clock.now()); });
    f.peer.script(c.method, "/api/modes", c.reply);
    EXPECT_EQ(outcome(f.call(c.name, c.args)), outcome(c.want));
    EXPECT_FALSE(f.cached_modes());
  }
}

TEST(AccountCommands, OnlyASuccessfulShortcutSaveEmptiesItsCache) {
  CommandsFixture f;
  f.sign_in("tok");
  auto fill = [&] {
    f.state.with([&](core::AppState& s) { s.shortcuts_cache = std::make_pair(std::string("[9]"), f.clock.now()); });
  };
  fill();
  f.peer.script("POST", "/api/shortcuts", Reply::json(500, "{}"));
  EXPECT_EQ(*f.call("save_shortcuts", Json{{"shortcuts", Json::array({1})}}), false);
  EXPECT_EQ(f.cached_shortcuts(), "[9]");
  f.peer.script("POST", "/api/shortcuts", Reply::empty(204));
  EXPECT_EQ(*f.call("save_shortcuts", Json{{"shortcuts", Json::array({1})}}), true);
  EXPECT_FALSE(f.cached_shortcuts());
  EXPECT_EQ(f.peer.requests().back().body, R"({"shortcuts":[1]})");
}

}  // namespace
}  // namespace twk::ai
