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
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/diag.h"
#include "platform/guard.h"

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

constexpr std::string_view kServerName = "host-server";

// A header that names whom the request is for or from, given more than
// once: the checks read one value and the browser another, so such a
// request is refused.
bool repeated_guard_header(const http::request<http::string_body>& req) {
  return req.count(http::field::host) > 1 || req.count(http::field::origin) > 1 || req.count("Sec-Fetch-Site") > 1;
}

// Accept failures that come back at once on the next try while the
// process (or system) has no descriptor or memory to spare.
bool out_of_resources(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == beast::error_code(ENFILE, beast::system_category());
}

void log_exception(const std::exception_ptr& e) {
  if (!e) return;
  platform::guarded_noexcept(kServerName, [&e] { std::rethrow_exception(e); });
}

}  // namespace

using MessageStrand = asio::strand<asio::thread_pool::executor_type>;

struct WsSession : std::enable_shared_from_this<WsSession> {
  WsSession(websocket::stream<beast::tcp_stream> s, MessageStrand st)
      : ws(std::move(s)), strand(std::move(st)), room(ws.get_executor()) {}
  websocket::stream<beast::tcp_stream> ws;
  // The connection's messages are handled here, one after another.
  MessageStrand strand;
  // Bytes of messages read but not yet handled, and the wake-up of a read
  // loop that waits for them to drop.
  std::atomic<std::size_t> pending_bytes{0};
  // Handler calls posted to the strand and not yet done there.
  std::atomic<int> strand_calls{0};
  std::atomic<bool> waiting_for_room{false};
  asio::steady_timer room;
  std::deque<std::pair<std::string, bool>> outbox;
  std::size_t queued_bytes = 0;
  bool writing = false;
  bool closing = false;
  std::optional<std::pair<std::uint16_t, std::string>> close_after_writes;
};

// An HTTP connection that has not opened a bridge with a secret.
struct Unproved {
  beast::tcp_stream* stream = nullptr;
  bool listed = false;
  std::list<Unproved*>::iterator at;
};

struct LoopbackServer::Impl {
  Impl(ServerHandler& h, ServerLimits l) : handler(h), limits(l) {}

  ServerHandler& handler;
  ServerLimits limits;
  // Threads that read and handle the pages' messages, so that the network
  // thread only moves bytes.
  asio::thread_pool messages{2};
  // Oldest first; network thread only.
  std::list<Unproved*> unproved;
  std::atomic<std::size_t> unproved_count{0};
  bool accept_failing = false;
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

  void list_unproved(Unproved& u, beast::tcp_stream& stream) {
    u.stream = &stream;
    u.at = unproved.insert(unproved.end(), &u);
    u.listed = true;
    ++unproved_count;
  }

  void unlist(Unproved& u) {
    if (!u.listed) return;
    unproved.erase(u.at);
    u.listed = false;
    --unproved_count;
  }

  // Closes the oldest connection without a secret; false when there is none.
  bool close_oldest_unproved() {
    if (unproved.empty()) return false;
    Unproved* u = unproved.front();
    unlist(*u);
    beast::error_code ignored;
    u->stream->socket().close(ignored);  // its pending operation ends with an error
    return true;
  }

  awaitable<void> accept_loop() {
    asio::steady_timer backoff(ioc);
    std::chrono::milliseconds delay{0};
    for (;;) {
      auto [ec, socket] = co_await acceptor->async_accept(kTuple);
      if (ec) {
        if (ec == asio::error::operation_aborted || !acceptor->is_open() || stopped.load()) co_return;
        // The connection stays queued, so trying again at once would fail
        // the same way for ever at full speed. Out of descriptors, the
        // oldest connection without a secret makes room; otherwise the
        // loop waits, longer each time, up to a second.
        if (out_of_resources(ec) && close_oldest_unproved()) continue;
        if (!accept_failing) {
          accept_failing = true;
          platform::diag("[host] accepting page connections failed: " + ec.message() + "; retrying with a pause");
        }
        delay = std::min(std::max(delay * 2, std::chrono::milliseconds(10)), std::chrono::milliseconds(1000));
        backoff.expires_after(delay);
        co_await backoff.async_wait(kTuple);
        continue;
      }
      delay = std::chrono::milliseconds(0);
      accept_failing = false;
      if (unproved.size() >= limits.max_unproved_connections) close_oldest_unproved();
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
    Unproved self;
    list_unproved(self, stream);
    struct Unlist {
      Impl& impl;
      Unproved& u;
      ~Unlist() { impl.unlist(u); }
    } unlist_at_end{*this, self};
    beast::flat_buffer buffer;
    bool first = true;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(static_cast<std::uint32_t>(limits.max_request_header_bytes));
      parser.body_limit(std::uint64_t{16} * 1024);
      // The first request must come soon; later ones on a kept-alive
      // connection may take longer.
      if (first) {
        stream.expires_after(limits.handshake_timeout);
      } else {
        stream.expires_after(limits.http_idle_timeout);
      }
      first = false;
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, kTuple);
      if (ec) {
        if (!self.listed) co_return;  // closed to make room for a newer connection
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
      info.repeated_guard_header = repeated_guard_header(req);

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
        // The secret is proved: the connection no longer counts against the
        // unproved limit (the connection limit above holds instead).
        unlist(self);
        stream.expires_never();
        auto session = std::make_shared<WsSession>(websocket::stream<beast::tcp_stream>(std::move(stream)),
                                                   asio::make_strand(messages));
        auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
        timeouts.handshake_timeout = limits.handshake_timeout;
        session->ws.set_option(timeouts);
        session->ws.read_message_max(limits.max_message_bytes);
        session->ws.auto_fragment(false);
        auto [aec] = co_await session->ws.async_accept(req, kTuple);
        if (aec || stopped.load()) {
          on_strand(session, [this, id] { handler.on_close(id); });
          co_return;
        }
        sessions[id] = session;
        ++session_count;
        on_strand(session, [this, id] { handler.on_open(id); });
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

  // Runs one handler call on a message thread; an exception there must not
  // end the thread for every page.
  static void guarded(const std::function<void()>& fn) { platform::guarded_noexcept("page message handling", fn); }

  // Runs `call` guarded on the connection's strand, counted while it waits
  // and runs there.
  template <typename F>
  static void on_strand(const std::shared_ptr<WsSession>& session, F call) {
    ++session->strand_calls;
    asio::post(session->strand, [session, call = std::move(call)]() mutable {
      guarded([&] { call(); });
      --session->strand_calls;
    });
  }

  awaitable<void> read_loop(ConnectionId id, std::shared_ptr<WsSession> session) {
    for (;;) {
      // A fresh buffer per message: it goes to the message thread as is,
      // without a copy, and is freed there once handled.
      auto buffer = std::make_unique<beast::flat_buffer>();
      auto [ec, n] = co_await session->ws.async_read(*buffer, kTuple);
      if (ec) break;
      const bool binary = !session->ws.got_text();
      const std::size_t size = buffer->size();
      // Room after the text for a reader that reads past its end (the
      // buffer grew geometrically while reading, so this rarely moves it).
      buffer->prepare(kMessageSlack);
      if (size <= limits.inline_message_bytes && session->strand_calls.load() == 0) {
        // Nothing of this connection is waiting, so order holds: handle it
        // here. Only this thread posts to the strand, so none can start now.
        guarded([&] {
          const auto data = buffer->cdata();
          handler.on_message(id, std::string_view(static_cast<const char*>(data.data()), data.size()), binary,
                             kMessageSlack);
        });
        continue;
      }
      session->pending_bytes += size;
      on_strand(session, [this, id, session, binary, size, buffer = std::move(buffer)]() mutable {
        guarded([&] {
          const auto data = buffer->cdata();
          handler.on_message(id, std::string_view(static_cast<const char*>(data.data()), data.size()), binary,
                             kMessageSlack);
        });
        buffer.reset();
        session->pending_bytes -= size;
        if (session->waiting_for_room.load()) {
          asio::post(ioc, [session] { session->room.cancel(); });
        }
      });
      // A page that sends faster than its messages are handled waits here:
      // the bytes held for it stay bounded.
      while (session->pending_bytes.load() > limits.max_pending_message_bytes) {
        session->waiting_for_room = true;
        if (session->pending_bytes.load() <= limits.max_pending_message_bytes) break;
        session->room.expires_after(std::chrono::milliseconds(50));
        co_await session->room.async_wait(kTuple);
      }
      session->waiting_for_room = false;
    }
    if (sessions.erase(id) != 0) --session_count;
    on_strand(session, [this, id] { handler.on_close(id); });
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

  // The network thread's loop: like ioc.run(), but after handling anything
  // it keeps polling for a short while before it sleeps. A page's call is
  // usually answered from another thread within microseconds, and a reply
  // that finds the thread awake is written at once instead of waiting for
  // the thread to be woken. With nothing happening the thread sleeps, so
  // idle pages cost no processor time.
  void run_network() {
    using SteadyClock = std::chrono::steady_clock;
    while (ioc.run_one() != 0) {
      if (limits.network_poll_after_work.count() <= 0) continue;
      auto until = SteadyClock::now() + limits.network_poll_after_work;
      while (!ioc.stopped()) {
        if (ioc.poll() != 0) {
          until = SteadyClock::now() + limits.network_poll_after_work;
        } else if (SteadyClock::now() >= until) {
          break;
        } else {
          // Another thread of this process (the one making the reply) may
          // need this processor.
          std::this_thread::yield();
        }
      }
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
    // One bad connection must not end the server for every page: a handler
    // that throws is logged and the loop goes on.
    platform::guarded_noexcept(kServerName, [&m] {
      for (;;) {
        if (platform::guarded(kServerName, [&m] { m.run_network(); })) return;  // stopped: no work left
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
  // Messages already read are handled (their replies go nowhere now).
  m.messages.join();
  m.sessions.clear();
  m.session_count = 0;
  m.acceptor.reset();
}

std::uint16_t LoopbackServer::port() const { return impl_->port.load(); }

std::size_t LoopbackServer::connection_count() const { return impl_->session_count.load(); }

std::size_t LoopbackServer::unproved_count() const { return impl_->unproved_count.load(); }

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
