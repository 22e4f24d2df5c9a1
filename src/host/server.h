// The loopback HTTP and WebSocket server of the pages. This header stays
// free of Boost: only server.cpp includes Beast and Asio, since one such
// file costs about 40 s and 1 GB of memory to compile.
//
// The server binds 127.0.0.1 only and runs one network thread. It knows
// nothing of pages or secrets: the handler answers every request and
// decides every WebSocket upgrade.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "host/http_types.h"

namespace twk::host {

// Called on the network thread.
class ServerHandler {
 public:
  virtual ~ServerHandler() = default;
  virtual HttpResponse on_http(const HttpRequest& request) = 0;
  // nullopt accepts the upgrade as connection `id`; a response refuses it.
  virtual std::optional<HttpResponse> on_upgrade(const HttpRequest& request, ConnectionId id) = 0;
  virtual void on_open(ConnectionId id) = 0;
  virtual void on_message(ConnectionId id, std::string_view data, bool binary) = 0;
  // Also called for an accepted upgrade whose handshake then failed.
  virtual void on_close(ConnectionId id) = 0;
};

struct ServerLimits {
  // One message from a page: voice audio of up to 3.8 MB goes as a JSON
  // array of byte values (about 4 characters a byte), and the whole-screen
  // JPEG of the region overlay as a data URL.
  std::size_t max_message_bytes = std::size_t{32} * 1024 * 1024;
  // Frames waiting for a page that does not read; beyond this it is cut off.
  std::size_t max_queued_bytes = std::size_t{256} * 1024 * 1024;
  std::size_t max_connections = 128;
  std::size_t max_request_header_bytes = std::size_t{16} * 1024;
  std::chrono::seconds http_idle_timeout{30};
};

class LoopbackServer final : public Transport {
 public:
  explicit LoopbackServer(ServerHandler& handler, ServerLimits limits = {});
  ~LoopbackServer() override;
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Binds 127.0.0.1:port (0: a free port) and starts the network thread;
  // the port actually bound.
  Result<std::uint16_t> start(std::uint16_t port);
  // Closes every connection and joins the network thread.
  void stop();
  std::uint16_t port() const;
  std::size_t connection_count() const;

  // --- Transport: thread-safe, never blocking ---
  void send(ConnectionId id, std::string message, bool binary) override;
  void close(ConnectionId id, std::uint16_t code, std::string reason) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace twk::host
