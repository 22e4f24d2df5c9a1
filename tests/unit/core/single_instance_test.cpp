// One instance per user and data folder: the hand-over message, the socket
// (first instance, hand-over, a stale socket, several launches at once,
// large argument lists), sign-in links and the running instance's answer.
#include "core/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "support/data_dir.h"

namespace twk::core {
namespace {

namespace fs = std::filesystem;

// Hand-overs received by a first instance.
struct Received {
  std::mutex m;
  std::condition_variable cv;
  std::vector<LaunchRequest> launches;
  void add(LaunchRequest r) {
    std::lock_guard g(m);
    launches.push_back(std::move(r));
    cv.notify_all();
  }
  std::vector<LaunchRequest> wait_for(std::size_t n) {
    std::unique_lock g(m);
    cv.wait_for(g, std::chrono::seconds(10), [&] { return launches.size() >= n; });
    return launches;
  }
};

TEST(LaunchMessage, RoundTripsAndRefusesBrokenBytes) {
  LaunchRequest big{{"/opt/tarnwick", std::string(1 << 20, 'x'), "", "zuvuzerero://auth?token=a"}, "/home/u"};
  const std::string bytes = encode_launch(big);
  auto back = decode_launch(bytes);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, big);
  EXPECT_TRUE(decode_launch(encode_launch({})));

  EXPECT_FALSE(decode_launch(bytes.substr(0, bytes.size() - 1)));
  EXPECT_FALSE(decode_launch(bytes + "x"));
  EXPECT_FALSE(decode_launch(""));
  std::string wrong_magic = bytes;
  wrong_magic[4] = 'X';
  EXPECT_FALSE(decode_launch(wrong_magic));
  // A count of arguments larger than the bytes that follow.
  std::string huge_count = encode_launch({{"a"}, ""});
  huge_count[8] = '\xff';
  huge_count[9] = '\xff';
  EXPECT_FALSE(decode_launch(huge_count));
}

class InstanceSocket : public ::testing::Test {
 protected:
  testing::TempDir dir;
  fs::path socket = dir.path() / "run" / "instance.sock";
};

TEST_F(InstanceSocket, TheFirstListensOwnerOnlyAndLaterLaunchesHandOver) {
  auto first = claim_single_instance(socket, {{"/bin/first"}, "/"});
  ASSERT_TRUE(first) << first.error();
  ASSERT_FALSE(first->handed_over());
  Received got;
  first->server->start([&got](LaunchRequest r) { got.add(std::move(r)); });
  struct stat st {};
  ASSERT_EQ(::stat(socket.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Two launches at once, one of them with 1 MB of arguments.
  const LaunchRequest a{{"/bin/prog", "zuvuzerero://auth?token=abc"}, "/tmp"};
  const LaunchRequest b{{"/bin/prog", std::string(1 << 20, 'y')}, "/"};
  std::optional<InstanceClaim> ca, cb;
  std::thread ta([&] {
    auto r = claim_single_instance(socket, a);
    if (r) ca = std::move(*r);
  });
  std::thread tb([&] {
    auto r = claim_single_instance(socket, b);
    if (r) cb = std::move(*r);
  });
  ta.join();
  tb.join();
  ASSERT_TRUE(ca && cb);
  EXPECT_TRUE(ca->handed_over());
  EXPECT_TRUE(cb->handed_over());
  auto launches = got.wait_for(2);
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_TRUE((launches[0] == a && launches[1] == b) || (launches[0] == b && launches[1] == a));

  // A connection that sends nothing useful does not stop the next one.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const char garbage[] = "\xff\xff\xff\x7fTWK1";
  (void)::send(fd, garbage, sizeof garbage - 1, MSG_NOSIGNAL);
  ::close(fd);
  auto again = claim_single_instance(socket, a);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->handed_over());
  EXPECT_EQ(got.wait_for(3).size(), 3u);

  // Once the first instance ends, the next launch is the first again.
  first->server.reset();
  auto next = claim_single_instance(socket, a);
  ASSERT_TRUE(next);
  EXPECT_FALSE(next->handed_over());
}

TEST_F(InstanceSocket, AStaleSocketOfACrashedInstanceIsReplaced) {
  // A socket file nobody listens on and whose lock nobody holds.
  fs::create_directories(socket.parent_path());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  ASSERT_TRUE(fs::exists(socket));

  auto claim = claim_single_instance(socket, {{"/bin/prog"}, "/"});
  ASSERT_TRUE(claim) << claim.error();
  ASSERT_FALSE(claim->handed_over());
  Received got;
  claim->server->start([&got](LaunchRequest r) { got.add(std::move(r)); });
  auto second = claim_single_instance(socket, {{"/bin/prog", "x"}, "/"});
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->handed_over());
  EXPECT_EQ(got.wait_for(1).size(), 1u);
}

TEST_F(InstanceSocket, AnInstanceThatHoldsTheLockButNeverListensIsNotWaitedForeverAndNotReplaced) {
  auto first = claim_single_instance(socket, {{"/bin/first"}, "/"});
  ASSERT_TRUE(first);
  // Its socket went away (removed by hand): nobody answers.
  fs::remove(socket);
  const auto begin = std::chrono::steady_clock::now();
  auto second = claim_single_instance(socket, {{"/bin/prog"}, "/"});
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->handed_over());
  EXPECT_EQ(second->server, nullptr) << "never a second first instance";
  ASSERT_TRUE(second->hand_over_failed.has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - begin, kHandOverWait);
}

TEST(InstanceSocketPath, RuntimeFolderOnlyWhenItIsPrivate) {
  testing::TempDir runtime;
  const fs::path data = "/somewhere/tarnwick-ai";
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string keep = saved != nullptr ? saved : "";
  ::chmod(runtime.path().c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  const fs::path in_runtime = instance_socket_path(data);
  EXPECT_EQ(in_runtime.parent_path(), runtime.path());
  EXPECT_EQ(in_runtime.filename().string().rfind("tarnwick-ai-", 0), 0u);
  EXPECT_NE(instance_socket_path("/elsewhere/tarnwick-ai"), in_runtime) << "one socket per data folder";
  EXPECT_EQ(instance_socket_path(data), in_runtime);
  ::chmod(runtime.path().c_str(), 0755);
  EXPECT_EQ(instance_socket_path(data), data / "instance.sock") << "a runtime folder open to others is not used";
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(instance_socket_path(data), data / "instance.sock");
  if (saved != nullptr) ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
}

// --- sign-in links ---

TEST(SignInLink, TokenOfTheFirstArgument) {
  struct Case {
    const char* argument;
    std::optional<std::string> token;
  } cases[] = {
      {"zuvuzerero://auth?token=abc", "abc"},
      {"ZUVUZERERO://auth?token=abc", "abc"},
      {"zuvuzerero://AUTH?token=abc", std::nullopt},
      {"zuvuzerero:///auth/done?token=t1", "t1"},
      {"zuvuzerero:///authorize?token=t2", "t2"},
      {"zuvuzerero:auth?token=t3", "t3"},
      {"zuvuzerero://auth:8080/x?token=t4#frag", "t4"},
      {"zuvuzerero://auth?token=a%20+b", "a  b"},
      {"zuvuzerero://auth?x=1&token=first&token=second", "first"},
      {"zuvuzerero://auth?token=", ""},
      {"zuvuzerero://auth?tok=1", std::nullopt},
      {"zuvuzerero://auth", std::nullopt},
      {"zuvuzerero://login?token=x", std::nullopt},
      {"https://auth?token=x", std::nullopt},
      {"/home/user/notes.txt", std::nullopt},
      {"--minimized", std::nullopt},
      {"", std::nullopt},
      {"  zuvuzerero://auth?token=sp  ", "sp"},
      {"zuvuzerero://auth?token=a%0D%0AX:%20y", "a\r\nX: y"},
  };
  for (const auto& c : cases) EXPECT_EQ(sign_in_link_token(c.argument), c.token) << c.argument;
}

TEST(SignInLink, SoundTokens) {
  struct Case {
    std::string token;
    bool sound;
  } cases[] = {
      {"abc.def-ghi", true},
      {"", false},
      {std::string(kMaxLinkTokenBytes, 't'), true},
      {std::string(kMaxLinkTokenBytes + 1, 't'), false},
      {"a\tb", false},
      {"tok\r\nX: y", false},
      {"a\x7f", false},
      {"a\xc2\x85", false},  // U+0085
      {"caf\xc3\xa9", true},
      {"bad\xff", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sound_link_token(c.token), c.sound) << c.token.size();
}

TEST(SecondInstance, AnswersEachLaunch) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string token_before;
    bool polling;
    std::string token_after;
    bool connected;
    std::optional<std::string> auth_line;
  } cases[] = {
      {"no arguments", {"/bin/t"}, "", false, "", false, std::nullopt},
      {"a file path", {"/bin/t", "/home/u/a.txt"}, "", false, "", false, std::nullopt},
      {"signed out, sound token", {"/bin/t", "zuvuzerero://auth?token=T1"}, "", false, "T1", true, std::nullopt},
      {"another account signed in",
       {"/bin/t", "zuvuzerero://auth?token=T1"},
       "old",
       false,
       "old",
       false,
       "[auth] sign-in link ignored: signed in"},
      {"signed in while this process's sign-in polls",
       {"/bin/t", "zuvuzerero://auth?token=T1"},
       "old",
       true,
       "T1",
       true,
       std::nullopt},
      {"empty token",
       {"/bin/t", "zuvuzerero://auth?token="},
       "",
       false,
       "",
       false,
       "[auth] sign-in link ignored: invalid token"},
      {"huge token",
       {"/bin/t", "zuvuzerero://auth?token=" + std::string(4097, 'h')},
       "",
       false,
       "",
       false,
       "[auth] sign-in link ignored: invalid token"},
      {"tab in the token",
       {"/bin/t", "zuvuzerero://auth?token=a%09b"},
       "",
       false,
       "",
       false,
       "[auth] sign-in link ignored: invalid token"},
      {"the link as a later argument",
       {"/bin/t", "--x", "zuvuzerero://auth?token=T1"},
       "",
       false,
       "",
       false,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::DataDirScope data;
    SharedState state;
    state.with([&](AppState& s) { s.auth_token = c.token_before; });
    RecordingEventSink events;
    int launcher = 0, sessions = 0;
    SecondInstanceDeps deps{.state = state, .events = &events};
    deps.open_launcher = [&] { ++launcher; };
    deps.sign_in_polling = [&] { return c.polling; };
    deps.send_session_start_once = [&] { ++sessions; };
    on_second_instance(deps, {c.args, "/"});

    EXPECT_EQ(launcher, 1) << "the launcher opens on every relaunch";
    EXPECT_EQ(state.auth_token(), c.token_after);
    const auto emitted = events.emitted();
    if (c.connected) {
      ASSERT_EQ(emitted.size(), 1u);
      EXPECT_EQ(emitted[0].event, "auth-success");
      EXPECT_EQ(emitted[0].payload.dump(), R"({"message":"Connected!"})");
      EXPECT_EQ(sessions, 1);
    } else {
      EXPECT_TRUE(emitted.empty());
      EXPECT_EQ(sessions, 0);
    }
    const auto lines = data.messages();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], kRelaunchLine);
    std::vector<std::string> auth;
    for (const auto& l : lines) {
      if (l.rfind("[auth]", 0) == 0) auth.push_back(l);
    }
    EXPECT_EQ(auth, c.auth_line ? std::vector<std::string>{*c.auth_line} : std::vector<std::string>{});
    EXPECT_EQ(data.log().find("T1"), std::string::npos) << "the token is never logged";
  }
}

// --- the host's link service ---

TEST(LinkService, AnnouncesTheLinksOfItsSchemeAmongALaunchsArguments) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> announced;
  } cases[] = {
      {"no arguments", {"/bin/t"}, {}},
      {"the program's own path is never a link", {"zuvuzerero://auth?token=A"}, {}},
      {"a sign-in link", {"/bin/t", "zuvuzerero://auth?token=T1"}, {"zuvuzerero://auth?token=T1"}},
      {"the scheme in capitals", {"/bin/t", "ZuvuZerero:x"}, {"ZuvuZerero:x"}},
      {"every link, in order, after other arguments",
       {"/bin/t", "--x", "zuvuzerero:a", "https://x.test/", "zuvuzerero:b"},
       {"zuvuzerero:a", "zuvuzerero:b"}},
      {"another scheme, a longer scheme, the name alone",
       {"/bin/t", "https://zuvuzerero/", "zuvuzeroro:x", "zuvuzerero2:x", "zuvuzerero"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinkService links;
    links.register_scheme(std::string(kLinkScheme));
    std::vector<std::vector<std::string>> heard;
    links.listen([&](const std::vector<std::string>& l) { heard.push_back(l); });
    EXPECT_EQ(links.hand_launch(c.args), c.announced);
    EXPECT_EQ(heard, c.announced.empty() ? std::vector<std::vector<std::string>>{}
                                         : std::vector<std::vector<std::string>>{c.announced});
  }
}

// The "links" setup step takes the service; one that is missing or was
// never registered as a host service fails it (start-up then ends, 101).
TEST(LinkService, TheSetupStepNeedsTheServiceAndItsListenerDiscardsWhatItHears) {
  EXPECT_EQ(subscribe_opened_links(nullptr).error(), "the host's link service is missing");
  LinkService unregistered;
  EXPECT_EQ(subscribe_opened_links(&unregistered).error(), "the host's link service is missing");

  testing::DataDirScope data;
  SharedState state;
  LinkService links;
  links.register_scheme(std::string(kLinkScheme));
  ASSERT_TRUE(subscribe_opened_links(&links).ok());
  // An opened sign-in link reaching the service signs nobody in.
  EXPECT_EQ(links.hand_launch({"/bin/t", "zuvuzerero://auth?token=T1"}).size(), 1u);
  EXPECT_EQ(state.auth_token(), "");
  EXPECT_TRUE(data.messages().empty()) << data.log();
}

// A second launch's arguments go to the link service first, before the
// relaunch is logged and the launcher opens; the sign-in itself stays on
// the second-launch road.
TEST(LinkService, ASecondLaunchHandsItsArgumentsToTheServiceFirst) {
  testing::DataDirScope data;
  SharedState state;
  RecordingEventSink events;
  LinkService links;
  links.register_scheme(std::string(kLinkScheme));
  ASSERT_TRUE(subscribe_opened_links(&links).ok());
  std::vector<std::string> heard;
  std::size_t lines_when_heard = 99;
  int launcher = 0;
  links.listen([&](const std::vector<std::string>& l) {
    heard = l;
    lines_when_heard = data.messages().size();
  });
  SecondInstanceDeps deps{.state = state, .events = &events};
  deps.links = &links;
  deps.open_launcher = [&] { ++launcher; };
  on_second_instance(deps, {{"/bin/t", "zuvuzerero://auth?token=T1"}, "/"});
  EXPECT_EQ(heard, std::vector<std::string>{"zuvuzerero://auth?token=T1"});
  EXPECT_EQ(lines_when_heard, 0u) << "announced before the relaunch line";
  EXPECT_EQ(launcher, 1);
  EXPECT_EQ(state.auth_token(), "T1");
  ASSERT_EQ(events.emitted().size(), 1u);
  EXPECT_EQ(events.emitted()[0].event, "auth-success");
}

}  // namespace
}  // namespace twk::core
