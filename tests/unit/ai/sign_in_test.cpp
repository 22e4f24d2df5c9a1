#include "ai/sign_in.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"
#include "unit/ai/account_fixture.h"

namespace twk::ai {
namespace {

using namespace testing;
using namespace std::chrono_literals;

struct SignInFixture : AccountFixture {
  SignIn flow{deps};
  ~SignInFixture() { stop(); }

  std::string token() { return state.auth_token(); }
  std::vector<RecordedRequest> checks() { return peer.requests_to("GET", "/api/auth/device/check"); }
  void init_reply(const std::string& body) { peer.script("POST", "/api/auth/device/init", Reply::json(200, body)); }
  bool ended() { return count("auth-success") + count("login-timeout") + count("login-error") > 0; }
};

TEST(SignIn, SetAuthTokenTrimsAndRefusesWithoutReport) {
  struct Case {
    const char* what;
    std::string given;
    std::string stored;  // "old" stays when the token is refused
  };
  const Case cases[] = {
      {"spaces around", "  tok-1 \n", "tok-1"},
      {"exactly 4,096 bytes", std::string(4096, 'a'), std::string(4096, 'a')},
      {"4,097 bytes", std::string(4097, 'a'), "old"},
      {"4,096 bytes after the trim", " " + std::string(4096, 'b') + "\t", std::string(4096, 'b')},
      {"a tab inside", "to\tk", "old"},
      {"U+0085 inside", "to\u0085k", "old"},
      {"U+0085 and a tab at the ends", "\u0085tok\t", "tok"},
      {"a line break inside", "tok\r\nX-Evil: 1", "old"},
      {"DEL inside", "to\x7fk", "old"},
      {"U+009F inside", "to\u009fk", "old"},
      {"white space only signs out", " \u3000\t ", ""},
      {"empty signs out", "", ""},
      {"non-ASCII kept", "tök€", "tök€"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SignInFixture f;
    f.sign_in("old");
    f.flow.set_auth_token(c.given);
    EXPECT_EQ(f.token(), c.stored);
    const bool stored_new = c.stored != "old" && !c.stored.empty();
    EXPECT_EQ(f.session_starts.load(), stored_new ? 1 : 0);
    EXPECT_TRUE(f.events.emitted().empty()) << "no event in any case";
    EXPECT_EQ(f.flow.get_auth_token(), c.stored);
  }
}

TEST(SignIn, SigningOutClearsEveryPieceOfUserStateAndTheHistoryImages) {
  SignInFixture f;
  twk::testing::TempDir dir;
  std::vector<std::filesystem::path> files;
  core::ClipboardHistory history;
  for (int i = 0; i < 3; ++i) {
    const auto path = dir.path() / ("img" + std::to_string(i) + ".png");
    std::ofstream(path) << "png";
    files.push_back(path);
    core::ClipboardItem item;
    item.id = static_cast<std::uint64_t>(i) + 1;
    item.kind = "image";
    item.image_path = path.string();
    item.pinned = i == 0;
    history.items.push_back(item);
  }
  history.items.push_back(core::ClipboardItem{});  // a text item, no file
  history.last_text_hash = 7;
  history.last_image_hash = 9;
  const auto now = f.clock.now();
  f.state.with([&](core::AppState& s) {
    s.auth_token = "tok";
    s.credits_remaining = 40;
    s.last_action_input = "in";
    s.pending_ai_result = core::AiResultData{"a", "b", "fix"};
    s.clipboard_history = history;
    s.undo_stack.push_back(core::UndoEntry{"x", "y"});
    s.shortcuts_cache = std::make_pair(std::string("[1]"), now);
    s.modes_cache = std::make_pair(std::string("[2]"), now);
    s.app_context = core::AppContext{};
    s.pending_sign_in = "code";
    s.start_event_sent = true;
    s.byok_api_key = "sk-keep";
  });
  f.flow.set_auth_token("   ");
  f.state.with([&](core::AppState& s) {
    EXPECT_EQ(s.auth_token, "");
    EXPECT_EQ(s.credits_remaining, 0u);
    EXPECT_FALSE(s.last_action_input);
    EXPECT_FALSE(s.pending_ai_result);
    EXPECT_TRUE(s.clipboard_history.items.empty()) << "pinned items too";
    EXPECT_EQ(s.clipboard_history.last_text_hash, 0u);
    EXPECT_EQ(s.clipboard_history.last_image_hash, 0u);
    EXPECT_TRUE(s.undo_stack.empty());
    EXPECT_FALSE(s.shortcuts_cache);
    EXPECT_FALSE(s.modes_cache);
    EXPECT_FALSE(s.app_context);
    // Left alone.
    EXPECT_EQ(s.pending_sign_in, "code");
    EXPECT_TRUE(s.start_event_sent);
    EXPECT_EQ(s.byok_api_key, "sk-keep");
  });
  for (const auto& p : files) EXPECT_FALSE(std::filesystem::exists(p)) << p;
  EXPECT_TRUE(f.events.emitted().empty());
}

// The hooks are set on the deps once the flow exists (the composition sets
// them after the subsystems are built): a sign-out uses them. Only a
// sign-out tells that the app context was emptied.
TEST(SignIn, SignOutUsesTheHooksSetAfterTheFlowWasMade) {
  SignInFixture f;
  std::vector<std::uint64_t> seen;
  int emptied = 0;
  f.deps.delete_history_images = [&](const std::deque<core::ClipboardItem>& items) {
    for (const auto& i : items) seen.push_back(i.id);
  };
  f.deps.app_context_emptied = [&] {
    ++emptied;
    EXPECT_FALSE(f.state.with([](core::AppState& s) { return s.app_context.has_value(); })) << "told after";
  };
  f.state.with([](core::AppState& s) {
    s.auth_token = "tok";
    s.app_context = core::AppContext{};
    s.clipboard_history.items.resize(2);
    s.clipboard_history.items[0].id = 4;
    s.clipboard_history.items[1].id = 5;
  });
  f.flow.set_auth_token("tok-2");
  f.flow.set_auth_token("bad\ttoken");  // refused
  EXPECT_EQ(emptied, 0);
  f.flow.set_auth_token("");
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{4, 5}));
  EXPECT_EQ(emptied, 1);
  EXPECT_TRUE(f.state.with([](core::AppState& s) { return s.clipboard_history.items.empty(); }));
}

TEST(SignIn, PollIntervalAndAttempts) {
  struct Case {
    const char* member;  // JSON text; nullptr: missing
    std::int64_t interval;
    std::int64_t attempts;
  };
  const Case cases[] = {
      {nullptr, 2, 150},
      {"2", 2, 150},
      {"3", 3, 100},
      {"5", 5, 60},
      {"7", 7, 42},
      {"2.5", 2, 150},
      {"0", 2, 150},
      {"\"3\"", 2, 150},
      {"null", 2, 150},
      {"300", 300, 1},
      {"301", 301, 0},
      {"-1", -1, 0},
      {"-300", -300, 0},
      {"1", 1, 300},
      {"9223372036854775807", 9223372036854775807, 0},
      {"18446744073709551615", 2, 150},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member ? c.member : "missing");
    std::optional<Json> j;
    if (c.member != nullptr) j = Json::parse(c.member);
    const std::int64_t interval = poll_interval_of(j ? &*j : nullptr);
    EXPECT_EQ(interval, c.interval);
    EXPECT_EQ(check_attempts(interval), c.attempts);
  }
}

TEST(SignIn, DeviceSignInWithIntervalOne) {
  SignInFixture f;
  const auto earlier = f.clock.now();
  f.state.with([&](core::AppState& s) {
    s.shortcuts_cache = std::make_pair(std::string("[1]"), earlier);
    s.modes_cache = std::make_pair(std::string("[2]"), earlier);
  });
  const std::string page = "http://127.0.0.1:9/verify?user_code=AB-CD";
  f.init_reply(R"({"device_code":"a&b#c","verification_uri":")" + page + R"(","poll_interval":1})");
  f.peer.script("GET", "/api/auth/device/check", Reply::json(200, R"({"status":"pending"})"));
  f.peer.script("GET", "/api/auth/device/check", Reply::json(200, R"({"status":"authenticated"})"));
  f.peer.script("GET", "/api/auth/device/check", Reply::json(500, "<html>"));
  f.peer.script("GET", "/api/auth/device/check", Reply::json(200, R"({"status":"authenticated","token":" tok "})"));

  f.flow.open_login();
  ASSERT_TRUE(f.run_until([&] { return f.ended(); }));
  f.clock.settle();

  EXPECT_EQ(f.opener.opened(), std::vector<std::string>{page});
  const auto waiting = f.events.named("login-waiting");
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(
      dump_compact(waiting[0].payload),
      R"({"browser_opened":true,"device_code":"a&b#c","message":"Waiting for browser authentication...","verification_uri":")" +
          page + R"("})");
  const auto success = f.events.named("auth-success");
  ASSERT_EQ(success.size(), 1u);
  EXPECT_EQ(dump_compact(success[0].payload), R"({"message":"Connected!"})");
  EXPECT_EQ(f.count("login-timeout") + f.count("login-error"), 0u);

  const auto checks = f.checks();
  ASSERT_EQ(checks.size(), 4u) << "one check a second until the token arrived";
  for (const auto& c : checks) {
    EXPECT_EQ(c.query, "code=a%26b%23c");
    EXPECT_EQ(c.header_count("x-desktop-token"), 0u);
  }
  const auto init = f.peer.requests_to("POST", "/api/auth/device/init");
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0].body, "");
  EXPECT_EQ(init[0].header("Content-Length"), "0");
  EXPECT_EQ(init[0].header_count("x-desktop-token"), 0u);

  f.state.with([](core::AppState& s) {
    EXPECT_EQ(s.auth_token, " tok ") << "kept as received";
    EXPECT_FALSE(s.pending_sign_in);
    EXPECT_FALSE(s.shortcuts_cache);
    EXPECT_FALSE(s.modes_cache);
  });
  EXPECT_EQ(f.session_starts.load(), 1);
  EXPECT_FALSE(f.flow.poll_running());
}

TEST(SignIn, IntervalZeroIsTwoSecondsAndOutOfRangeTimesOutAtOnce) {
  struct Case {
    const char* interval;
    std::size_t checks;
    std::int64_t seconds;  // simulated time until the time-out
  };
  const Case cases[] = {{"0", 150, 300}, {"-1", 0, 0}, {"301", 0, 0}, {"100", 3, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval);
    SignInFixture f;
    f.init_reply(std::string(R"({"device_code":"d","verification_uri":"https://x.test/v","poll_interval":)") +
                 c.interval + "}");
    f.peer.always("GET", "/api/auth/device/check", Reply::json(200, R"({"status":"pending"})"));
    f.flow.open_login();
    ASSERT_TRUE(f.run_until([&] { return f.ended(); }));
    f.clock.settle();
    EXPECT_EQ(f.checks().size(), c.checks);
    EXPECT_EQ(f.count("login-timeout"), 1u);
    EXPECT_EQ(dump_compact(f.events.named("login-timeout")[0].payload),
              R"({"message":"Authentication timeout. Please try again."})");
    // Checked once per simulated second: the time-out came within that second.
    EXPECT_GE(f.clock.elapsed_ms(), c.seconds * 1000);
    EXPECT_LE(f.clock.elapsed_ms(), c.seconds * 1000 + 1000);
  }
}

TEST(SignIn, StartFailuresAndUnusableStartReplies) {
  struct Case {
    const char* what;
    std::optional<Reply> reply;  // nullopt: nothing listens
    std::optional<std::string> error;
    bool waiting;
    bool opened;
  };
  const std::string refused = "http://127.0.0.1:" + std::to_string(peers::closed_port());
  const Case cases[] = {
      {"nothing listens", std::nullopt, std::string(kUnreachableMessage), false, false},
      {"401", Reply::json(401, "{}"), std::string(kStartFailedMessage), false, false},
      {"500 HTML", Reply::text(500, "<h1>x</h1>", "text/html"), std::string(kStartFailedMessage), false, false},
      // An unusable start reply is a failed start, never silence: the page
      // waits for an event to give the sign-in button back.
      {"not JSON", Reply::text(200, "ok"), std::string(kStartFailedMessage), false, false},
      {"a JSON list", Reply::json(200, "[1]"), std::string(kStartFailedMessage), false, false},
      {"no verification page", Reply::json(200, R"({"device_code":"d","poll_interval":-1})"),
       std::string(kStartFailedMessage), false, false},
      {"device code a number", Reply::json(200, R"({"device_code":5,"verification_uri":"https://x.test"})"),
       std::string(kStartFailedMessage), false, false},
      {"file address", Reply::json(200, R"({"device_code":"d","verification_uri":"file:///etc/x","poll_interval":-1})"),
       std::nullopt, true, false},
      {"script address",
       Reply::json(200, R"x({"device_code":"d","verification_uri":"javascript:alert(1)","poll_interval":-1})x"),
       std::nullopt, true, false},
      {"relative address", Reply::json(200, R"({"device_code":"d","verification_uri":"/verify","poll_interval":-1})"),
       std::nullopt, true, false},
      {"web address",
       Reply::json(200, R"({"device_code":"d","verification_uri":"HTTPS://x.test/v","poll_interval":-1})"),
       std::nullopt, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SignInFixture f;
    if (c.reply) {
      f.peer.script("POST", "/api/auth/device/init", *c.reply);
    } else {
      f.state.with([&](core::AppState& s) { s.http = client_for(refused); });
    }
    f.flow.open_login();
    f.run_until([&] { return f.threads.alive() == 0; }, 5s);
    ASSERT_TRUE(f.threads.wait_all_ended(std::chrono::milliseconds(3000)));
    const auto errors = f.events.named("login-error");
    if (c.error) {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].payload["message"], *c.error);
    } else {
      EXPECT_TRUE(errors.empty());
    }
    const auto waiting = f.events.named("login-waiting");
    ASSERT_EQ(waiting.size(), c.waiting ? 1u : 0u);
    if (c.waiting) {
      EXPECT_EQ(waiting[0].payload["browser_opened"], c.opened);
    }
    EXPECT_EQ(f.opener.opened().size(), c.opened ? 1u : 0u);
    EXPECT_EQ(f.token(), "");
    EXPECT_EQ(f.count("login-timeout"), c.waiting ? 1u : 0u) << "interval -1: no check at all";
  }
}

TEST(SignIn, AnOpenerThatFailsStillLetsTheFlowGoOn) {
  SignInFixture f;
  f.opener.fail_with("no browser");
  f.init_reply(R"({"device_code":"d","verification_uri":"https://x.test/v","poll_interval":-1})");
  f.flow.open_login();
  ASSERT_TRUE(f.run_until([&] { return f.ended(); }));
  ASSERT_EQ(f.count("login-waiting"), 1u);
  EXPECT_EQ(f.events.named("login-waiting")[0].payload["browser_opened"], false);
}

TEST(SignIn, CheckRepliesThatEndThePollOrKeepItGoing) {
  struct Case {
    const char* what;
    std::string reply;
    std::optional<std::string> error;  // nullopt: polls on to the time-out
  };
  const Case cases[] = {
      {"refused with a message", R"({"status":"expired","error":"Code expired. \u00c9 <b>"})",
       std::string("Code expired. É <b>")},
      {"refused without a message", R"({"status":"expired"})", std::nullopt},
      {"status missing, error given", R"({"error":"Denied"})", std::string("Denied")},
      {"authenticated without a token", R"({"status":"authenticated"})", std::nullopt},
      {"a token with a line break", R"({"status":"authenticated","token":"tok\r\nX: y"})", std::nullopt},
      {"an empty token", R"({"status":"authenticated","token":""})", std::nullopt},
      {"a token too long", R"({"status":"authenticated","token":")" + std::string(4097, 't') + "\"}", std::nullopt},
      {"a token of the wrong type", R"({"status":"authenticated","token":42})", std::nullopt},
      {"status of the wrong type", R"({"status":1,"token":"t"})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SignInFixture f;
    f.init_reply(R"({"device_code":"d","verification_uri":"https://x.test/v","poll_interval":100})");
    f.peer.always("GET", "/api/auth/device/check", Reply::json(200, c.reply));
    f.flow.open_login();
    ASSERT_TRUE(f.run_until([&] { return f.ended(); }));
    f.clock.settle();
    EXPECT_EQ(f.token(), "");
    EXPECT_EQ(f.count("auth-success"), 0u);
    if (c.error) {
      ASSERT_EQ(f.count("login-error"), 1u);
      EXPECT_EQ(f.events.named("login-error")[0].payload["message"], *c.error);
      EXPECT_EQ(f.checks().size(), 1u);
    } else {
      EXPECT_EQ(f.count("login-timeout"), 1u);
      EXPECT_EQ(f.checks().size(), 3u);
    }
  }
}

TEST(SignIn, SigningOutDuringThePollKeepsTheUserSignedOut) {
  SignInFixture f;
  f.init_reply(R"({"device_code":"d","verification_uri":"https://x.test/v","poll_interval":1})");
  f.peer.script("GET", "/api/auth/device/check", Reply::json(200, R"({"status":"pending"})"));
  f.peer.always("GET", "/api/auth/device/check", Reply::json(200, R"({"status":"authenticated","token":"late"})"));
  f.flow.open_login();
  ASSERT_TRUE(f.run_until([&] { return f.checks().size() >= 1; }));
  f.flow.set_auth_token("");
  f.run_until([&] { return !f.flow.poll_running(); }, 10s);
  f.clock.advance(10s);
  EXPECT_FALSE(f.flow.poll_running());
  EXPECT_EQ(f.token(), "");
  EXPECT_EQ(f.count("auth-success"), 0u);
  EXPECT_EQ(f.count("login-timeout"), 0u);
  EXPECT_EQ(f.session_starts.load(), 0);
  EXPECT_LE(f.checks().size(), 2u);
}

TEST(SignIn, ASecondSignInTakesOverSoOnlyOnePollRuns) {
  SignInFixture f;
  f.init_reply(R"({"device_code":"first","verification_uri":"https://x.test/1","poll_interval":1})");
  f.init_reply(R"({"device_code":"second","verification_uri":"https://x.test/2","poll_interval":1})");
  f.peer.always("GET", "/api/auth/device/check", Reply::json(200, R"({"status":"pending"})"));
  f.flow.open_login();
  ASSERT_TRUE(f.run_until([&] { return f.count("login-waiting") == 1; }));
  f.flow.open_login();
  ASSERT_TRUE(f.run_until([&] { return f.count("login-waiting") == 2; }));
  f.run_until([] { return false; }, 5s);
  const auto before = f.checks();
  f.run_until([] { return false; }, 10s);
  const auto after = f.checks();
  std::size_t first = 0, second = 0;
  for (std::size_t i = before.size(); i < after.size(); ++i) {
    (after[i].query == "code=first" ? first : second)++;
  }
  EXPECT_EQ(first, 0u) << "the older poll ended";
  EXPECT_GE(second, 8u);
  EXPECT_EQ(f.state.with([](core::AppState& s) { return s.pending_sign_in; }), "second");
  EXPECT_EQ(f.count("login-timeout"), 0u) << "the older poll ends without a word";
}

TEST(SignIn, OpenLoginWhileSignedInOpensTheDashboard) {
  SignInFixture f;
  f.sign_in("tok");
  f.flow.open_login();
  EXPECT_EQ(f.opener.opened(), std::vector<std::string>{f.peer.origin() + "/dashboard"});
  f.clock.advance(5s);
  EXPECT_EQ(f.peer.count(), 0u);
  EXPECT_TRUE(f.events.emitted().empty());
}

// The main page posts its desktop sign-out to this origin: scheme, host and
// port, never a path of the service's base address.
TEST(SignIn, ServiceOriginIsTheBaseAddressWithoutItsPath) {
  struct Case {
    const char* base;
    const char* origin;
  };
  const Case cases[] = {
      {"https://api.example.test", "https://api.example.test"},
      {"https://api.example.test/", "https://api.example.test"},
      {"http://127.0.0.1:8123/v1/base", "http://127.0.0.1:8123"},
      {"no scheme", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    SignInFixture f;
    f.state.with([&](core::AppState& s) { s.http = client_for(c.base); });
    EXPECT_EQ(f.flow.service_origin(), c.origin);
  }
  SignInFixture without;
  without.state.with([](core::AppState& s) { s.http.reset(); });
  EXPECT_EQ(without.flow.service_origin(), "") << "no client yet";
}

}  // namespace
}  // namespace twk::ai
