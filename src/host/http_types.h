// The plain request and response records that pass between the network
// code (server.cpp, the one file that includes Beast) and the rest of the
// host, so that nothing else pays for Beast's headers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace twk::host {

using ConnectionId = std::uint64_t;

struct HttpRequest {
  std::string method;  // "GET"
  std::string target;  // "/index.html?x=1"
  std::optional<std::string> host;
  std::optional<std::string> origin;
  std::optional<std::string> sec_fetch_site;
  bool websocket_upgrade = false;
  // Host, Origin or Sec-Fetch-Site came more than once.
  bool repeated_guard_header = false;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  const std::string* header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k == name) return &v;
    }
    return nullptr;
  }
};

// Sends frames to the pages; implemented by the loopback server (and by a
// recording fake in tests). Every call is thread-safe and never blocks.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual void send(ConnectionId id, std::string message, bool binary) = 0;
  virtual void close(ConnectionId id, std::uint16_t code, std::string reason) = 0;
};

}  // namespace twk::host
