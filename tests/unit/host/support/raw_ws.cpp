#include "unit/host/support/raw_ws.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>

namespace twk::testing {
namespace {

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads until "\r\n\r\n"; what follows stays in `rest`.
std::string read_head(int fd, std::string& rest, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string data;
  char buf[4096];
  while (data.find("\r\n\r\n") == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  const auto end = data.find("\r\n\r\n");
  if (end == std::string::npos) return data;
  rest = data.substr(end + 4);
  return data.substr(0, end + 4);
}

int status_of(const std::string& head) {
  if (head.size() < 12 || head.compare(0, 5, "HTTP/") != 0) return 0;
  return std::atoi(head.c_str() + 9);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

int dial_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

std::optional<std::string> HttpResult::header(std::string_view name) const {
  const std::string want = lower(std::string(name)) + ":";
  std::size_t pos = 0;
  while ((pos = head.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    const auto end = head.find("\r\n", pos);
    if (end == std::string::npos) break;
    const std::string line = head.substr(pos, end - pos);
    if (lower(line.substr(0, want.size())) == want) {
      std::string v = line.substr(want.size());
      while (!v.empty() && v.front() == ' ') v.erase(v.begin());
      return v;
    }
  }
  return std::nullopt;
}

HttpResult http_request(std::uint16_t port, std::string_view method, std::string_view target, const Headers& extra,
                        std::string host) {
  HttpResult r;
  const int fd = dial_loopback(port);
  if (fd < 0) return r;
  if (host.empty()) host = "127.0.0.1:" + std::to_string(port);
  std::string req =
      std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
  for (const auto& [k, v] : extra) {
    if (!v.empty()) req += k + ": " + v + "\r\n";
  }
  req += "\r\n";
  write_all(fd, req);
  std::string rest;
  r.head = read_head(fd, rest, std::chrono::milliseconds(3000));
  r.status = status_of(r.head);
  r.body = rest;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 3000) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    r.body.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return r;
}

std::uint16_t Frame::close_code() const {
  if (opcode != 8 || payload.size() < 2) return 0;
  return static_cast<std::uint16_t>((static_cast<unsigned char>(payload[0]) << 8) |
                                    static_cast<unsigned char>(payload[1]));
}

RawWs::RawWs(RawWs&& o) noexcept { *this = std::move(o); }

RawWs& RawWs::operator=(RawWs&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = std::exchange(o.fd_, -1);
    status_ = o.status_;
    response_ = std::move(o.response_);
    buffer_ = std::move(o.buffer_);
  }
  return *this;
}

RawWs::~RawWs() { close(); }

void RawWs::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

RawWs RawWs::connect(std::uint16_t port, std::string_view target, std::string origin, std::string host) {
  RawWs ws;
  ws.fd_ = dial_loopback(port);
  if (ws.fd_ < 0) return ws;
  if (host.empty()) host = "127.0.0.1:" + std::to_string(port);
  std::string req = "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + host +
                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
  if (!origin.empty()) req += "Origin: " + origin + "\r\n";
  req += "\r\n";
  write_all(ws.fd_, req);
  ws.response_ = read_head(ws.fd_, ws.buffer_, std::chrono::milliseconds(3000));
  ws.status_ = status_of(ws.response_);
  return ws;
}

void RawWs::send_raw(std::string_view bytes) {
  if (fd_ >= 0) write_all(fd_, bytes);
}

void RawWs::send_frame(std::uint8_t opcode, std::string_view payload, bool fin, bool masked) {
  std::string f;
  f += static_cast<char>((fin ? 0x80 : 0) | (opcode & 0x0f));
  const std::uint8_t mask_bit = masked ? 0x80 : 0;
  const std::uint64_t n = payload.size();
  if (n < 126) {
    f += static_cast<char>(mask_bit | n);
  } else if (n < 65536) {
    f += static_cast<char>(mask_bit | 126);
    f += static_cast<char>((n >> 8) & 0xff);
    f += static_cast<char>(n & 0xff);
  } else {
    f += static_cast<char>(mask_bit | 127);
    for (int i = 7; i >= 0; --i) f += static_cast<char>((n >> (8 * i)) & 0xff);
  }
  unsigned char key[4] = {0x12, 0x34, 0x56, 0x78};
  if (masked) f.append(reinterpret_cast<char*>(key), 4);
  const std::size_t start = f.size();
  f.append(payload);
  if (masked) {
    for (std::size_t i = 0; i < payload.size(); ++i) f[start + i] = static_cast<char>(f[start + i] ^ key[i % 4]);
  }
  send_raw(f);
}

bool RawWs::fill(std::size_t n, std::chrono::steady_clock::time_point deadline) {
  char buf[65536];
  while (buffer_.size() < n) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
    if (got <= 0) return false;
    buffer_.append(buf, static_cast<std::size_t>(got));
  }
  return true;
}

std::optional<Frame> RawWs::read_frame(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (!fill(2, deadline)) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(buffer_[0]);
  const auto b1 = static_cast<unsigned char>(buffer_[1]);
  std::size_t header = 2;
  std::uint64_t len = b1 & 0x7f;
  if (len == 126) {
    if (!fill(4, deadline)) return std::nullopt;
    len = (static_cast<unsigned char>(buffer_[2]) << 8) | static_cast<unsigned char>(buffer_[3]);
    header = 4;
  } else if (len == 127) {
    if (!fill(10, deadline)) return std::nullopt;
    len = 0;
    for (int i = 0; i < 8; ++i) len = (len << 8) | static_cast<unsigned char>(buffer_[2 + i]);
    header = 10;
  }
  if (!fill(header + len, deadline)) return std::nullopt;
  Frame f;
  f.opcode = b0 & 0x0f;
  f.payload = buffer_.substr(header, len);
  buffer_.erase(0, header + len);
  return f;
}

std::optional<std::string> RawWs::read_text(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto f = read_frame(left.count() > 0 ? left : std::chrono::milliseconds(1));
    if (!f) return std::nullopt;
    if (f->opcode == 1) return f->payload;
    if (f->opcode == 8) return std::nullopt;
  }
}

bool RawWs::wait_closed(std::uint16_t* code, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    auto f = read_frame(left);
    if (!f) {
      // EOF counts as closed; a time-out does not.
      if (std::chrono::steady_clock::now() < deadline) return true;
      return false;
    }
    if (f->opcode == 8) {
      if (code != nullptr) *code = f->close_code();
      return true;
    }
  }
}

}  // namespace twk::testing
