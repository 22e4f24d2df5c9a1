// A small WebSocket and HTTP client over plain sockets, for tests and the
// bridge benchmark. Unlike a full client library it can also send what a
// browser never would (frames without a mask, bad opcodes, huge lengths),
// which is what the server's refusals are tested with.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace twk::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A TCP connection to 127.0.0.1:port (no delay on small writes); -1 when it
// cannot be made (refused, or no descriptor left).
int dial_loopback(std::uint16_t port);

struct HttpResult {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
  std::optional<std::string> header(std::string_view name) const;
};

// One request on a fresh connection ("Connection: close"). `host` empty
// means "127.0.0.1:PORT"; a header with an empty value is left out.
HttpResult http_request(std::uint16_t port, std::string_view method, std::string_view target, const Headers& extra = {},
                        std::string host = {});

struct Frame {
  std::uint8_t opcode = 0;  // 1 text, 2 binary, 8 close, 9 ping, 10 pong
  std::string payload;
  std::uint16_t close_code() const;
};

class RawWs {
 public:
  RawWs() = default;
  RawWs(RawWs&& o) noexcept;
  RawWs& operator=(RawWs&& o) noexcept;
  RawWs(const RawWs&) = delete;
  RawWs& operator=(const RawWs&) = delete;
  ~RawWs();

  // Connects and sends the upgrade; `origin` empty sends none. Check
  // status() == 101 before using the connection.
  static RawWs connect(std::uint16_t port, std::string_view target, std::string origin, std::string host = {});
  int status() const { return status_; }
  const std::string& response() const { return response_; }

  void send_frame(std::uint8_t opcode, std::string_view payload, bool fin = true, bool masked = true);
  void send_text(std::string_view text) { send_frame(1, text); }
  void send_binary(std::string_view bytes) { send_frame(2, bytes); }
  // Writes raw bytes (hand-made frame headers).
  void send_raw(std::string_view bytes);

  // The next frame, or nullopt at the time-out or when the connection ends.
  std::optional<Frame> read_frame(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
  // The next text message (pings are skipped).
  std::optional<std::string> read_text(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
  // True when the server closed the connection (a close frame or EOF)
  // within the time-out; `code` gets the close code when one came.
  bool wait_closed(std::uint16_t* code = nullptr, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
  void close();

 private:
  bool fill(std::size_t n, std::chrono::steady_clock::time_point deadline);
  int fd_ = -1;
  int status_ = 0;
  std::string response_;
  std::string buffer_;
};

}  // namespace twk::testing
