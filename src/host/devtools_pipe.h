// A connection to a browser's DevTools protocol over two pipes (the
// browser's `--remote-debugging-pipe`): no port is open, so no other local
// program can steer the browser. Each message is one JSON text ended by a
// NUL byte; commands carry an id that their reply repeats, everything else
// is an event.
//
// A reader thread takes the browser's messages: replies go to the callback
// given with their command, events to the event callback, both on that
// thread. When the browser ends (its end of the pipe closes), the commands
// still waiting are answered with an error and the closed callback runs once.
// The browser never answers a command of a page session that ended (let go
// by a detach, or its page closed): when it reports the session detached,
// the session's commands still waiting are answered with kSessionEnded.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/json.h"
#include "base/result.h"

namespace twk::host {

class DevToolsPipe {
 public:
  using ReplyFn = std::function<void(Result<Json>)>;
  using EventFn = std::function<void(const std::string& method, const Json& params)>;
  using ClosedFn = std::function<void()>;

  // Takes both descriptors: `to_browser` carries commands, `from_browser`
  // the browser's messages.
  DevToolsPipe(int to_browser, int from_browser, EventFn on_event, ClosedFn on_closed);
  ~DevToolsPipe();
  DevToolsPipe(const DevToolsPipe&) = delete;
  DevToolsPipe& operator=(const DevToolsPipe&) = delete;

  // Sends one command, to a page's session when `session` is not empty.
  // `reply` gets the result object or the protocol's error message; it runs
  // on the reader thread, or before this returns when the pipe is closed or
  // the write fails.
  void send(std::string_view method, Json params, ReplyFn reply = {}, const std::string& session = {});
  // Sends and waits up to `timeout` for the reply (never on the reader
  // thread).
  Result<Json> call(std::string_view method, Json params, std::chrono::milliseconds timeout);

  bool is_open() const { return open_.load(); }
  // Stops reading and closes both pipes; waiting commands get an error.
  // The closed callback does not run for a close asked for here.
  void close();

  // A write that does not finish in this time ends the connection: a
  // browser that stops reading must not hold the caller.
  static constexpr std::chrono::milliseconds kWriteTimeout{2000};
  // The error of a command whose page session ended before its answer.
  static constexpr const char* kSessionEnded = "the page's session ended";

 private:
  void read_loop();
  void fail_waiting(const std::string& why);
  void end_session(const std::string& session);
  bool write_all(const std::string& data);

  int to_browser_;
  int from_browser_;
  int wake_[2] = {-1, -1};
  EventFn on_event_;
  ClosedFn on_closed_;
  std::atomic<bool> open_{true};
  std::atomic<bool> closing_{false};
  std::mutex write_m_;
  std::mutex m_;
  struct Waiting {
    ReplyFn reply;
    std::string session;  // empty: the browser's own
  };
  std::int64_t next_id_ = 1;                 // under m_
  std::map<std::int64_t, Waiting> waiting_;  // under m_
  std::thread reader_;
};

}  // namespace twk::host
