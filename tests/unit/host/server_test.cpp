// The page server and bridge over real loopback sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "host/build_config.h"
#include "host/host.h"
#include "support/data_dir.h"
#include "support/wait.h"
#include "unit/host/support/host_fixture.h"
#include "unit/host/support/raw_ws.h"

namespace twk::host {
namespace {

using testing::RawWs;

ServerLimits small_limits() {
  ServerLimits l;
  l.max_message_bytes = std::size_t{64} * 1024;
  return l;
}

class ServerTest : public ::testing::Test {
 protected:
  explicit ServerTest(ServerLimits limits = small_limits()) {
    HostSettings s;
    s.port = 0;
    s.data_dir = data_.data_dir();
    s.limits = limits;
    host_ = std::make_unique<Host>(testing::shipped_build_config(), loop_.loop(), rig_.dispatcher(), s);
    auto started = host_->start();
    EXPECT_TRUE(started) << (started ? "" : started.error());
    port_ = host_->port();
    EXPECT_TRUE(host_->build_main_window());
    origin_ = "http://127.0.0.1:" + std::to_string(port_);
  }
  ~ServerTest() override {
    host_->stop();
    loop_.stop();
  }

  std::string secret(const std::string& label) {
    const std::string url = host_->windows().page_url(label).value();
    return url.substr(url.find("#twk=") + 5);
  }
  RawWs connect(const std::string& label) {
    RawWs ws = RawWs::connect(port_, "/__twk/bridge?s=" + secret(label), origin_);
    EXPECT_EQ(ws.status(), 101) << ws.response();
    auto hello = ws.read_text();
    EXPECT_TRUE(hello && hello->find("\"label\":\"" + label + "\"") != std::string::npos);
    return ws;
  }

  testing::DataDirScope data_;
  testing::LoopThread loop_;
  testing::CommandRig rig_;
  std::unique_ptr<Host> host_;
  std::uint16_t port_ = 0;
  std::string origin_;
};

TEST_F(ServerTest, ListensOnTheLoopbackAddressOnly) {
  EXPECT_NE(port_, 0);
  EXPECT_EQ(testing::http_request(port_, "GET", "/").status, 200);
  // 127.0.0.2 reaches this machine too, but the socket is bound to 127.0.0.1.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port_);
  a.sin_addr.s_addr = htonl(0x7f000002);
  EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(fd);
  // Another instance cannot take the same port.
  Host other(testing::shipped_build_config(), loop_.loop(), rig_.dispatcher(),
             HostSettings{port_, false, false, "", {}, data_.data_dir(), {}, {}});
  auto second = other.start();
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find("could not listen on 127.0.0.1:" + std::to_string(port_)), std::string::npos);
}

TEST_F(ServerTest, ServesPagesWithTheirPolicyAndRefusesOtherHosts) {
  auto page = testing::http_request(port_, "GET", "/");
  EXPECT_EQ(page.status, 200);
  auto csp = page.header("Content-Security-Policy");
  ASSERT_TRUE(csp);
  EXPECT_NE(csp->find("connect-src ws://127.0.0.1:" + std::to_string(port_)), std::string::npos);
  EXPECT_NE(page.body.find("<title>Tarnwick AI</title>"), std::string::npos);

  auto head = testing::http_request(port_, "HEAD", "/apply-theme.js");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(head.header("Content-Type"), "text/javascript; charset=utf-8");

  EXPECT_EQ(testing::http_request(port_, "GET", "/", {}, "localhost:" + std::to_string(port_)).status, 403);
  EXPECT_EQ(testing::http_request(port_, "GET", "/apply-theme.js", {{"Origin", "http://evil.test"}}).status, 403);
  EXPECT_EQ(testing::http_request(port_, "GET", "/", {{"Sec-Fetch-Site", "cross-site"}}).status, 403);
  EXPECT_EQ(testing::http_request(port_, "DELETE", "/").status, 405);
  // Outside test mode there are no test pages: the root page answers.
  EXPECT_NE(testing::http_request(port_, "GET", "/test/bridge.html").body.find("<title>Tarnwick AI</title>"),
            std::string::npos);
  EXPECT_EQ(testing::http_request(port_, "GET", "/" + std::string(20000, 'a')).status, 400);
}

TEST_F(ServerTest, ABridgeConnectionNeedsOurOriginAndALiveSecret) {
  struct Case {
    std::string target;
    std::string origin;
    std::string host;
    int status;
  };
  const std::string live = "/__twk/bridge?s=" + secret("main");
  const std::vector<Case> cases = {
      {"/__twk/bridge", origin_, "", 403},
      {"/__twk/bridge?s=", origin_, "", 403},
      {"/__twk/bridge?s=" + std::string(64, 'a'), origin_, "", 403},
      {live, "", "", 403},
      {live, "http://evil.test", "", 403},
      {live, "http://localhost:" + std::to_string(port_), "", 403},
      {live, origin_, "localhost:" + std::to_string(port_), 403},
      {"/other?s=" + secret("main"), origin_, "", 404},
      {live, origin_, "", 101},
  };
  for (const auto& c : cases) {
    RawWs ws = RawWs::connect(port_, c.target, c.origin, c.host);
    EXPECT_EQ(ws.status(), c.status) << c.target << " " << c.origin << " " << c.host;
  }
  const std::string log = data_.log();
  EXPECT_NE(log.find("[host] refused a page connection: no window secret"), std::string::npos);
  EXPECT_NE(log.find("[host] refused a page connection: no live window has this secret"), std::string::npos);
  EXPECT_NE(log.find("[host] refused a page connection: wrong host, origin or site"), std::string::npos);
  EXPECT_EQ(log.find(secret("main")), std::string::npos) << "secrets never reach the log";
}

TEST_F(ServerTest, CommandsTravelOverTheSocket) {
  RawWs ws = connect("main");
  ws.send_text(R"({"kind":"call","id":1,"cmd":"test_sum","args":{"a":20,"b":22}})");
  EXPECT_EQ(ws.read_text(), R"({"id":1,"ok":42})");
  // A frame in pieces is one message.
  ws.send_frame(1, R"({"kind":"call","id":2,)", false);
  ws.send_frame(0, R"("cmd":"test_sum","args":{"a":1,"b":1}})", true);
  EXPECT_EQ(ws.read_text(), R"({"id":2,"ok":2})");
}

// Processor time used so far by this process's threads named `name`, in
// nanoseconds (the kernel's per-thread schedstat).
std::uint64_t thread_run_ns(const std::string& name) {
  std::uint64_t total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (!std::getline(comm, line) || line != name) continue;
    std::ifstream stat(task.path() / "schedstat");
    std::uint64_t ns = 0;
    if (stat >> ns) total += ns;
  }
  return total;
}

TEST_F(ServerTest, TheNetworkThreadSleepsOnceThePagesAreQuiet) {
  RawWs ws = connect("main");
  // Replies made on the task pool and on the event loop, while the network
  // thread polls for them.
  for (int i = 1; i <= 20; ++i) {
    const std::string cmd = i % 2 == 0 ? R"("async_echo","args":{"value":"v"})" : R"("test_sum","args":{"a":1,"b":1})";
    ws.send_text(R"({"kind":"call","id":)" + std::to_string(i) + R"(,"cmd":)" + cmd + "}");
    EXPECT_EQ(ws.read_text(), R"({"id":)" + std::to_string(i) + (i % 2 == 0 ? R"(,"ok":"v"})" : R"(,"ok":2})"));
  }
  // Well past its short poll after the last reply, it takes no processor
  // time while nothing happens.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  const std::uint64_t before = thread_run_ns("host-server");
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_LT(thread_run_ns("host-server") - before, 1'000'000u);
}

TEST_F(ServerTest, BadFramesEndTheConnectionAndNothingRuns) {
  struct Case {
    const char* what;
    std::function<void(RawWs&)> send;
    std::uint16_t code;
  };
  const std::vector<Case> cases = {
      {"larger than the limit",
       [](RawWs& ws) {
         ws.send_text(R"({"kind":"call","id":1,"cmd":"count","args":")" + std::string(70000, 'x') + "\"}");
       },
       1009},
      {"invalid UTF-8 in a text frame",
       [](RawWs& ws) { ws.send_text("{\"kind\":\"call\",\"id\":1,\"cmd\":\"\xff\"}"); }, 1007},
      {"without a mask", [](RawWs& ws) { ws.send_frame(1, R"({"kind":"call","id":1,"cmd":"count"})", true, false); },
       1002},
      {"an unknown opcode", [](RawWs& ws) { ws.send_frame(3, "x"); }, 1002},
      {"a length of 2^63",
       [](RawWs& ws) { ws.send_raw(std::string("\x81\xff\x7f\xff\xff\xff\xff\xff\xff\xff\x01\x02\x03\x04", 14)); },
       1009},
  };
  for (const auto& c : cases) {
    RawWs ws = connect("main");
    c.send(ws);
    std::uint16_t code = 0;
    EXPECT_TRUE(ws.wait_closed(&code)) << c.what;
    EXPECT_EQ(code, c.code) << c.what;
  }
  loop_.drain();
  EXPECT_EQ(rig_.runs.load(), 0);
  // The server still answers.
  RawWs ws = connect("main");
  ws.send_text(R"({"kind":"call","id":9,"cmd":"count"})");
  EXPECT_EQ(ws.read_text(), R"({"id":9,"ok":null})");
}

TEST_F(ServerTest, ClosingAWindowEndsItsPageConnectionForGood) {
  WindowRecipe r;
  r.label = "notification";
  r.page = "notification.html";
  ASSERT_TRUE(host_->windows().build(r));
  const std::string old_secret = secret("notification");
  RawWs ws = connect("notification");
  ASSERT_TRUE(host_->windows().close("notification"));
  std::uint16_t code = 0;
  EXPECT_TRUE(ws.wait_closed(&code));
  EXPECT_EQ(code, 4001);
  EXPECT_EQ(RawWs::connect(port_, "/__twk/bridge?s=" + old_secret, origin_).status(), 403);
}

TEST_F(ServerTest, PageStorageFolderIsOwnerOnly) {
  struct stat st {};
  ASSERT_EQ(::stat((data_.data_dir() / "webview").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ServerTest, ARequestNamingHostOriginOrSiteTwiceIsRefused) {
  const std::string ours = "127.0.0.1:" + std::to_string(port_);
  struct Case {
    const char* what;
    testing::Headers extra;
    int status;
  };
  const std::vector<Case> cases = {
      {"one Host", {}, 200},
      {"our Host, then another", {{"Host", "evil.test"}}, 400},
      {"our Host twice", {{"Host", ours}}, 400},
      {"our Origin, then another", {{"Origin", origin_}, {"Origin", "http://evil.test"}}, 400},
      {"Sec-Fetch-Site twice", {{"Sec-Fetch-Site", "same-origin"}, {"Sec-Fetch-Site", "cross-site"}}, 400},
  };
  for (const auto& c : cases) EXPECT_EQ(testing::http_request(port_, "GET", "/", c.extra).status, c.status) << c.what;
  // The same for the bridge: a second Host after ours does not get in.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port_);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string upgrade = "GET /__twk/bridge?s=" + secret("main") + " HTTP/1.1\r\nHost: " + ours +
                              "\r\nHost: evil.test\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                              "Origin: " +
                              origin_ + "\r\n\r\n";
  ASSERT_EQ(::write(fd, upgrade.data(), upgrade.size()), static_cast<ssize_t>(upgrade.size()));
  char head[64] = {};
  ASSERT_GT(::read(fd, head, sizeof head - 1), 12);
  EXPECT_EQ(std::string(head).substr(0, 12), "HTTP/1.1 400");
  ::close(fd);
}

// True when the server ended the connection (EOF or reset) within `ms`.
bool ended_by_server(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return false;
  char c = 0;
  return ::read(fd, &c, 1) <= 0;
}

class CrowdedServerTest : public ServerTest {
 protected:
  static ServerLimits crowded() {
    ServerLimits l = small_limits();
    l.max_unproved_connections = 8;
    return l;
  }
  CrowdedServerTest() : ServerTest(crowded()) {}
};

class HurriedServerTest : public ServerTest {
 protected:
  static ServerLimits hurried() {
    ServerLimits l = small_limits();
    l.handshake_timeout = std::chrono::milliseconds(300);
    return l;
  }
  HurriedServerTest() : ServerTest(hurried()) {}
};

TEST_F(CrowdedServerTest, IdleConnectionsWithoutASecretMakeRoomForNewerOnes) {
  std::vector<int> idle;
  for (int i = 0; i < 40; ++i) {
    const int fd = testing::dial_loopback(port_);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  // The oldest were closed to make room (long before their 5 s handshake
  // limit); a page still gets in and calls.
  EXPECT_TRUE(ended_by_server(idle.front(), 2000));
  RawWs ws = connect("main");
  ws.send_text(R"({"kind":"call","id":1,"cmd":"test_sum","args":{"a":1,"b":2}})");
  EXPECT_EQ(ws.read_text(), R"({"id":1,"ok":3})");
  EXPECT_LE(host_->server().unproved_count(), 8u);
  EXPECT_EQ(host_->server().connection_count(), 1u) << "the page's bridge counts as proved";
  // Pages are served too.
  EXPECT_EQ(testing::http_request(port_, "GET", "/").status, 200);
  for (int fd : idle) ::close(fd);
}

TEST_F(HurriedServerTest, AConnectionMustSendItsRequestSoon) {
  const int fd = testing::dial_loopback(port_);
  ASSERT_GE(fd, 0);
  // The handshake limit here is 300 ms (the time-out of a kept-alive
  // connection between requests is 30 s).
  EXPECT_TRUE(ended_by_server(fd, 3000));
  ::close(fd);
  // A bridge that proved its secret stays open past it.
  RawWs ws = connect("main");
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  ws.send_text(R"({"kind":"call","id":1,"cmd":"count"})");
  EXPECT_EQ(ws.read_text(), R"({"id":1,"ok":null})");
}

// A handler that holds one connection's messages until released, to show
// that other connections go on meanwhile and each one's order holds.
class HoldingHandler final : public ServerHandler {
 public:
  HttpResponse on_http(const HttpRequest&) override { return HttpResponse{404, {}, ""}; }
  std::optional<HttpResponse> on_upgrade(const HttpRequest& r, ConnectionId id) override {
    std::lock_guard g(m_);
    held_ = held_ == 0 && r.target == "/held" ? id : held_;
    return std::nullopt;
  }
  void on_open(ConnectionId) override {}
  void on_message(ConnectionId id, std::string_view data, bool, std::size_t) override {
    std::unique_lock lk(m_);
    if (id == held_) cv_.wait(lk, [&] { return released_; });
    got_[id].emplace_back(data.substr(0, 16));
    cv_.notify_all();
  }
  void on_close(ConnectionId) override {}

  void release() {
    std::lock_guard g(m_);
    released_ = true;
    cv_.notify_all();
  }
  bool wait_for(ConnectionId id, std::size_t n) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, twk::testing::kStateLimit, [&] { return got_[id].size() >= n; });
  }
  std::vector<std::string> got(ConnectionId id) {
    std::lock_guard g(m_);
    return got_[id];
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  ConnectionId held_ = 0;
  bool released_ = false;
  std::map<ConnectionId, std::vector<std::string>> got_;
};

TEST(LoopbackServer, OnePagesSlowMessageDoesNotHoldUpAnotherPageAndOrderHolds) {
  HoldingHandler handler;
  LoopbackServer server(handler);
  const std::uint16_t port = server.start(0).value();
  RawWs held = RawWs::connect(port, "/held", "");
  ASSERT_EQ(held.status(), 101);
  RawWs other = RawWs::connect(port, "/other", "");
  ASSERT_EQ(other.status(), 101);
  // Connection ids are given in order: the held page is 1, the other 2.
  held.send_text(std::string(8u << 20, 'a'));  // a large message, held in handling
  for (int i = 0; i < 20; ++i) held.send_text("held " + std::to_string(i));
  for (int i = 0; i < 20; ++i) other.send_text("other " + std::to_string(i));
  ASSERT_TRUE(handler.wait_for(2, 20)) << "the other page's messages are handled while the first is held";
  EXPECT_TRUE(handler.got(1).empty());
  handler.release();
  ASSERT_TRUE(handler.wait_for(1, 21));
  std::vector<std::string> want = {std::string(16, 'a')};
  for (int i = 0; i < 20; ++i) want.push_back("held " + std::to_string(i));
  EXPECT_EQ(handler.got(1), want);
  server.stop();
}

}  // namespace
}  // namespace twk::host
