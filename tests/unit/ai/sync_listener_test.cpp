#include "ai/sync_listener.h"

#include <gtest/gtest.h>

#include "unit/ai/account_fixture.h"

namespace twk::ai {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Polls are answered well within `poll_limit` on a busy machine; a case
// about a hung poll gives a short one.
struct SyncFixture : AccountFixture {
  explicit SyncFixture(Millis poll_limit = Millis(10000)) : listener{deps, poll_limit} {}
  ~SyncFixture() { stop(); }
  SyncListener listener;
  std::vector<std::string> updates() {
    std::vector<std::string> out;
    for (const auto& e : events.named("sync-update")) out.push_back(dump_compact(e.payload));
    return out;
  }
  void fill_caches() {
    const auto now = clock.now();
    state.with([&](core::AppState& s) {
      s.modes_cache = std::make_pair(std::string("[1]"), now);
      s.shortcuts_cache = std::make_pair(std::string("[2]"), now);
      s.workflows_fetched_at = now;
    });
  }
  std::size_t polls() const { return peer.requests_to("GET", "/api/sync").size(); }
};

TEST(SyncListener, AChangedStampEmptiesItsCacheAndTellsThePages) {
  SyncFixture f;
  f.sign_in("tok");
  f.fill_caches();
  f.peer.script("GET", "/api/sync", Reply::json(200, R"({"modes":"m1","shortcuts":"s1"})"));
  f.peer.script("GET", "/api/sync", Reply::json(200, R"({"modes":"m2","shortcuts":"s1"})"));
  f.peer.always("GET", "/api/sync", Reply::json(200, R"({"modes":"m2","shortcuts":"s1"})"));
  f.listener.start();
  ASSERT_TRUE(f.peer.wait_for_requests(1));
  f.run_until([&] { return false; }, 29s);
  EXPECT_EQ(f.polls(), 1u);
  EXPECT_TRUE(f.updates().empty()) << "the first answer only records the stamps";
  ASSERT_TRUE(f.run_until([&] { return f.updates().size() == 1; }, 5s));
  EXPECT_EQ(f.polls(), 2u);
  EXPECT_EQ(f.updates(), std::vector<std::string>{R"({"type":"modes"})"});
  f.state.with([](core::AppState& s) {
    EXPECT_FALSE(s.modes_cache);
    EXPECT_TRUE(s.shortcuts_cache);
    EXPECT_TRUE(s.workflows_fetched_at);
  });
  EXPECT_EQ(f.peer.requests().at(0).header("x-desktop-token"), "tok");
}

TEST(SyncListener, AScriptOfAnswersGivesExactlyTheExpectedUpdates) {
  SyncFixture f(Millis(3000));  // the hung poll's wait; the answered ones take milliseconds
  f.sign_in("tok");
  const std::vector<Reply> script = {
      Reply::json(200, R"({"modes":"1","shortcuts":"a","workflows":"w","team":"t1"})"),
      Reply::json(200, R"({"modes":"1","shortcuts":"b","workflows":"w2","team":"t2"})"),  // three kinds + other
      Reply::json(200, R"({"modes":5,"shortcuts":"z"})"),                                 // not a map of strings
      Reply::json(500, R"({"modes":"z"})"),
      Reply::json(401, R"({"modes":"z"})"),  // silent, no auth-expired
      Reply::text(200, "<html>"),
      Reply::hang(),                                                                      // ends by the poll limit
      Reply::json(200, R"({"shortcuts":"b","workflows":"w2","team":"t2"})"),              // modes forgotten
      Reply::json(200, R"({"modes":"9","shortcuts":"c","workflows":"w2","team":"t2"})"),  // modes back: no event
  };
  for (const Reply& r : script) f.peer.script("GET", "/api/sync", r);
  f.peer.always("GET", "/api/sync", Reply::json(200, R"({"modes":"9","shortcuts":"c","workflows":"w2","team":"t2"})"));
  f.listener.start();
  ASSERT_TRUE(f.run_until([&] { return f.polls() >= script.size() + 1; }, 400s));
  EXPECT_EQ(f.updates(), (std::vector<std::string>{R"({"type":"shortcuts"})", R"({"type":"team"})",
                                                   R"({"type":"workflows"})", R"({"type":"shortcuts"})"}));
  EXPECT_EQ(f.count("auth-expired"), 0u);
}

TEST(SyncListener, WorkflowsChangeEmptiesTheirFetchTimeOnly) {
  SyncFixture f;
  f.sign_in("tok");
  f.peer.script("GET", "/api/sync", Reply::json(200, R"({"workflows":"1","other":"1"})"));
  f.peer.always("GET", "/api/sync", Reply::json(200, R"({"workflows":"2","other":"2"})"));
  f.listener.start();
  ASSERT_TRUE(f.peer.wait_for_requests(1));
  f.run_until([&] { return false; }, 5s);
  f.fill_caches();
  ASSERT_TRUE(f.run_until([&] { return f.updates().size() == 2; }, 40s));
  f.state.with([](core::AppState& s) {
    EXPECT_FALSE(s.workflows_fetched_at);
    EXPECT_TRUE(s.modes_cache);
    EXPECT_TRUE(s.shortcuts_cache);
  });
}

TEST(SyncListener, StartedOnceAndPollsWithin10SecondsOfSigningIn) {
  SyncFixture f;
  f.peer.always("GET", "/api/sync", Reply::json(200, "{}"));
  core::commands::CommandTable table;
  f.listener.register_commands(table);
  for (int i = 0; i < 3; ++i) {
    auto r = table.find("start_sync_listener")->invoke(core::commands::Payload(Json::object()));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, OrderedJson(nullptr));
  }
  SyncListener other(f.deps, Millis(300));
  other.start();  // the flag is in the shared state: once per process, so no thread uses `other`
  f.run_until([] { return false; }, 95s);
  EXPECT_EQ(f.polls(), 0u) << "signed out: only the token is read";
  const auto started = f.threads.started();
  EXPECT_EQ(std::count(started.begin(), started.end(), "sync-listener"), 1);
  f.sign_in("tok");
  const auto signed_in_at = f.clock.elapsed_ms();
  ASSERT_TRUE(f.run_until([&] { return f.polls() == 1; }, 15s));
  EXPECT_LE(f.clock.elapsed_ms() - signed_in_at, 10000);
}

TEST(SyncListener, AHungPollEndsByItsLimitAndTheNextComes30SecondsLater) {
  SyncFixture f(Millis(300));
  f.sign_in("tok");
  f.peer.script("GET", "/api/sync", Reply::hang());
  f.peer.always("GET", "/api/sync", Reply::json(200, "{}"));
  f.listener.start();
  ASSERT_TRUE(f.peer.wait_for_requests(1));
  // Real time passes, simulated time stands: the advance moves time only
  // once the poll gave up by its own limit and sleeps its 30 s.
  f.clock.advance(29s);
  EXPECT_EQ(f.polls(), 1u);
  f.clock.advance(1s);
  ASSERT_TRUE(f.peer.wait_for_requests(2));
}

TEST(SyncListener, StampMapsAndChanges) {
  EXPECT_EQ(read_stamps(R"({"a":"1","b":""})"), (StampMap{{"a", "1"}, {"b", ""}}));
  EXPECT_EQ(read_stamps("{}"), StampMap{});
  for (const char* bad : {R"({"a":1})", R"({"a":null})", "[]", "\"x\"", "", "{", R"({"a":{"b":"c"}})"}) {
    EXPECT_FALSE(read_stamps(bad)) << bad;
  }
  EXPECT_EQ(changed_kinds({{"a", "1"}, {"b", "1"}}, {{"a", "2"}, {"b", "1"}, {"c", "1"}}),
            std::vector<std::string>{"a"});
  EXPECT_TRUE(changed_kinds({}, {{"a", "1"}}).empty());
}

}  // namespace
}  // namespace twk::ai
