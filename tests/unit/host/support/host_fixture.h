// Shared pieces of the host's tests: an event loop running on its own
// thread, a transport that records what the bridge sends, and a command
// table with a few commands of each kind.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "core/commands/command_table.h"
#include "core/commands/dispatcher.h"
#include "host/bridge.h"
#include "host/build_config.h"
#include "host/host_ops.h"
#include "host/http_types.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/threads.h"
#include "platform/worker_pool.h"

namespace twk::testing {

// The build configuration the program ships with, read once.
inline const host::BuildConfig& shipped_build_config() {
  static const host::BuildConfig c = host::load_build_config().value();
  return c;
}

// The real clock: these tests wait for replies from other threads, for
// milliseconds at most when all is well.
class LoopThread {
 public:
  LoopThread() : loop_(platform::real_clock()) {
    thread_ = std::thread([this] { loop_.run(); });
    // call() only answers once run() has started.
    loop_.call([] {});
  }
  ~LoopThread() { stop(); }
  void stop() {
    if (!thread_.joinable()) return;
    loop_.quit(0);
    thread_.join();
  }
  platform::EventLoop& loop() { return loop_; }
  // Waits until everything posted so far has run.
  void drain() {
    loop_.call([] {});
  }

 private:
  platform::EventLoop loop_;
  std::thread thread_;
};

class RecordingTransport final : public host::Transport {
 public:
  struct Closed {
    host::ConnectionId id;
    std::uint16_t code;
    std::string reason;
  };

  void send(host::ConnectionId id, std::string message, bool binary) override {
    std::lock_guard g(m_);
    (void)binary;
    sent_[id].push_back(std::move(message));
    cv_.notify_all();
  }
  void close(host::ConnectionId id, std::uint16_t code, std::string reason) override {
    std::lock_guard g(m_);
    closed_.push_back({id, code, std::move(reason)});
    cv_.notify_all();
  }

  std::vector<std::string> sent(host::ConnectionId id) {
    std::lock_guard g(m_);
    return sent_[id];
  }
  std::vector<Closed> closed() {
    std::lock_guard g(m_);
    return closed_;
  }
  // Waits (up to 3 s) until the connection got `n` messages in all.
  std::vector<std::string> wait_for(host::ConnectionId id, std::size_t n) {
    std::unique_lock g(m_);
    // Generous: a command that captures or encodes a whole screen takes
    // seconds in an unoptimised sanitizer build.
    cv_.wait_for(g, std::chrono::seconds(30), [&] { return sent_[id].size() >= n; });
    return sent_[id];
  }
  // The parsed messages of a connection.
  std::vector<Json> json(host::ConnectionId id) {
    std::vector<Json> out;
    for (const auto& s : sent(id)) out.push_back(Json::parse(s));
    return out;
  }
  void clear() {
    std::lock_guard g(m_);
    sent_.clear();
    closed_.clear();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::map<host::ConnectionId, std::vector<std::string>> sent_;
  std::vector<Closed> closed_;
};

// test_sum (sync, i64 a and b), async_echo, count (sync, counts runs), fails,
// remember (sync, keeps a value) and recall (async, reads it back).
class CommandRig {
 public:
  CommandRig()
      : spawner_(platform::real_clock()),
        tasks_(spawner_, "tasks", 4),
        blocking_(spawner_, "blocking", 1),
        dispatcher_(table_, tasks_, blocking_) {
    using core::commands::CommandKind;
    table_.add("test_sum", CommandKind::kSync, {"a", "b"}, [this](std::int64_t a, std::int64_t b) -> std::int64_t {
      sum_thread = std::this_thread::get_id();
      return a + b;
    });
    table_.add("async_echo", CommandKind::kAsync, {"value"}, [](Json value) -> Json { return value; });
    table_.add("count", CommandKind::kSync, {}, [this]() { ++runs; });
    table_.add("fails", CommandKind::kSync, {}, []() -> Status { return fail("Nothing to copy."); });
    table_.add("remember", CommandKind::kSync, {"value"}, [this](std::int64_t value) { remembered = value; });
    table_.add("recall", CommandKind::kAsync, {}, [this]() -> std::int64_t { return remembered.load(); });
  }
  ~CommandRig() {
    tasks_.stop();
    blocking_.stop();
  }

  core::commands::Dispatcher& dispatcher() { return dispatcher_; }
  core::commands::CommandTable& table() { return table_; }

  std::atomic<int> runs{0};
  std::atomic<std::int64_t> remembered{0};
  std::thread::id sum_thread;

 private:
  platform::ThreadSpawner spawner_;
  core::commands::CommandTable table_;
  platform::WorkerPool tasks_;
  platform::WorkerPool blocking_;
  core::commands::Dispatcher dispatcher_;
};

// The road a page's command takes, without a server: a dispatcher of its own
// (commands are added to `table()`) behind a bridge on a recording transport,
// with the build's capability. `connect` opens a page of a label; `call` sends
// it a message and answers the next text sent back to that page.
class BridgeRig {
 public:
  BridgeRig()
      : spawner_(platform::real_clock()),
        tasks_(spawner_, "tasks", 1),
        blocking_(spawner_, "blocking", 1),
        dispatcher_(table_, tasks_, blocking_),
        config_(host::load_build_config()),
        bridge_(loop_.loop(), dispatcher_, config_.value().capability, ops_, "1.7.6") {
    bridge_.set_transport(&transport_);
    bridge_.set_page_origin("http://127.0.0.1:5555");
  }
  ~BridgeRig() {
    loop_.stop();
    bridge_.set_transport(nullptr);
    tasks_.stop();
    blocking_.stop();
  }

  core::commands::CommandTable& table() { return table_; }
  RecordingTransport& transport() { return transport_; }

  // Connection `id` as the page of `label`; its hello is the first message it gets.
  bool connect(host::ConnectionId id, const std::string& label) {
    if (bridge_.accept(id, bridge_.issue_secret(label)) != label) return false;
    bridge_.on_open(id);
    return true;
  }
  // "" when no answer came within the transport's wait.
  std::string call(host::ConnectionId id, const std::string& message) {
    const std::size_t before = transport_.sent(id).size();
    bridge_.on_message(id, message, false);
    const auto sent = transport_.wait_for(id, before + 1);
    return sent.size() > before ? sent[before] : std::string();
  }

 private:
  LoopThread loop_;
  platform::ThreadSpawner spawner_;
  core::commands::CommandTable table_;
  platform::WorkerPool tasks_;
  platform::WorkerPool blocking_;
  core::commands::Dispatcher dispatcher_;
  host::HostOperations ops_;
  RecordingTransport transport_;
  Result<host::BuildConfig> config_;
  host::Bridge bridge_;
};

}  // namespace twk::testing
