// The one translation unit with Boost.Beast (see server.h).
#include "host/server.h"

#include <pthread.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/diag.h"

namespace twk::host {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

namespace {

std::optional<std::string> field(const http::request<http::string_body>& req, http::field f) {
  auto it = req.find(f);
  if (it == req.end()) return std::nullopt;
  return std::string(it->value());
}

http::response<http::string_body> to_beast(const HttpResponse& r, unsigned version, bool keep_alive, bool head) {
  http::response<http::string_body> res{static_cast<http::status>(r.status), version};
  for (const auto& [k, v] : r.headers) res.set(k, v);
  res.keep_alive(keep_alive);
  res.content_length(r.body.size());
  if (!head) res.body() = r.body;
  return res;
}

void log_exception(const std::exception_ptr& e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    platform::diag(std::string("[crash] host-server failed: ") + x.what());
  } catch (...) {
    platform::diag("[crash] host-server failed: unknown exception");
  }
}

}  // namespace

struct WsSession : std::enable_shared_from_this<WsSession> {
  explicit WsSession(websocket::stream<beast::tcp_stream> s) : ws(std::move(s)) {}
  websocket::stream<beast::tcp_stream> ws;
  std::deque<std::pair<std::string, bool>> outbox;
  std::size_t queued_bytes = 0;
  bool writing = false;
  bool closing = false;
  std::optional<std::pair<std::uint16_t, std::string>> close_after_writes;
};

struct LoopbackServer::Impl {
  Impl(ServerHandler& h, ServerLimits l) : handler(h), limits(l) {}

  ServerHandler& handler;
  ServerLimits limits;
  std::optional<tcp::acceptor> acceptor;
  std::thread thread;
  std::atomic<std::uint16_t> port{0};
  std::atomic<ConnectionId> next_id{1};
  // Touched on the network thread only, except the count.
  std::unordered_map<ConnectionId, std::shared_ptr<WsSession>> sessions;
  std::atomic<std::size_t> session_count{0};
  std::size_t http_count = 0;
  std::atomic<bool> stopped{false};
  // Declared last, so destroyed first: coroutines still suspended in it when
  // the server goes are destroyed while the members they use still exist.
  asio::io_context ioc{1};

  awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor->async_accept(kTuple);
      if (ec) {
        if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
        continue;
      }
      // Replies are small and a page waits for each: no Nagle delay.
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      asio::co_spawn(ioc, http_session(beast::tcp_stream(std::move(socket))), log_exception);
    }
  }

  awaitable<void> http_session(beast::tcp_stream stream) {
    ++http_count;
    struct Count {
      std::size_t& n;
      ~Count() { --n; }
    } count{http_count};
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(static_cast<std::uint32_t>(limits.max_request_header_bytes));
      parser.body_limit(std::uint64_t{16} * 1024);
      stream.expires_after(limits.http_idle_timeout);
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, kTuple);
      if (ec) {
        if (ec != http::error::end_of_stream && ec != beast::error::timeout && ec != asio::error::eof) {
          // A malformed or oversized request gets a plain refusal, then the
          // connection ends.
          http::response<http::string_body> res{http::status::bad_request, 11};
          res.set(http::field::content_type, "text/plain; charset=utf-8");
          res.body() = "Bad request.\n";
          res.keep_alive(false);
          res.prepare_payload();
          co_await http::async_write(stream, res, kTuple);
        }
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        co_return;
      }
      http::request<http::string_body> req = parser.release();
      HttpRequest info;
      info.method = std::string(req.method_string());
      info.target = std::string(req.target());
      info.host = field(req, http::field::host);
      info.origin = field(req, http::field::origin);
      auto site = req.find("Sec-Fetch-Site");
      if (site != req.end()) info.sec_fetch_site = std::string(site->value());
      info.websocket_upgrade = websocket::is_upgrade(req);

      if (info.websocket_upgrade) {
        std::optional<HttpResponse> refusal;
        const ConnectionId id = next_id++;
        if (session_count.load() >= limits.max_connections) {
          refusal = HttpResponse{503, {{"Content-Type", "text/plain; charset=utf-8"}}, "Too many connections.\n"};
        } else {
          refusal = handler.on_upgrade(info, id);
        }
        if (refusal) {
          auto res = to_beast(*refusal, req.version(), false, false);
          co_await http::async_write(stream, res, kTuple);
          beast::error_code ignored;
          stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
          co_return;
        }
        stream.expires_never();
        auto session = std::make_shared<WsSession>(websocket::stream<beast::tcp_stream>(std::move(stream)));
        session->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        session->ws.read_message_max(limits.max_message_bytes);
        session->ws.auto_fragment(false);
        auto [aec] = co_await session->ws.async_accept(req, kTuple);
        if (aec || stopped.load()) {
          handler.on_close(id);
          co_return;
        }
        sessions[id] = session;
        ++session_count;
        handler.on_open(id);
        co_await read_loop(id, session);
        co_return;
      }

      const bool head = req.method() == http::verb::head;
      HttpResponse r = handler.on_http(info);
      auto res = to_beast(r, req.version(), req.keep_alive(), head);
      auto [wec, wn] = co_await http::async_write(stream, res, kTuple);
      if (wec || !res.keep_alive()) {
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        co_return;
      }
    }
  }

  awaitable<void> read_loop(ConnectionId id, std::shared_ptr<WsSession> session) {
    beast::flat_buffer buffer;
    for (;;) {
      buffer.clear();
      auto [ec, n] = co_await session->ws.async_read(buffer, kTuple);
      if (ec) break;
      const auto data = buffer.cdata();
      const std::string_view text(static_cast<const char*>(data.data()), data.size());
      handler.on_message(id, text, !session->ws.got_text());
    }
    if (sessions.erase(id) != 0) --session_count;
    handler.on_close(id);
  }

  awaitable<void> write_loop(std::shared_ptr<WsSession> session) {
    session->writing = true;
    while (!session->outbox.empty() && !session->closing) {
      auto [text, binary] = std::move(session->outbox.front());
      session->outbox.pop_front();
      session->queued_bytes -= text.size();
      session->ws.binary(binary);
      auto [ec, n] = co_await session->ws.async_write(asio::buffer(text), kTuple);
      if (ec) {
        session->outbox.clear();
        session->queued_bytes = 0;
        break;
      }
    }
    session->writing = false;
    if (session->close_after_writes && !session->closing) {
      session->closing = true;
      const auto [code, reason] = *session->close_after_writes;
      websocket::close_reason cr(static_cast<websocket::close_code>(code), reason);
      co_await session->ws.async_close(cr, kTuple);
    }
  }

  void do_send(ConnectionId id, std::string message, bool binary) {
    auto it = sessions.find(id);
    if (it == sessions.end()) return;
    auto& s = it->second;
    if (s->closing || s->close_after_writes) return;
    if (s->queued_bytes + message.size() > limits.max_queued_bytes) {
      // The page stopped reading; holding more would only grow memory.
      s->outbox.clear();
      s->queued_bytes = 0;
      do_close(id, 1008, "not reading");
      return;
    }
    s->queued_bytes += message.size();
    s->outbox.emplace_back(std::move(message), binary);
    if (!s->writing) asio::co_spawn(ioc, write_loop(s), log_exception);
  }

  void do_close(ConnectionId id, std::uint16_t code, std::string reason) {
    auto it = sessions.find(id);
    if (it == sessions.end()) return;
    auto s = it->second;
    if (s->closing || s->close_after_writes) return;
    s->close_after_writes = std::make_pair(code, std::move(reason));
    if (!s->writing) asio::co_spawn(ioc, write_loop(s), log_exception);
  }
};

LoopbackServer::LoopbackServer(ServerHandler& handler, ServerLimits limits)
    : impl_(std::make_unique<Impl>(handler, limits)) {}

LoopbackServer::~LoopbackServer() {
  // join() throws when the server's own thread destroys it; a destructor must not.
  try {
    stop();
  } catch (...) {
    log_exception(std::current_exception());
  }
}

Result<std::uint16_t> LoopbackServer::start(std::uint16_t port) {
  Impl& m = *impl_;
  if (m.thread.joinable()) return fail("the page server is already running");
  beast::error_code ec;
  tcp::acceptor acceptor(m.ioc);
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("could not listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
  m.port = acceptor.local_endpoint().port();
  m.acceptor.emplace(std::move(acceptor));
  asio::co_spawn(m.ioc, m.accept_loop(), log_exception);
  m.thread = std::thread([&m] {
    pthread_setname_np(pthread_self(), "host-server");
    platform::run_guarded("host-server", [&m] {
      for (;;) {
        try {
          m.ioc.run();
          return;
        } catch (const std::exception& e) {
          // One bad connection must not end the server for every page.
          platform::diag(std::string("[crash] host-server failed: ") + e.what());
        }
      }
    });
  });
  return m.port.load();
}

void LoopbackServer::stop() {
  Impl& m = *impl_;
  if (!m.thread.joinable()) return;
  m.stopped = true;
  asio::post(m.ioc, [&m] {
    beast::error_code ignored;
    if (m.acceptor) m.acceptor->close(ignored);
    for (auto& [id, s] : m.sessions) beast::get_lowest_layer(s->ws).socket().close(ignored);
  });
  // Pending reads end with errors, their sessions close and nothing is
  // left to run: ioc.run() returns. A connection still in its HTTP phase
  // would wait for its idle time-out, so the loop is also stopped.
  asio::post(m.ioc, [&m] { m.ioc.stop(); });
  m.thread.join();
  m.sessions.clear();
  m.session_count = 0;
  m.acceptor.reset();
}

std::uint16_t LoopbackServer::port() const { return impl_->port.load(); }

std::size_t LoopbackServer::connection_count() const { return impl_->session_count.load(); }

void LoopbackServer::send(ConnectionId id, std::string message, bool binary) {
  Impl* m = impl_.get();
  asio::post(m->ioc,
             [m, id, message = std::move(message), binary]() mutable { m->do_send(id, std::move(message), binary); });
}

void LoopbackServer::close(ConnectionId id, std::uint16_t code, std::string reason) {
  Impl* m = impl_.get();
  asio::post(m->ioc, [m, id, code, reason = std::move(reason)]() mutable { m->do_close(id, code, std::move(reason)); });
}

}  // namespace twk::host
