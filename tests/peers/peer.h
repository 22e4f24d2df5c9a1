// A loopback HTTP/1.1 peer for network tests: it stands in for the own AI
// service and the provider APIs (the clients under test take their origins
// from it), records every request byte for byte, and plays scripted replies
// per route: a status with headers and a body, a body in pieces with delays
// (chunked), a hang before the headers or in the middle of the body, a close
// in the middle of the body, a close with no reply at all, or raw bytes.
//
// It is a small server of its own on raw sockets rather than a library
// server: a recording peer must see header values exactly as sent (empty
// ones included, nothing percent-decoded) and the raw bytes of multipart
// bodies, which library servers normalise away.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace twk::peers {

using Millis = std::chrono::milliseconds;
using Header = std::pair<std::string, std::string>;

struct Piece {
  std::string data;
  Millis delay{0};  // waited before this piece is sent
};

struct Reply {
  enum class Fault {
    kNone,
    kHang,              // never send anything (until the peer stops)
    kCloseNoReply,      // close the connection without a byte
    kHangAfterPieces,   // send the pieces, then hang with the body unfinished
    kCloseAfterPieces,  // send the pieces, then close with the body unfinished
  };

  int status = 200;
  std::vector<Header> headers;
  std::string body;
  // Chunked body, no Content-Length; each piece is flushed on its own.
  std::optional<std::vector<Piece>> pieces;
  // Close after this many bytes of `body` (Content-Length still announces all).
  std::optional<std::size_t> truncate_at;
  // Sent exactly as it is instead of a built reply, then the connection closes.
  std::optional<std::string> raw;
  Millis delay{0};  // waited before the status line
  // Sent only once the test lets the held replies go (release_hangs), so a
  // case acts while the request is surely in flight, however slow the machine.
  bool held = false;
  Fault fault = Fault::kNone;

  static Reply json(int status, std::string body);
  static Reply text(int status, std::string body, std::string content_type = "text/plain");
  static Reply empty(int status);
  static Reply sse(std::vector<Piece> pieces, std::string content_type = "text/event-stream");
  static Reply hang();
  static Reply close_no_reply();
  Reply& header(std::string name, std::string value);
};

struct RecordedPart {
  std::vector<Header> headers;
  std::string name;
  std::optional<std::string> filename;  // as written between the quotes
  std::optional<std::string> content_type;
  std::string data;
};

struct RecordedRequest {
  std::string method;
  std::string target;               // as in the request line
  std::string path;                 // before '?'
  std::string query;                // after '?', raw
  std::vector<Header> headers;      // in order, values exactly as sent
  std::string body;                 // raw bytes (chunked bodies decoded)
  std::vector<RecordedPart> parts;  // multipart/form-data parts, in order

  std::optional<std::string> header(std::string_view name) const;  // first, name case-insensitive
  std::size_t header_count(std::string_view name) const;
  std::optional<nlohmann::json> json() const;  // the body parsed, nullopt when it is not JSON
  nlohmann::ordered_json to_json() const;      // for the control routes and logs of failing tests
};

class Peer {
 public:
  struct Options {
    bool tls = false;      // an HTTPS listener with a fresh self-signed certificate no client trusts
    int port = 0;          // 0: any free port
    bool cors = false;     // answer preflights and add Access-Control-Allow-Origin (pages)
    bool control = false;  // /__peer/script, /__peer/requests, /__peer/reset
  };

  Peer();
  explicit Peer(Options options);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" (https with tls).
  std::string origin() const;

  // Queues a reply for the next request to METHOD PATH (query not compared).
  void script(std::string_view method, std::string_view path, Reply reply);
  // The reply for METHOD PATH whenever its queue is empty.
  void always(std::string_view method, std::string_view path, Reply reply);
  // Clears scripts and the record.
  void reset();

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view method, std::string_view path) const;
  std::size_t count() const;
  // Waits (real time) until at least `n` requests were recorded.
  bool wait_for_requests(std::size_t n, Millis limit = Millis(5000)) const;

  // Ends every hang now (the hung connections close) and sends the held replies.
  void release_hangs();
  void stop();

  // A reply from its JSON form (control routes, script files):
  // {"status":200,"headers":{"A":"b"},"body":"...","pieces":[{"data":"..","delay_ms":5}],
  //  "fault":"hang|close|hang_after_pieces|close_after_pieces","truncate_at":N,"raw":"...","delay_ms":N,
  //  "held":true}
  static Reply reply_from_json(const nlohmann::json& j);

 private:
  struct Conn;
  void accept_loop();
  void serve(std::shared_ptr<Conn> conn);
  Reply next_reply(const RecordedRequest& req);
  bool control_route(const RecordedRequest& req, Reply& out);
  // `release`: the release count when the request was recorded.
  void send_reply(Conn& conn, const RecordedRequest& req, const Reply& reply, std::uint64_t release);
  bool wait_or_stop(Millis d);  // true when the wait ran out, false when stopped or released
  void wait_until_released();
  // True at the first release after the count `gen`, false when the peer
  // stops first.
  bool wait_for_release(std::uint64_t gen);

  Options options_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  int port_ = 0;
  void* ssl_ctx_ = nullptr;  // SSL_CTX*

  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::uint64_t release_generation_ = 0;
  std::map<std::string, std::deque<Reply>> scripts_;
  std::map<std::string, Reply> defaults_;
  std::vector<RecordedRequest> record_;
  std::set<int> open_fds_;
  std::size_t active_ = 0;  // connection threads still running
  std::thread acceptor_;
};

// A port on 127.0.0.1 where nothing listens (connection refused).
int closed_port();

}  // namespace twk::peers
