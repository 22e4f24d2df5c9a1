#include "host/devtools_pipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/wait.h"

namespace twk::host {
namespace {

using namespace std::chrono_literals;

// The browser's end of the two pipes: reads our commands, writes whatever
// bytes a test wants.
class FakePeer {
 public:
  FakePeer() {
    int to_browser[2];
    int from_browser[2];
    EXPECT_EQ(::pipe2(to_browser, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(from_browser, O_CLOEXEC), 0);
    commands_ = to_browser[0];
    ours_to_browser = to_browser[1];
    messages_ = from_browser[1];
    ours_from_browser = from_browser[0];
  }
  ~FakePeer() {
    if (commands_ >= 0) ::close(commands_);
    close_messages();
  }

  // The next command we sent, parsed.
  Json next_command() {
    while (buffer_.find('\0') == std::string::npos) {
      char c[4096];
      const ssize_t n = ::read(commands_, c, sizeof c);
      if (n <= 0) return Json();
      buffer_.append(c, static_cast<std::size_t>(n));
    }
    const auto end = buffer_.find('\0');
    Json out = parse_json(buffer_.substr(0, end)).value_or(Json());
    buffer_.erase(0, end + 1);
    return out;
  }
  void write_raw(std::string_view bytes) {
    ASSERT_EQ(::write(messages_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  void write_message(const std::string& json) { write_raw(json + std::string(1, '\0')); }
  void close_messages() {
    if (messages_ >= 0) ::close(messages_);
    messages_ = -1;
  }

  int ours_to_browser = -1;
  int ours_from_browser = -1;

 private:
  int commands_ = -1;
  int messages_ = -1;
  std::string buffer_;
};

struct Seen {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> events;
  int closed = 0;

  void add(std::string e) {
    std::lock_guard g(m);
    events.push_back(std::move(e));
    cv.notify_all();
  }
  bool wait_for_count(std::size_t n) {
    std::unique_lock g(m);
    return cv.wait_for(g, twk::testing::kStateLimit, [&] { return events.size() >= n; });
  }
};

class DevToolsPipeTest : public ::testing::Test {
 protected:
  DevToolsPipeTest()
      : pipe_(
            peer_.ours_to_browser, peer_.ours_from_browser,
            [this](const std::string& method, const Json& params) { seen_.add(method + " " + dump_compact(params)); },
            [this] {
              std::lock_guard g(seen_.m);
              ++seen_.closed;
              seen_.cv.notify_all();
            }) {}

  FakePeer peer_;
  Seen seen_;
  DevToolsPipe pipe_;
};

TEST_F(DevToolsPipeTest, RepliesFindTheirCommandsByIdInAnyOrderAndEventsGoToTheirCallback) {
  auto first = std::async(std::launch::async, [&] { return pipe_.call("Browser.getVersion", Json::object(), 5s); });
  Json c1 = peer_.next_command();
  auto second = std::async(std::launch::async, [&] {
    Json p = Json::object();
    p["targetId"] = "T";
    return pipe_.call("Target.closeTarget", p, 5s);
  });
  Json c2 = peer_.next_command();
  EXPECT_EQ(c1["method"], "Browser.getVersion");
  EXPECT_EQ(c2["method"], "Target.closeTarget");
  EXPECT_EQ(c2["params"]["targetId"], "T");
  EXPECT_NE(c1["id"], c2["id"]);

  // The second is answered first, with an error; an event comes between;
  // the two last messages arrive in one write, the last one split in two.
  peer_.write_message(R"({"id":)" + dump_compact(c2["id"]) + R"(,"error":{"code":-32000,"message":"No target"}})");
  const std::string event = R"({"method":"Target.targetCreated","params":{"targetInfo":{"type":"page"}}})";
  const std::string reply = R"({"id":)" + dump_compact(c1["id"]) + R"(,"result":{"product":"Chrome/1"}})";
  const std::string both = event + std::string(1, '\0') + reply + std::string(1, '\0');
  peer_.write_raw(both.substr(0, both.size() - 7));
  std::this_thread::sleep_for(5ms);
  peer_.write_raw(both.substr(both.size() - 7));

  auto r2 = second.get();
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error(), "No target");
  auto r1 = first.get();
  ASSERT_TRUE(r1) << r1.error();
  EXPECT_EQ((*r1)["product"], "Chrome/1");
  ASSERT_TRUE(seen_.wait_for_count(1));
  EXPECT_EQ(seen_.events, std::vector<std::string>{R"(Target.targetCreated {"targetInfo":{"type":"page"}})"});
}

TEST_F(DevToolsPipeTest, CommandsToAPageSessionCarryItAndJunkIsSkipped) {
  pipe_.send("Page.navigate", Json::object({{"url", "http://127.0.0.1/x"}}), {}, "S1");
  Json c = peer_.next_command();
  EXPECT_EQ(c["sessionId"], "S1");
  EXPECT_EQ(c["params"]["url"], "http://127.0.0.1/x");
  // Not JSON, not an object, a reply nobody waits for: none of them stops
  // the reader.
  peer_.write_message("not json");
  peer_.write_message("[1,2]");
  peer_.write_message(R"({"id":999,"result":{}})");
  peer_.write_message(R"({"method":"Target.targetDestroyed","params":{"targetId":"T"}})");
  ASSERT_TRUE(seen_.wait_for_count(1));
  EXPECT_EQ(seen_.events.front(), R"(Target.targetDestroyed {"targetId":"T"})");
}

TEST_F(DevToolsPipeTest, TheBrowsersEndAnswersWaitingCommandsAndIsReportedOnce) {
  auto waiting = std::async(std::launch::async, [&] { return pipe_.call("Browser.close", Json::object(), 5s); });
  (void)peer_.next_command();
  peer_.close_messages();
  auto r = waiting.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the browser's DevTools pipe is closed");
  {
    std::unique_lock g(seen_.m);
    ASSERT_TRUE(seen_.cv.wait_for(g, twk::testing::kStateLimit, [&] { return seen_.closed == 1; }));
  }
  EXPECT_FALSE(pipe_.is_open());
  // Later commands fail at once.
  std::string error;
  pipe_.send("Browser.close", Json::object(), [&](Result<Json> late) { error = late ? "" : late.error(); });
  EXPECT_EQ(error, "the browser's DevTools pipe is closed");
  pipe_.close();
  EXPECT_EQ(seen_.closed, 1);
}

// The browser never answers a command of a page session that was let go
// (a navigation still on its way when the window's page is replaced): its
// answer comes as the browser reports the session detached, not as the
// browser ends, and only that session's commands are answered.
TEST_F(DevToolsPipeTest, ACommandOfAPageSessionThatEndsIsAnsweredAtTheSessionsEnd) {
  std::mutex m;
  std::map<std::string, std::vector<std::string>> answers;  // per command: what it was answered
  const auto record = [&](const std::string& name) {
    return [&, name](const Result<Json>& r) {
      std::lock_guard g(m);
      answers[name].push_back(r ? dump_compact(*r) : r.error());
    };
  };
  const auto answered = [&](const std::string& name) {
    std::lock_guard g(m);
    return answers[name];
  };
  pipe_.send("Page.navigate", Json::object(), record("S1 navigate"), "S1");
  pipe_.send("Runtime.evaluate", Json::object(), record("S1 evaluate"), "S1");
  pipe_.send("Page.navigate", Json::object(), record("S2 navigate"), "S2");
  pipe_.send("Browser.getVersion", Json::object(), record("browser"));
  std::vector<Json> sent;
  for (int i = 0; i < 4; ++i) sent.push_back(peer_.next_command());

  peer_.write_message(R"({"method":"Target.detachedFromTarget","params":{"sessionId":"S1","targetId":"T"}})");
  ASSERT_TRUE(seen_.wait_for_count(1));
  EXPECT_EQ(seen_.events.front(), R"(Target.detachedFromTarget {"sessionId":"S1","targetId":"T"})");
  EXPECT_EQ(answered("S1 navigate"), std::vector<std::string>{DevToolsPipe::kSessionEnded});
  EXPECT_EQ(answered("S1 evaluate"), std::vector<std::string>{DevToolsPipe::kSessionEnded});
  EXPECT_TRUE(answered("S2 navigate").empty());
  EXPECT_TRUE(answered("browser").empty());

  // The other session's command is still answered by its id; the end of the
  // browser answers what is left, and nothing twice.
  peer_.write_message(R"({"id":)" + dump_compact(sent[2]["id"]) + R"(,"result":{"frameId":"F"},"sessionId":"S2"})");
  peer_.close_messages();
  {
    std::unique_lock g(seen_.m);
    ASSERT_TRUE(seen_.cv.wait_for(g, twk::testing::kStateLimit, [&] { return seen_.closed == 1; }));
  }
  EXPECT_EQ(answered("S2 navigate"), std::vector<std::string>{R"({"frameId":"F"})"});
  EXPECT_EQ(answered("browser"), std::vector<std::string>{"the browser's DevTools pipe is closed"});
  EXPECT_EQ(answered("S1 navigate").size(), 1u);
}

TEST_F(DevToolsPipeTest, ABrowserThatDoesNotAnswerTimesOutAndOurCloseIsNotReportedAsItsEnd) {
  auto r = pipe_.call("Browser.getVersion", Json::object(), 30ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the browser did not answer Browser.getVersion in time");
  pipe_.close();
  EXPECT_FALSE(pipe_.is_open());
  EXPECT_EQ(seen_.closed, 0);
}

}  // namespace
}  // namespace twk::host
