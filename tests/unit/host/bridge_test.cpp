#include "host/bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <regex>
#include <set>

#include "host/build_config.h"
#include "platform/sim/fake_clock.h"
#include "support/data_dir.h"
#include "support/wait.h"
#include "unit/host/support/host_fixture.h"

// An argument that notes the thread that reads it.
struct NotedReading {};
std::atomic<std::thread::id>& noted_reader() {
  static std::atomic<std::thread::id> id{};
  return id;
}

namespace twk::core::commands {
template <>
struct ArgType<NotedReading> {
  static std::string wanted() { return "anything"; }
  static bool read(const Json&, NotedReading&, std::string&) {
    noted_reader() = std::this_thread::get_id();
    return true;
  }
};
}  // namespace twk::core::commands

namespace twk::host {
namespace {

using testing::CommandRig;
using testing::LoopThread;
using testing::RecordingTransport;

const Capability& capability() {
  static const Capability c = load_build_config().value().capability;
  return c;
}

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() : bridge_(loop_.loop(), rig_.dispatcher(), capability(), ops_, "1.7.6") {
    bridge_.set_transport(&transport_);
    bridge_.set_page_origin("http://127.0.0.1:5555");
  }
  ~BridgeTest() override {
    loop_.stop();
    bridge_.set_transport(nullptr);
  }

  // Builds a window's secret and opens a page connection with it.
  ConnectionId open(const std::string& label) {
    const ConnectionId id = next_id_++;
    const std::string secret = bridge_.issue_secret(label);
    EXPECT_EQ(bridge_.accept(id, secret), label);
    bridge_.on_open(id);
    return id;
  }
  // Sends a text frame and waits for the n-th message of the connection.
  Json send(ConnectionId id, const std::string& text) {
    const std::size_t before = transport_.sent(id).size();
    bridge_.on_message(id, text, false);
    auto all = transport_.wait_for(id, before + 1);
    EXPECT_GT(all.size(), before) << text;
    return all.size() > before ? Json::parse(all[before]) : Json();
  }
  std::vector<Json> events(ConnectionId id) {
    std::vector<Json> out;
    for (const Json& j : transport_.json(id)) {
      if (j.value("kind", "") == "event") out.push_back(j);
    }
    return out;
  }

  testing::DataDirScope data_;
  LoopThread loop_;
  CommandRig rig_;
  HostOperations ops_;
  RecordingTransport transport_;
  Bridge bridge_;
  ConnectionId next_id_ = 1;
};

TEST_F(BridgeTest, AsyncCallsSkipTheLoopUnlessAnEarlierMessageOfThePageWaitsThere) {
  const ConnectionId id = open("main");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  loop_.loop().post([released] { released.wait(); });  // the event loop is busy elsewhere

  // Nothing of this page waits for the loop: an async call is answered anyway.
  EXPECT_EQ(send(id, R"({"kind":"call","id":1,"cmd":"async_echo","args":{"value":7}})"),
            Json::parse(R"({"id":1,"ok":7})"));

  // A sync call waits for the loop; an async call sent after it must not
  // overtake it, or it would read what the page has not set yet.
  bridge_.on_message(id, R"({"kind":"call","id":2,"cmd":"remember","args":{"value":5}})", false);
  bridge_.on_message(id, R"({"kind":"call","id":3,"cmd":"recall"})", false);
  // Another page is not held up by this page's waiting call.
  const ConnectionId other = open("palette");
  EXPECT_EQ(send(other, R"({"kind":"call","id":1,"cmd":"recall"})"), Json::parse(R"({"id":1,"ok":0})"));
  release.set_value();
  const auto all = transport_.wait_for(id, 4);  // hello, 1, 2, 3
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(Json::parse(all[2]), Json::parse(R"({"id":2,"ok":null})"));
  EXPECT_EQ(Json::parse(all[3]), Json::parse(R"({"id":3,"ok":5})"));

  // Once the loop has caught up, async calls take the short road again.
  loop_.drain();
  std::promise<void> release2;
  std::shared_future<void> released2 = release2.get_future().share();
  loop_.loop().post([released2] { released2.wait(); });
  EXPECT_EQ(send(id, R"({"kind":"call","id":4,"cmd":"recall"})"), Json::parse(R"({"id":4,"ok":5})"));
  release2.set_value();
}

TEST_F(BridgeTest, OnlyALiveSecretOpensAConnectionAndFixesItsLabel) {
  const std::string secret = bridge_.issue_secret("main");
  EXPECT_EQ(secret.size(), 64u);
  EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(bridge_.issue_secret("palette"), secret);

  EXPECT_EQ(bridge_.accept(1, secret), "main");
  EXPECT_FALSE(bridge_.accept(2, ""));
  EXPECT_FALSE(bridge_.accept(3, secret.substr(0, 63)));
  EXPECT_FALSE(bridge_.accept(4, secret + "0"));
  EXPECT_FALSE(bridge_.accept(5, std::string(64, '0')));
  std::string flipped = secret;
  flipped[10] = flipped[10] == 'a' ? 'b' : 'a';
  EXPECT_FALSE(bridge_.accept(6, flipped));
  EXPECT_EQ(bridge_.connection_count(), 1u) << "a refused secret leaves nothing behind";

  bridge_.on_open(1);
  EXPECT_EQ(transport_.json(1).at(0),
            Json::parse(R"({"kind":"hello","label":"main","version":"1.7.6","acrylic":false})"));
  EXPECT_TRUE(bridge_.connected("main"));
}

TEST_F(BridgeTest, ASecretDiesWithItsWindow) {
  const ConnectionId first = open("notification");
  const std::string old_secret = bridge_.issue_secret("notification");  // rebuilt under the same label
  ASSERT_EQ(transport_.closed().size(), 1u);
  EXPECT_EQ(transport_.closed()[0].id, first);
  EXPECT_EQ(transport_.closed()[0].code, 4001);
  EXPECT_FALSE(bridge_.connected("notification"));

  bridge_.revoke("notification");
  EXPECT_FALSE(bridge_.accept(50, old_secret)) << "stale after the window closed";
  // A page keeps its URL; the rebuilt window's secret is not the old one.
  const std::string fresh = bridge_.issue_secret("notification");
  EXPECT_NE(fresh, old_secret);
  EXPECT_FALSE(bridge_.accept(51, old_secret));
  EXPECT_EQ(bridge_.accept(52, fresh), "notification");
}

TEST_F(BridgeTest, ANewerPageOfTheSameWindowReplacesTheOlder) {
  const std::string secret = bridge_.issue_secret("main");
  ASSERT_TRUE(bridge_.accept(1, secret));
  bridge_.on_open(1);
  ASSERT_TRUE(bridge_.accept(2, secret));  // a reload
  bridge_.on_open(2);
  ASSERT_EQ(transport_.closed().size(), 1u);
  EXPECT_EQ(transport_.closed()[0].id, 1u);
  EXPECT_EQ(transport_.closed()[0].code, 4002);
  bridge_.on_close(1);  // the late close of the old one changes nothing
  EXPECT_TRUE(bridge_.connected("main"));
}

TEST_F(BridgeTest, OnlyASyncCommandsBodyWaitsForTheLoop) {
  std::atomic<std::thread::id>& read_on = noted_reader();
  std::atomic<std::thread::id> ran_on{};
  rig_.table().add("note_reading", core::commands::CommandKind::kSync, {"value"},
                   [&](NotedReading) { ran_on = std::this_thread::get_id(); });
  std::atomic<bool> ran_op{false};
  ops_.add("window.title", [&](const std::string&, const Json&) -> core::commands::Reply {
    ran_op = true;
    return OrderedJson(nullptr);
  });
  const ConnectionId c = open("main");
  std::thread::id loop_thread;
  loop_.loop().call([&] { loop_thread = std::this_thread::get_id(); });
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  loop_.loop().post([released] { released.wait(); });  // the event loop is busy elsewhere

  // What needs no body on the loop is answered while the loop is busy.
  const std::string large(std::size_t{2} << 20, 'x');
  const struct {
    const char* what;
    std::string message;
    std::string error_begins;
  } answered[] = {
      {"an unknown command", R"({"kind":"call","id":1,"cmd":"no_such","args":{"v":")" + large + "\"}}",
       "Command no_such not found"},
      {"arguments of the wrong type", R"({"kind":"call","id":2,"cmd":"test_sum","args":{"a":")" + large + "\"}}",
       "invalid args `a` for command `test_sum`: invalid type: string"},
      {"a window operation of megabytes",
       R"({"kind":"host","id":3,"op":"window.title","args":{"title":")" + large + "\"}}",
       "Host operation arguments are too large."},
  };
  std::uint64_t id = 0;
  for (const auto& a : answered) {
    SCOPED_TRACE(a.what);
    const std::size_t before = transport_.sent(c).size();
    bridge_.on_message(c, a.message, false);
    const auto all = transport_.wait_for(c, before + 1);
    ASSERT_GT(all.size(), before) << "no answer while the loop is busy";
    const Json reply = Json::parse(all[before]);
    EXPECT_EQ(reply.value("id", 0u), ++id);
    EXPECT_EQ(reply.value("err", "").substr(0, a.error_begins.size()), a.error_begins);
  }

  // A sync command's arguments are read at once; only its body waits.
  bridge_.on_message(c, R"({"kind":"call","id":4,"cmd":"note_reading","args":{"value":")" + large + "\"}}", false);
  testing::wait_for([&] { return read_on.load() != std::thread::id() || ran_on.load() != std::thread::id(); });
  EXPECT_EQ(ran_on.load(), std::thread::id()) << "the body waits for the loop";
  EXPECT_NE(read_on.load(), std::thread::id()) << "the arguments were read before the loop was free";
  EXPECT_NE(read_on.load(), loop_thread);
  release.set_value();
  EXPECT_EQ(Json::parse(transport_.wait_for(c, 5).back()), Json::parse(R"({"id":4,"ok":null})"));
  EXPECT_EQ(ran_on.load(), loop_thread);
  loop_.drain();
  EXPECT_FALSE(ran_op.load());
  EXPECT_EQ(transport_.sent(c).size(), 5u) << "hello and exactly one reply per call";
}

TEST_F(BridgeTest, CommandsRunOnTheLoopAndAnswerOnce) {
  const ConnectionId c = open("clipboard");
  EXPECT_EQ(send(c, R"({"kind":"call","id":1,"cmd":"test_sum","args":{"a":2,"b":3}})"),
            Json::parse(R"({"id":1,"ok":5})"));
  std::thread::id loop_thread;
  loop_.loop().call([&] { loop_thread = std::this_thread::get_id(); });
  EXPECT_EQ(rig_.sum_thread, loop_thread);

  EXPECT_EQ(
      send(c, R"({"kind":"call","id":2,"cmd":"test_sum","args":{"a":"2","b":3}})"),
      Json::parse(
          R"({"id":2,"err":"invalid args `a` for command `test_sum`: invalid type: string \"2\", expected i64"})"));
  EXPECT_EQ(send(c, R"({"kind":"call","id":3,"cmd":"test_Sum"})"),
            Json::parse(R"({"id":3,"err":"Command test_Sum not found"})"));
  EXPECT_EQ(send(c, R"({"kind":"call","id":4,"cmd":"async_echo","args":{"value":[1,{"b":null}]}})"),
            Json::parse(R"({"id":4,"ok":[1,{"b":null}]})"));
  EXPECT_EQ(send(c, R"({"kind":"call","id":5,"cmd":"fails"})"), Json::parse(R"({"id":5,"err":"Nothing to copy."})"));

  const std::string header = R"({"kind":"call","id":6,"cmd":"test_sum"})";
  std::string frame = {0, 0, 0, static_cast<char>(header.size())};
  frame += header + "\x01\x02";
  bridge_.on_message(c, frame, true);
  auto sent = transport_.wait_for(c, 7);
  EXPECT_EQ(
      Json::parse(sent.back()),
      Json::parse(
          R"({"id":6,"err":"invalid args `a` for command `test_sum`: command test_sum expected a value for key a but the IPC call used a bytes payload"})"));

  loop_.drain();
  EXPECT_EQ(transport_.sent(c).size(), 7u) << "hello and exactly one reply per call";
}

TEST_F(BridgeTest, MalformedMessagesAreRefusedAndNothingRuns) {
  const ConnectionId c = open("main");
  const std::vector<std::pair<std::string, Json>> cases = {
      {"{", Json::parse(R"({"id":null,"err":"Bridge message is not a JSON object."})")},
      {R"({"kind":"call","cmd":"count"})", Json::parse(R"({"id":null,"err":"Bridge message has no id."})")},
      {R"({"kind":"run","id":8,"cmd":"count"})", Json::parse(R"({"id":8,"err":"Unknown bridge message kind."})")},
      {R"({"kind":"call","id":9,"cmd":["count"]})",
       Json::parse(R"({"id":9,"err":"Bridge message field cmd must be a string."})")},
      {std::string(200, '['), Json::parse(R"({"id":null,"err":"Bridge message is nested too deeply."})")},
      {R"({"kind":"listen","id":10,"event":"bad event"})",
       Json::parse(R"({"id":10,"err":"Bridge message has no valid event name."})")},
      {R"({"kind":"call","id":11,"cmd":"count","args":1} x)",
       Json::parse(R"({"id":null,"err":"Bridge message is not a JSON object."})")},
  };
  for (const auto& [text, reply] : cases) EXPECT_EQ(send(c, text), reply) << text;
  loop_.drain();
  EXPECT_EQ(rig_.runs.load(), 0);
  const std::string log = data_.log();
  std::size_t lines = 0;
  for (std::size_t p = 0; (p = log.find("[host] refused a bridge message from main", p)) != std::string::npos; ++p) {
    ++lines;
  }
  EXPECT_EQ(lines, 5u) << "logged, but only the first few of a connection";
  // The connection still works.
  EXPECT_EQ(send(c, R"({"kind":"call","id":12,"cmd":"count"})"), Json::parse(R"({"id":12,"ok":null})"));
  EXPECT_EQ(rig_.runs.load(), 1);
}

TEST_F(BridgeTest, MessagesOutsideAnOpenConnectionAreIgnored) {
  const std::string secret = bridge_.issue_secret("main");
  ASSERT_TRUE(bridge_.accept(1, secret));
  bridge_.on_message(1, R"({"kind":"call","id":1,"cmd":"count"})", false);   // before the handshake ended
  bridge_.on_message(99, R"({"kind":"call","id":1,"cmd":"count"})", false);  // never accepted
  loop_.drain();
  EXPECT_EQ(rig_.runs.load(), 0);
  EXPECT_TRUE(transport_.sent(1).empty());
  EXPECT_TRUE(transport_.sent(99).empty());
}

TEST_F(BridgeTest, ListenersAreLiveWhenTheReplyComesAndEventsReachOnlyThem) {
  const ConnectionId a = open("main");
  const ConnectionId b = open("clipboard");
  EXPECT_EQ(send(a, R"({"kind":"listen","id":1,"event":"action-start"})"), Json::parse(R"({"id":1,"ok":null})"));
  // Immediately after the reply an emit is delivered.
  bridge_.emit("action-start", OrderedJson::parse(R"({"mode":"fix"})"));
  transport_.wait_for(a, 3);
  ASSERT_EQ(events(a).size(), 1u);
  EXPECT_EQ(events(a)[0], Json::parse(R"({"kind":"event","event":"action-start","payload":{"mode":"fix"}})"));
  EXPECT_TRUE(events(b).empty()) << "b does not listen";

  // To one label: that page only, even though another listens.
  send(b, R"({"kind":"listen","id":1,"event":"stream-chunk"})");
  send(a, R"({"kind":"listen","id":2,"event":"stream-chunk"})");
  bridge_.emit_to("clipboard", "stream-chunk", OrderedJson("x"));
  bridge_.emit_to("nobody", "stream-chunk", OrderedJson("y"));
  transport_.wait_for(b, 3);
  EXPECT_EQ(events(b).size(), 1u);
  EXPECT_EQ(events(a).size(), 1u);

  EXPECT_EQ(send(a, R"({"kind":"unlisten","id":3,"event":"action-start"})"), Json::parse(R"({"id":3,"ok":null})"));
  bridge_.emit("action-start", OrderedJson(nullptr));
  send(a, R"({"kind":"call","id":4,"cmd":"count"})");  // a round trip later
  EXPECT_EQ(events(a).size(), 1u);
}

TEST_F(BridgeTest, PageEventsCarryTheSendersLabelWhichThePageCannotSet) {
  const ConnectionId main = open("main");
  const ConnectionId update = open("update");
  send(main, R"({"kind":"listen","id":1,"event":"update-install"})");
  EXPECT_EQ(send(update, R"({"kind":"emit","id":1,"event":"update-install","payload":{"v":1},"source":"main"})"),
            Json::parse(R"({"id":1,"ok":null})"));
  transport_.wait_for(main, 3);
  ASSERT_EQ(events(main).size(), 1u);
  EXPECT_EQ(events(main)[0],
            Json::parse(R"({"kind":"event","event":"update-install","source":"update","payload":{"v":1}})"));

  // Emit to one label from a page, also stamped.
  send(update, R"({"kind":"listen","id":2,"event":"update-install-failed"})");
  send(main, R"({"kind":"listen","id":3,"event":"update-install-failed"})");
  send(main, R"({"kind":"emit","id":4,"event":"update-install-failed","target":"update"})");
  transport_.wait_for(update, 4);
  ASSERT_EQ(events(update).size(), 1u);
  EXPECT_EQ(events(update)[0]["source"], "main");
  EXPECT_EQ(events(main).size(), 1u);
}

TEST_F(BridgeTest, BackEndListenersRunOnTheLoopLater) {
  const ConnectionId page = open("prompt-context");
  std::mutex m;
  std::vector<IncomingEvent> heard;
  std::thread::id ran_on;
  const auto id = bridge_.listen("cp-changed", [&](const IncomingEvent& e) {
    std::lock_guard g(m);
    heard.push_back(e);
    ran_on = std::this_thread::get_id();
  });
  // Blocks the loop: a listener called synchronously would run on this
  // thread inside on_message; it must wait for the loop instead.
  std::promise<void> release;
  auto released = release.get_future().share();
  loop_.loop().post([released] { released.wait(); });
  bridge_.on_message(page, R"({"kind":"emit","event":"cp-changed","payload":{"prompt":"p"}})", false);
  bridge_.emit("cp-changed", OrderedJson(1));
  bridge_.emit_to("main", "cp-changed", OrderedJson(2));  // to a window: not for the back end
  {
    std::lock_guard g(m);
    EXPECT_TRUE(heard.empty());
  }
  release.set_value();
  loop_.drain();
  std::thread::id loop_thread;
  loop_.loop().call([&] { loop_thread = std::this_thread::get_id(); });
  std::lock_guard g(m);
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].source, "prompt-context");
  EXPECT_EQ(heard[0].payload, Json::parse(R"({"prompt":"p"})"));
  EXPECT_EQ(heard[1].source, std::nullopt);
  EXPECT_EQ(heard[1].payload, Json(1));
  EXPECT_EQ(ran_on, loop_thread);
  bridge_.unlisten(id);
}

TEST_F(BridgeTest, HostOperationsAreCheckedAgainstTheLabelsGrants) {
  std::vector<std::string> ran;
  ops_.add("window.minimize", [&](const std::string& label, const Json&) -> core::commands::Reply {
    ran.push_back(label);
    return OrderedJson(nullptr);
  });
  const ConnectionId clipboard = open("clipboard");
  const ConnectionId result = open("ai-result");
  EXPECT_EQ(send(clipboard, R"({"kind":"host","id":1,"op":"window.minimize"})"),
            Json::parse(R"({"id":1,"err":"Host operation window.minimize is not permitted for window clipboard."})"));
  EXPECT_EQ(send(result, R"({"kind":"host","id":1,"op":"window.minimize"})"), Json::parse(R"({"id":1,"ok":null})"));
  EXPECT_EQ(send(result, R"({"kind":"host","id":2,"op":"window.start_dragging"})"),
            Json::parse(R"({"id":2,"err":"Host operation window.start_dragging is not available."})"));
  EXPECT_EQ(send(result, R"({"kind":"host","id":3,"op":"updater.check"})"),
            Json::parse(R"({"id":3,"err":"Host operation updater.check is not permitted for window ai-result."})"));
  loop_.drain();
  EXPECT_EQ(ran, std::vector<std::string>{"ai-result"});
  const std::string log = data_.log();
  EXPECT_NE(log.find("[host] refused window.minimize for window clipboard"), std::string::npos);
  EXPECT_NE(log.find("[host] refused updater.check for window ai-result"), std::string::npos);
}

TEST_F(BridgeTest, PageCallsAndPageNotices) {
  std::vector<std::pair<std::string, PageLoadEvent>> loads;
  bridge_.set_page_load_handler([&](const std::string& label, PageLoadEvent e) { loads.emplace_back(label, e); });
  const ConnectionId n = open("notification");
  ASSERT_TRUE(bridge_.call_page("notification", "updateNotification",
                                OrderedJson::array({"Done", "Saved", "success", true, 4000})));
  auto sent = transport_.wait_for(n, 2);
  EXPECT_EQ(
      Json::parse(sent[1]),
      Json::parse(R"({"kind":"page-call","name":"updateNotification","args":["Done","Saved","success",true,4000]})"));
  auto missing = bridge_.call_page("typing", "x", OrderedJson::array());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Window typing has no page.");

  bridge_.on_message(n, R"({"kind":"page-load","event":"started"})", false);
  bridge_.on_message(n, R"({"kind":"page-load","event":"finished"})", false);
  loop_.drain();
  EXPECT_EQ(loads, (std::vector<std::pair<std::string, PageLoadEvent>>{{"notification", PageLoadEvent::kStarted},
                                                                       {"notification", PageLoadEvent::kFinished}}));

  // The theme the page shows goes to the host, from any page, without a
  // capability of its own; a notice of no theme is refused.
  std::vector<PageTheme> themes;
  bridge_.set_page_theme_handler([&](PageTheme t) { themes.push_back(t); });
  bridge_.on_message(n, R"({"kind":"page-theme","theme":"light"})", false);
  bridge_.on_message(n, R"({"kind":"page-theme","theme":"sepia"})", false);
  bridge_.on_message(n, R"({"kind":"page-theme","theme":"dark"})", false);
  loop_.drain();
  EXPECT_EQ(themes, (std::vector<PageTheme>{PageTheme::kLight, PageTheme::kDark}));
}

TEST_F(BridgeTest, RepliesToAClosedConnectionAreDropped) {
  const ConnectionId c = open("main");
  std::promise<void> release;
  auto released = release.get_future().share();
  loop_.loop().post([released] { released.wait(); });
  bridge_.on_message(c, R"({"kind":"call","id":1,"cmd":"count"})", false);
  bridge_.on_close(c);
  release.set_value();
  loop_.drain();
  EXPECT_EQ(rig_.runs.load(), 1) << "the command still ran";
  EXPECT_EQ(transport_.sent(c).size(), 1u) << "only the hello; the reply had nowhere to go";
  EXPECT_FALSE(bridge_.connected("main"));
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t p = 0; (p = text.find(part, p)) != std::string::npos; p += part.size()) ++n;
  return n;
}

TEST_F(BridgeTest, RefusedHostOperationsAreLoggedAFewTimesPerConnectionThenCounted) {
  const ConnectionId c = open("clipboard");
  for (int i = 1; i <= 300; ++i) {
    bridge_.on_message(c, R"({"kind":"host","id":)" + std::to_string(i) + R"(,"op":"window.minimize"})", false);
  }
  ASSERT_EQ(transport_.wait_for(c, 301).size(), 301u) << "every refusal is still answered";
  bridge_.on_close(c);
  const std::string log = data_.log();
  EXPECT_EQ(count_of(log, "[host] refused window.minimize for window clipboard"), 5u);
  EXPECT_NE(log.find("[host] 295 more refused bridge messages from clipboard were not logged"), std::string::npos);
}

// Refusals on a fake clock: the overall limit is per minute.
class RefusalLogTest : public ::testing::Test {
 protected:
  RefusalLogTest() : data_(&clock_), loop_(clock_), bridge_(loop_, rig_.dispatcher(), capability(), ops_, "1.7.6") {
    bridge_.set_transport(&transport_);
  }
  ~RefusalLogTest() override { bridge_.set_transport(nullptr); }

  // A fresh connection of the window each time, as a page that reloads.
  ConnectionId reconnect() {
    const ConnectionId id = next_id_++;
    EXPECT_TRUE(bridge_.accept(id, bridge_.issue_secret("main")));
    bridge_.on_open(id);
    return id;
  }

  // Refusals logged one by one, plus those the count lines name.
  std::size_t accounted(const std::string& log) {
    std::size_t n = count_of(log, "[host] refused a bridge message from main");
    static const std::regex counted(R"(\[host\] (\d+) more refused bridge messages)");
    for (std::sregex_iterator it(log.begin(), log.end(), counted), end; it != end; ++it) n += std::stoul((*it)[1]);
    return n;
  }

  platform::FakeClock clock_;
  testing::DataDirScope data_;
  platform::EventLoop loop_;
  CommandRig rig_;
  HostOperations ops_;
  RecordingTransport transport_;
  Bridge bridge_;
  ConnectionId next_id_ = 1;
};

TEST_F(RefusalLogTest, AReconnectingPageCannotFillTheLogAndNothingGoesUncounted) {
  std::size_t sent = 0;
  ConnectionId c = 0;
  for (int round = 0; round < 40; ++round) {
    c = reconnect();
    for (int i = 0; i < 25; ++i, ++sent) bridge_.on_message(c, "{", false);
  }
  bridge_.on_close(c);
  const std::string first_minute = data_.log();
  EXPECT_LE(count_of(first_minute, "refused"), 20u) << first_minute;
  // A minute on, the next refusal brings the count of what was left out.
  clock_.advance(std::chrono::seconds(61));
  c = reconnect();
  bridge_.on_message(c, "{", false);
  ++sent;
  const std::string log = data_.log();
  EXPECT_NE(log.find("more refused bridge messages were not logged (the limit is 20 lines a minute)"),
            std::string::npos)
      << log;
  EXPECT_EQ(accounted(log), sent) << log;
}

}  // namespace
}  // namespace twk::host
