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

// on_http and on_upgrade are called on the network thread. on_open,
// on_message and on_close are called in order for each connection, on a
// message thread (a large message of one page never holds up the others);
// a small message (ServerLimits::inline_message_bytes) that finds none of its
// connection's calls waiting or running is handled on the network thread
// instead, one thread hand-off sooner, so on_message must not wait for
// anything slow.
inline constexpr std::size_t kMessageSlack = 64;

class ServerHandler {
 public:
  virtual ~ServerHandler() = default;
  virtual HttpResponse on_http(const HttpRequest& request) = 0;
  // nullopt accepts the upgrade as connection `id`; a response refuses it.
  virtual std::optional<HttpResponse> on_upgrade(const HttpRequest& request, ConnectionId id) = 0;
  virtual void on_open(ConnectionId id) = 0;
  // `readable_after` bytes after `data` may be read (the server leaves at
  // least kMessageSlack there, so a reader can read the text in place).
  virtual void on_message(ConnectionId id, std::string_view data, bool binary, std::size_t readable_after) = 0;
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
  // Connections that have not (yet) opened a bridge with a window secret:
  // page and file requests and upgrades in progress. Beyond this the oldest
  // is closed, so idle connections cannot use up the process's descriptors
  // and a new page still gets in.
  std::size_t max_unproved_connections = 256;
  // From the connection to its first complete request, and for the
  // WebSocket handshake.
  std::chrono::milliseconds handshake_timeout{5000};
  std::size_t max_request_header_bytes = std::size_t{16} * 1024;
  std::chrono::seconds http_idle_timeout{30};
  // Messages read from one page but not yet handled; beyond this the page's
  // connection is not read until they are.
  std::size_t max_pending_message_bytes = std::size_t{64} * 1024 * 1024;
  // Messages up to this size may be handled on the network thread (see
  // ServerHandler); 0: always on a message thread.
  std::size_t inline_message_bytes = 4096;
  // After handling anything, the network thread stays awake this long,
  // polling, before it sleeps: a reply made on another thread meanwhile is
  // written without waking it. 0: it sleeps at once.
  std::chrono::microseconds network_poll_after_work{50};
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
  // Open connections without a proved secret (see ServerLimits).
  std::size_t unproved_count() const;

  // --- Transport: thread-safe, never blocking ---
  void send(ConnectionId id, std::string message, bool binary) override;
  void close(ConnectionId id, std::uint16_t code, std::string reason) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace twk::host
