#include "ai/account_requests.h"

#include <gtest/gtest.h>

#include "unit/ai/account_fixture.h"

namespace twk::ai {
namespace {

using namespace testing;

struct AccountPeer : PeerFixture {
  core::RecordingEventSink events;
  AccountCall signed_in{http, "tok-1"};
  std::size_t expired() const { return events.named("auth-expired").size(); }
};

// A reader that takes only objects with a string `id`.
std::optional<std::vector<core::Workflow>> read_ids(const Json& v) {
  std::vector<core::Workflow> out;
  for (const auto& e : v) {
    if (!e.is_object() || !e.contains("id") || !e["id"].is_string()) return std::nullopt;
    core::Workflow w;
    w.id = e["id"].get<std::string>();
    out.push_back(std::move(w));
  }
  return out;
}

// The modes read answers "[]" for every failure (the page keeps its cached
// modes unless a list with entries comes); the shortcuts read fails instead,
// because the page stores whatever list it gets as the user's shortcuts.
TEST(AccountRequests, ListReadsAnswerTheArrayCompactAndSortedModesEmptyAndShortcutsAnErrorOnFailure) {
  struct Case {
    const char* what;
    Reply reply;  // answers both reads
    std::string want;
    const char* shortcuts_error;  // nullptr: the shortcuts read answers `want` too
    bool expired;
  };
  const std::string big(10u << 20, 'a');  // a 10 MB answer is read whole
  constexpr const char* kNoList = "Couldn't load shortcuts: the service's answer holds no list.";
  const Case cases[] = {
      {"array, keys out of order",
       Reply::json(200, R"({"modes":[{"prompt":"p","label":"L"}],"shortcuts":[{"prompt":"p","label":"L"}]})"),
       R"([{"label":"L","prompt":"p"}])", nullptr, false},
      {"empty arrays", Reply::json(200, R"({"modes":[],"shortcuts":[]})"), "[]", nullptr, false},
      {"members objects", Reply::json(200, R"({"modes":{},"shortcuts":{}})"), "[]", kNoList, false},
      {"members strings", Reply::json(200, R"({"modes":"x","shortcuts":"x"})"), "[]", kNoList, false},
      {"members null", Reply::json(200, R"({"modes":null,"shortcuts":null})"), "[]", kNoList, false},
      {"members missing", Reply::json(200, R"({"other":[1]})"), "[]", kNoList, false},
      {"not JSON", Reply::text(200, "<html>oops</html>"), "[]", kNoList, false},
      {"top level an array", Reply::json(200, "[1,2]"), "[]", kNoList, false},
      {"401", Reply::json(401, R"({"modes":[1],"shortcuts":[1]})"), "[]", "Please sign in to Tarnwick first.", true},
      {"404", Reply::json(404, "{}"), "[]", "Couldn't load shortcuts (404", false},
      {"500 with the service's error", Reply::json(500, R"({"error":"Database down"})"), "[]", "Database down", false},
      {"500 HTML", Reply::text(500, "<h1>down</h1>", "text/html"), "[]", "Couldn't load shortcuts (500", false},
      {"closed without a reply", Reply::close_no_reply(), "[]", "Network error: ", false},
      {"10 MB", Reply::json(200, R"({"modes":[")" + big + R"("],"shortcuts":[")" + big + R"("]})"), "[\"" + big + "\"]",
       nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AccountPeer f;
    f.peer.script("GET", "/api/modes", c.reply);
    f.peer.script("GET", "/api/shortcuts", c.reply);
    const AccountCall call{client_for(f.peer.origin()), "tok-1"};
    EXPECT_EQ(fetch_custom_modes(call, f.events), c.want);
    const auto shortcuts = fetch_shortcuts_remote(call, f.events);
    if (c.shortcuts_error == nullptr) {
      ASSERT_TRUE(shortcuts) << shortcuts.error();
      EXPECT_EQ(*shortcuts, c.want);
    } else {
      ASSERT_FALSE(shortcuts);
      EXPECT_EQ(shortcuts.error().rfind(c.shortcuts_error, 0), 0u) << shortcuts.error();
    }
    EXPECT_EQ(f.expired(), c.expired ? 2u : 0u);
  }
}

TEST(AccountRequests, ModesListGoesWithoutTheTokenWhenSignedOutShortcutsAlwaysWithIt) {
  AccountPeer f;
  f.peer.always("GET", "/api/modes", Reply::json(401, "{}"));
  f.peer.always("GET", "/api/shortcuts", Reply::json(200, R"({"shortcuts":[{"b":1,"a":[true,null]}]})"));
  const AccountCall signed_out{f.http, ""};
  EXPECT_EQ(fetch_custom_modes(signed_out, f.events), "[]");
  EXPECT_EQ(f.expired(), 1u);
  EXPECT_EQ(*fetch_shortcuts_remote(signed_out, f.events), R"([{"a":[true,null],"b":1}])");
  auto modes = f.peer.requests_to("GET", "/api/modes");
  auto shortcuts = f.peer.requests_to("GET", "/api/shortcuts");
  ASSERT_EQ(modes.size(), 1u);
  ASSERT_EQ(shortcuts.size(), 1u);
  EXPECT_EQ(modes[0].header_count("x-desktop-token"), 0u);
  EXPECT_EQ(shortcuts[0].header("x-desktop-token"), "");
  fetch_custom_modes(f.signed_in, f.events);
  EXPECT_EQ(f.peer.requests_to("GET", "/api/modes").back().header("x-desktop-token"), "tok-1");
}

TEST(AccountRequests, WritesAnswerTheBodyOrTheServicesMessageOrTheirOwn) {
  struct Case {
    const char* what;
    Reply reply;
    Result<std::string> create;
    Result<std::string> update;
  };
  const Case cases[] = {
      {"201 with a body", Reply::json(201, R"({"id":"m1"})"), std::string(R"({"id":"m1"})"),
       std::string(R"({"id":"m1"})")},
      {"200 empty", Reply::empty(200), std::string(), std::string()},
      {"422 with an error", Reply::json(422, R"({"error":"Label taken"})"), fail("Label taken"), fail("Label taken")},
      {"400 with an empty error", Reply::json(400, R"({"error":""})"), fail(""), fail("")},
      {"401 is like any failure", Reply::json(401, R"({"error":"Sign in again"})"), fail("Sign in again"),
       fail("Sign in again")},
      {"500 HTML", Reply::text(500, "<h1>oops</h1>", "text/html"), fail("Couldn't create action (500)."),
       fail("Couldn't save changes (500).")},
      {"error not a string", Reply::json(500, R"({"error":{"m":1}})"), fail("Couldn't create action (500)."),
       fail("Couldn't save changes (500).")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AccountPeer f;
    f.peer.script("POST", "/api/modes", c.reply);
    f.peer.script("PATCH", "/api/modes", c.reply);
    EXPECT_EQ(outcome(post_custom_mode(f.signed_in, "Tone", "Be \"kind\"")), outcome(c.create));
    EXPECT_EQ(outcome(update_custom_mode(f.signed_in, "m1", "Tone", "p")), outcome(c.update));
    EXPECT_EQ(f.expired(), 0u) << "only the reads announce a refused sign-in";
    const auto all = f.peer.requests();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].body, R"({"label":"Tone","prompt":"Be \"kind\""})");
    EXPECT_EQ(all[1].body, R"({"id":"m1","label":"Tone","prompt":"p"})");
    for (const auto& r : all) {
      EXPECT_EQ(r.header("Content-Type"), "application/json");
      EXPECT_EQ(r.header("x-desktop-token"), "tok-1");
    }
  }
}

TEST(AccountRequests, WritesWithoutAnAnswerAreNetworkErrors) {
  PeerFixture base;
  core::RecordingEventSink events;
  const AccountCall nowhere{client_for("http://127.0.0.1:" + std::to_string(peers::closed_port())), "tok"};
  for (const auto& r : {post_custom_mode(nowhere, "a", "b"), update_custom_mode(nowhere, "i", "a", "b")}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("Network error: ", 0), 0u) << r.error();
  }
  auto st = delete_custom_mode(nowhere, "i");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().rfind("Network error: ", 0), 0u) << st.error();
  EXPECT_FALSE(save_shortcuts_remote(nowhere, Json::array()));
  EXPECT_EQ(fetch_custom_modes(nowhere, events), "[]");
  EXPECT_FALSE(fetch_workflows_remote(nowhere, events, read_ids));
}

TEST(AccountRequests, DeleteSendsTheIdAsOneEncodedValueAndReadsNoBody) {
  AccountPeer f;
  f.peer.script("DELETE", "/api/modes", Reply::empty(204));
  f.peer.script("DELETE", "/api/modes", Reply::json(404, R"({"error":"gone"})"));
  EXPECT_TRUE(delete_custom_mode(f.signed_in, "1&x=y"));
  auto st = delete_custom_mode(f.signed_in, "a b#c/é");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "Couldn't delete action (404).");
  const auto all = f.peer.requests();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].query, "id=1%26x%3Dy");
  EXPECT_EQ(all[1].query, "id=a%20b%23c%2F%C3%A9");
  EXPECT_EQ(all[0].body, "");
  EXPECT_EQ(all[0].header_count("Content-Type"), 0u);
  EXPECT_EQ(all[0].header("x-desktop-token"), "tok-1");
}

TEST(AccountRequests, ShortcutSaveIsTrueOnlyForASuccessStatus) {
  struct Case {
    Reply reply;
    bool saved;
  };
  const Case cases[] = {{Reply::empty(204), true},
                        {Reply::json(200, "not read"), true},
                        {Reply::json(401, "{}"), false},
                        {Reply::json(500, "{}"), false},
                        {Reply::close_no_reply(), false}};
  for (const Case& c : cases) {
    AccountPeer f;
    f.peer.script("POST", "/api/shortcuts", c.reply);
    const Json list = Json::parse(R"([{"id":"s1","hotkey":"Ctrl+Alt+F","mode":"fix"}])");
    EXPECT_EQ(save_shortcuts_remote(f.signed_in, list), c.saved) << c.reply.status;
    EXPECT_EQ(f.expired(), 0u);
    EXPECT_EQ(f.only_request().body, R"({"shortcuts":[{"hotkey":"Ctrl+Alt+F","id":"s1","mode":"fix"}]})");
  }
}

TEST(AccountRequests, WorkflowsAreAllOrNothing) {
  struct Case {
    const char* what;
    Reply reply;
    std::optional<std::size_t> count;  // nullopt: nothing
    bool expired;
  };
  const Case cases[] = {
      {"two good", Reply::json(200, R"({"workflows":[{"id":"a"},{"id":"b"}]})"), 2, false},
      {"one malformed", Reply::json(200, R"({"workflows":[{"id":"a"},{"id":5}]})"), std::nullopt, false},
      {"empty list", Reply::json(200, R"({"workflows":[]})"), 0, false},
      {"member missing", Reply::json(200, R"({})"), std::nullopt, false},
      {"member an object", Reply::json(200, R"({"workflows":{}})"), std::nullopt, false},
      {"not JSON", Reply::text(200, "nope"), std::nullopt, false},
      {"401", Reply::json(401, "{}"), std::nullopt, true},
      {"500", Reply::json(500, "{}"), std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AccountPeer f;
    f.peer.script("GET", "/api/workflows", c.reply);
    auto got = fetch_workflows_remote(f.signed_in, f.events, read_ids);
    ASSERT_EQ(got.has_value(), c.count.has_value());
    if (got) {
      EXPECT_EQ(got->size(), *c.count);
    }
    EXPECT_EQ(f.expired(), c.expired ? 1u : 0u);
    EXPECT_EQ(f.only_request().header("x-desktop-token"), "tok-1");
  }
}

}  // namespace
}  // namespace twk::ai
