#include "ai/usage_events.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/sim/fake_clock.h"
#include "unit/ai/ai_fixture.h"

namespace twk::ai {
namespace {

using namespace testing;
using namespace std::chrono_literals;

struct UsageFixture : PeerFixture {
  core::SharedState state;
  platform::ThreadSpawner threads{platform::real_clock()};
  UsageEvents usage{state, threads, "1.2.3"};

  UsageFixture() {
    peer.always("POST", "/api/events", Reply::json(200, "{}"));
    state.with([&](core::AppState& s) { s.http = http; });
  }
  ~UsageFixture() { threads.wait_all_ended(); }
  void sign_in(std::string token) {
    state.with([&](core::AppState& s) { s.auth_token = std::move(token); });
  }
  // Every posted body, sorted (the posts race each other).
  std::vector<std::string> bodies() {
    EXPECT_TRUE(threads.wait_all_ended());
    std::vector<std::string> out;
    for (const auto& r : peer.requests_to("POST", "/api/events")) out.push_back(r.body);
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(UsageEvents, BodiesAndHeadersByteForByte) {
  UsageFixture f;
  f.sign_in("tok-9");
  f.usage.send_action_used("quick_actions", "fix");
  f.usage.send_feature_used("Quick Actions");
  f.usage.send_session_start_once();
  f.usage.send_event("main_window_repaired", Json{{"scale_factor", 1.5}, {"monitors", 2}});
  EXPECT_EQ(
      f.bodies(),
      (std::vector<std::string>{
          R"({"app_version":"1.2.3","event":"action_used","os":"Windows","properties":{"mode":"fix","surface":"quick_actions"}})",
          R"({"app_version":"1.2.3","event":"app_session_start","os":"Windows"})",
          R"({"app_version":"1.2.3","event":"feature_used","os":"Windows","properties":{"feature":"Quick Actions"}})",
          R"({"app_version":"1.2.3","event":"main_window_repaired","os":"Windows","properties":{"monitors":2,"scale_factor":1.5}})",
      }));
  for (const auto& r : f.peer.requests()) {
    EXPECT_EQ(r.header("x-desktop-token"), "tok-9");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
  }
  EXPECT_TRUE(f.state.with([](core::AppState& s) { return s.start_event_sent; }));
}

TEST(UsageEvents, NothingIsSentOrKeptWhileSignedOut) {
  UsageFixture f;
  f.usage.send_action_used("launcher", "ask");
  f.usage.send_feature_used("Launcher");
  f.usage.send_session_start_once();
  EXPECT_TRUE(f.bodies().empty());
  f.sign_in("tok");
  f.usage.send_feature_used("Launcher");  // first seen while signed out: never sent
  EXPECT_TRUE(f.bodies().empty());
  EXPECT_FALSE(f.state.with([](core::AppState& s) { return s.start_event_sent; }));
}

TEST(UsageEvents, FeaturesOncePerProcessSessionStartOnce) {
  UsageFixture f;
  f.peer.always("POST", "/api/events", Reply::json(401, "{}"));  // ignored
  f.sign_in("a");
  f.usage.send_feature_used("Quick Actions");
  f.usage.send_feature_used("Quick Actions");
  f.usage.send_feature_used("Clipboard Panel");
  f.usage.send_session_start_once();
  // Each posting thread reads the token when it runs: let these finish
  // before signing out, or a late one would find no token and drop its event.
  ASSERT_TRUE(f.threads.wait_all_ended());
  f.sign_in("");
  f.usage.send_session_start_once();
  f.sign_in("b");
  f.usage.send_session_start_once();
  const auto bodies = f.bodies();
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(std::count_if(bodies.begin(), bodies.end(),
                          [](const std::string& b) { return b.find("app_session_start") != std::string::npos; }),
            1);
}

TEST(UsageEvents, SixHourlySchedulerOnTheFakeClock) {
  keep_loopback_off_proxies();
  Peer peer;
  peer.always("POST", "/api/events", Reply::json(200, "{}"));
  platform::FakeClock clock;
  clock.attach();  // time moves only when this test lets it
  core::SharedState state;
  state.with([&](core::AppState& s) {
    s.http = client_for(peer.origin(), answer_limits(), &clock);
    s.auth_token = "tok";
    s.start_event_sent = true;  // the scheduler does not look at it
  });
  platform::ThreadSpawner threads(clock);
  UsageEvents usage(state, threads, "1.2.3");
  usage.start_scheduler();
  usage.start_scheduler();

  clock.advance(kSessionEventPeriod - 1s);
  EXPECT_EQ(peer.count(), 0u);
  clock.advance(1s);
  ASSERT_TRUE(peer.wait_for_requests(1));
  clock.advance(kSessionEventPeriod);
  ASSERT_TRUE(peer.wait_for_requests(2));
  state.with([](core::AppState& s) { s.auth_token.clear(); });
  clock.advance(kSessionEventPeriod);
  clock.settle();

  const auto started = threads.started();
  EXPECT_EQ(std::count(started.begin(), started.end(), "usage-scheduler"), 1);
  EXPECT_EQ(std::count(started.begin(), started.end(), "usage-event"), 3);
  clock.detach();
  clock.shutdown();
  ASSERT_TRUE(threads.wait_all_ended());
  EXPECT_EQ(peer.count(), 2u) << "the post after sign-out was dropped";
  for (const auto& r : peer.requests()) {
    EXPECT_EQ(r.body, R"({"app_version":"1.2.3","event":"app_session_start","os":"Windows"})");
  }
}

}  // namespace
}  // namespace twk::ai
