#include "host/bridge.h"

#include "base/utf8.h"
#include "core/log.h"
#include "host/random.h"

namespace twk::host {
namespace {

// Window secrets: 256 random bits, as hex so that they travel in a URL as is.
constexpr std::size_t kSecretBytes = 32;
// A misbehaving page could fill the log: each connection logs this many
// refused messages, all connections together this many a minute (a page can
// reconnect), and what was left out is counted instead.
constexpr int kRefusalsLoggedPerConnection = 5;
constexpr int kRefusalsLoggedPerPeriod = 20;
constexpr std::chrono::seconds kRefusalPeriod{60};
constexpr std::uint16_t kCloseWindowGone = 4001;
constexpr std::uint16_t kCloseReplaced = 4002;
// The largest message with a host operation.
constexpr std::size_t kMaxHostMessageBytes = std::size_t{64} * 1024;

std::string loggable(std::string_view text) { return utf8::escape_controls(utf8::prefix_bytes(text, 80)); }

}  // namespace

void Bridge::Shared::send(ConnectionId id, std::string text) {
  std::lock_guard g(m);
  auto it = connections.find(id);
  if (it == connections.end() || transport == nullptr) return;
  transport->send(id, std::move(text), false);
}

Bridge::Bridge(platform::EventLoop& loop, core::commands::Dispatcher& dispatcher, const Capability& capability,
               const HostOperations& operations, std::string app_version)
    : loop_(loop),
      dispatcher_(dispatcher),
      capability_(capability),
      operations_(operations),
      app_version_(std::move(app_version)),
      shared_(std::make_shared<Shared>()) {}

Bridge::~Bridge() {
  std::lock_guard g(shared_->m);
  shared_->transport = nullptr;
  shared_->connections.clear();
  shared_->by_label.clear();
  shared_->listeners.clear();
  shared_->page_load = nullptr;
  shared_->page_theme = nullptr;
}

void Bridge::set_transport(Transport* transport) {
  std::lock_guard g(shared_->m);
  shared_->transport = transport;
}

void Bridge::set_page_origin(std::string origin) {
  std::lock_guard g(secrets_m_);
  origin_ = std::move(origin);
}

std::string Bridge::page_origin() const {
  std::lock_guard g(secrets_m_);
  return origin_;
}

void Bridge::set_page_load_handler(PageLoadHandler handler) {
  std::lock_guard g(shared_->m);
  shared_->page_load = std::move(handler);
}

void Bridge::set_page_theme_handler(PageThemeHandler handler) {
  std::lock_guard g(shared_->m);
  shared_->page_theme = std::move(handler);
}

bool Bridge::take_refusal_line(Connection& c, std::vector<std::string>& extra) {
  RefusalBudget& b = shared_->refusals;
  const platform::Instant now = loop_.clock().now();
  if (!b.started || now - b.period_start >= kRefusalPeriod) {
    if (b.unlogged > 0) {
      extra.push_back("[host] " + std::to_string(b.unlogged) +
                      " more refused bridge messages were not logged (the limit is " +
                      std::to_string(kRefusalsLoggedPerPeriod) + " lines a minute)");
    }
    b.started = true;
    b.period_start = now;
    b.logged = 0;
    b.unlogged = 0;
  }
  if (c.refusals_logged >= kRefusalsLoggedPerConnection) {
    ++c.refusals_unlogged;
    return false;
  }
  if (b.logged >= kRefusalsLoggedPerPeriod) {
    ++b.unlogged;
    return false;
  }
  ++c.refusals_logged;
  ++b.logged;
  return true;
}

void Bridge::note_unlogged_at_close(const Connection& c, std::vector<std::string>& extra) {
  if (c.refusals_unlogged == 0) return;
  RefusalBudget& b = shared_->refusals;
  if (b.logged >= kRefusalsLoggedPerPeriod) {
    // The period's count will say it.
    b.unlogged += c.refusals_unlogged;
    return;
  }
  ++b.logged;
  extra.push_back("[host] " + std::to_string(c.refusals_unlogged) + " more refused bridge messages from " + c.label +
                  " were not logged");
}

void Bridge::close_locked(ConnectionId id, std::uint16_t code, const char* reason) {
  auto it = shared_->connections.find(id);
  if (it == shared_->connections.end()) return;
  std::vector<std::string> lines;
  note_unlogged_at_close(it->second, lines);
  for (const auto& line : lines) core::write_log_line(line);
  auto label = shared_->by_label.find(it->second.label);
  if (label != shared_->by_label.end() && label->second == id) shared_->by_label.erase(label);
  shared_->connections.erase(it);
  if (shared_->transport != nullptr) shared_->transport->close(id, code, reason);
}

std::string Bridge::issue_secret(const std::string& label) {
  std::string secret = random_hex(kSecretBytes);
  std::lock_guard g(secrets_m_);
  secrets_[label] = secret;
  std::lock_guard s(shared_->m);
  auto it = shared_->by_label.find(label);
  if (it != shared_->by_label.end()) close_locked(it->second, kCloseWindowGone, "window rebuilt");
  return secret;
}

void Bridge::revoke(const std::string& label) {
  std::lock_guard g(secrets_m_);
  secrets_.erase(label);
  std::lock_guard s(shared_->m);
  auto it = shared_->by_label.find(label);
  if (it != shared_->by_label.end()) close_locked(it->second, kCloseWindowGone, "window closed");
}

std::optional<std::string> Bridge::accept(ConnectionId id, std::string_view secret) {
  std::lock_guard g(secrets_m_);
  std::optional<std::string> label;
  // Every live secret is compared in full, so a guess learns nothing from
  // the time the answer takes.
  for (const auto& [l, s] : secrets_) {
    if (constant_time_equal(s, secret) && !secret.empty()) label = l;
  }
  if (!label) return std::nullopt;
  std::lock_guard s(shared_->m);
  auto old = shared_->by_label.find(*label);
  if (old != shared_->by_label.end()) close_locked(old->second, kCloseReplaced, "replaced by a newer page");
  shared_->connections[id] = Connection{*label, false, {}, 0};
  shared_->by_label[*label] = id;
  return label;
}

void Bridge::on_open(ConnectionId id) {
  std::lock_guard g(shared_->m);
  auto it = shared_->connections.find(id);
  if (it == shared_->connections.end()) return;
  it->second.open = true;
  if (shared_->transport != nullptr) {
    // No backdrop on this platform: pages always get the opaque look.
    shared_->transport->send(id, hello_message(it->second.label, app_version_, false), false);
  }
}

void Bridge::on_close(ConnectionId id) {
  std::vector<std::string> lines;
  {
    std::lock_guard g(shared_->m);
    auto it = shared_->connections.find(id);
    if (it == shared_->connections.end()) return;
    note_unlogged_at_close(it->second, lines);
    auto label = shared_->by_label.find(it->second.label);
    if (label != shared_->by_label.end() && label->second == id) shared_->by_label.erase(label);
    shared_->connections.erase(it);
  }
  for (const auto& line : lines) core::write_log_line(line);
}

void Bridge::refuse(ConnectionId id, std::optional<std::uint64_t> msg_id, const std::string& text,
                    const std::string& log_line) {
  std::vector<std::string> lines;
  {
    std::lock_guard g(shared_->m);
    auto it = shared_->connections.find(id);
    if (it == shared_->connections.end()) return;
    if (take_refusal_line(it->second, lines)) lines.push_back(log_line);
    if (shared_->transport != nullptr) shared_->transport->send(id, error_message(msg_id, text), false);
  }
  for (const auto& line : lines) core::write_log_line(line);
}

void Bridge::on_message(ConnectionId id, std::string_view data, bool binary, std::size_t readable_after) {
  std::string label;
  {
    std::lock_guard g(shared_->m);
    auto it = shared_->connections.find(id);
    if (it == shared_->connections.end() || !it->second.open) return;
    label = it->second.label;
  }
  ReadResult r = read_bridge_message(data, binary, readable_after);
  if (!r.message) {
    refuse(id, r.id, r.error, "[host] refused a bridge message from " + label + ": " + loggable(r.error));
    return;
  }
  if (r.message->kind == MessageKind::kHost && data.size() > kMaxHostMessageBytes) {
    // Window operations take a few numbers or a title: one this large would
    // only hold the event loop while it is read there and freed.
    refuse(id, r.message->id, "Host operation arguments are too large.",
           "[host] refused a host operation of " + std::to_string(data.size()) + " bytes from " + label);
    return;
  }
  handle(id, label, std::move(*r.message), data.size());
}

void Bridge::handle(ConnectionId id, const std::string& label, BridgeMessage m, std::size_t bytes) {
  auto shared = shared_;
  auto checked = [&](std::string_view op) {
    if (capability_.allows(label, op)) return true;
    refuse(id, m.id, operation_refused(op, label), "[host] refused " + loggable(op) + " for window " + label);
    return false;
  };
  switch (m.kind) {
    case MessageKind::kCall: {
      const std::uint64_t call_id = *m.id;
      auto reply = [shared, id, call_id](core::commands::Reply r) {
        shared->send(id, reply_message(call_id, std::move(r)));
      };
      // Program commands are never checked against the capability: every
      // page may call every command. An unknown command is answered here.
      // A sync command's arguments are read here too, and only its body
      // goes to the event loop. A call for the task pool or the blocking
      // worker starts from here, one thread hand-off sooner, unless an
      // earlier message of this page still waits for the event loop: then it
      // queues behind that one, so that a page's calls start in the order it
      // sent them (a sync set followed by an async read sees the set).
      const core::commands::Command* command = dispatcher_.table().find(m.name);
      if (command == nullptr) {
        reply(fail(core::commands::command_not_found(m.name)));
        return;
      }
      if (command->kind == core::commands::CommandKind::kSync) {
        // A job the ending loop drops replies the could-not-run error.
        if (auto job = dispatcher_.bind_sync(*command, std::move(m.args), std::move(reply), bytes)) {
          post_for_page(id, std::move(job));
        }
        return;
      }
      if (!waits_for_loop(id)) {
        dispatcher_.invoke(m.name, std::move(m.args), std::move(reply), bytes);
        return;
      }
      auto& dispatcher = dispatcher_;
      const bool posted = post_for_page(
          id, [&dispatcher, reply, bytes, name = std::move(m.name), payload = std::move(m.args)]() mutable {
            dispatcher.invoke(name, std::move(payload), reply, bytes);
          });
      if (!posted) reply(fail("The app is shutting down."));
      return;
    }
    case MessageKind::kListen:
    case MessageKind::kUnlisten: {
      const bool listen = m.kind == MessageKind::kListen;
      if (!checked(listen ? "event.listen" : "event.unlisten")) return;
      std::lock_guard g(shared->m);
      auto it = shared->connections.find(id);
      if (it == shared->connections.end()) return;
      if (listen) {
        it->second.events.insert(m.name);
      } else {
        it->second.events.erase(m.name);
      }
      // Sent after the change: once the page has this reply, the listener is live.
      if (shared->transport != nullptr) shared->transport->send(id, reply_message(*m.id, OrderedJson(nullptr)), false);
      return;
    }
    case MessageKind::kEmit: {
      if (!checked(m.target ? "event.emit_to" : "event.emit")) return;
      const Json& payload = std::get<Json>(m.args);
      deliver(m.name, write_compact(payload), label, m.target, &payload);
      if (m.id) shared->send(id, reply_message(*m.id, OrderedJson(nullptr)));
      return;
    }
    case MessageKind::kHost: {
      if (!checked(m.name)) return;
      const std::uint64_t call_id = *m.id;
      auto& operations = operations_;
      const bool posted = post_for_page(id, [&operations, shared, id, call_id, label, op = std::move(m.name),
                                             args = std::move(std::get<Json>(m.args))] {
        operations.run(op, label, args, [shared, id, call_id](core::commands::Reply r) {
          shared->send(id, reply_message(call_id, std::move(r)));
        });
      });
      if (!posted) shared->send(id, reply_message(call_id, fail("The app is shutting down.")));
      return;
    }
    case MessageKind::kPageLoad: {
      const PageLoadEvent event = m.page_load;
      post_for_page(id, [shared, label, event] {
        PageLoadHandler handler;
        {
          std::lock_guard g(shared->m);
          handler = shared->page_load;
        }
        if (handler) handler(label, event);
      });
      return;
    }
    case MessageKind::kPageTheme: {
      const PageTheme theme = m.page_theme;
      post_for_page(id, [shared, theme] {
        PageThemeHandler handler;
        {
          std::lock_guard g(shared->m);
          handler = shared->page_theme;
        }
        if (handler) handler(theme);
      });
      return;
    }
  }
}

bool Bridge::post_for_page(ConnectionId id, std::function<void()> job) {
  auto count = [shared = shared_, id](int by) {
    std::lock_guard g(shared->m);
    auto it = shared->connections.find(id);
    if (it != shared->connections.end()) it->second.loop_jobs += by;
  };
  count(+1);
  // Counted down once the job has run; a job the ending loop drops leaves
  // the count up, which only keeps later calls on the loop road.
  const bool posted = loop_.post([job = std::move(job), count] {
    job();
    count(-1);
  });
  if (!posted) count(-1);
  return posted;
}

bool Bridge::waits_for_loop(ConnectionId id) const {
  std::lock_guard g(shared_->m);
  auto it = shared_->connections.find(id);
  return it != shared_->connections.end() && it->second.loop_jobs > 0;
}

void Bridge::deliver(std::string_view event, const std::string& payload_json, const std::optional<std::string>& source,
                     const std::optional<std::string>& target, const Json* payload_for_backend) {
  const std::string text = event_message(event, payload_json, source);
  std::vector<std::uint64_t> backend;
  {
    std::lock_guard g(shared_->m);
    if (shared_->transport != nullptr) {
      if (target) {
        // To one window: that window's page only.
        auto it = shared_->by_label.find(*target);
        if (it != shared_->by_label.end()) {
          const Connection& c = shared_->connections.at(it->second);
          if (c.open && c.events.count(event) != 0) shared_->transport->send(it->second, text, false);
        }
      } else {
        for (const auto& [cid, c] : shared_->connections) {
          if (c.open && c.events.count(event) != 0) shared_->transport->send(cid, text, false);
        }
      }
    }
    if (!target) {
      for (const auto& [lid, entry] : shared_->listeners) {
        if (entry.first == event) backend.push_back(lid);
      }
    }
  }
  if (backend.empty()) return;
  auto shared = shared_;
  IncomingEvent incoming{std::string(event), payload_for_backend != nullptr ? *payload_for_backend : Json(), source};
  if (payload_for_backend == nullptr) {
    auto parsed = parse_json(payload_json);
    incoming.payload = parsed ? std::move(*parsed) : Json();
  }
  for (std::uint64_t lid : backend) {
    loop_.post([shared, lid, incoming] {
      std::shared_ptr<Listener> l;
      {
        std::lock_guard g(shared->m);
        auto it = shared->listeners.find(lid);
        if (it == shared->listeners.end()) return;  // unlistened meanwhile
        l = it->second.second;
      }
      (*l)(incoming);
    });
  }
}

void Bridge::emit(std::string_view event, const OrderedJson& payload) {
  deliver(event, dump_compact(payload), std::nullopt, std::nullopt, nullptr);
}

void Bridge::emit_to(std::string_view label, std::string_view event, const OrderedJson& payload) {
  deliver(event, dump_compact(payload), std::nullopt, std::string(label), nullptr);
}

std::uint64_t Bridge::listen(std::string event, Listener listener) {
  std::lock_guard g(shared_->m);
  const std::uint64_t id = next_listener_++;
  shared_->listeners[id] = {std::move(event), std::make_shared<Listener>(std::move(listener))};
  return id;
}

void Bridge::unlisten(std::uint64_t listener_id) {
  std::lock_guard g(shared_->m);
  shared_->listeners.erase(listener_id);
}

Status Bridge::call_page(std::string_view label, std::string_view name, const OrderedJson& args) {
  std::lock_guard g(shared_->m);
  auto it = shared_->by_label.find(label);
  if (it == shared_->by_label.end() || !shared_->connections.at(it->second).open || shared_->transport == nullptr) {
    return fail("Window " + std::string(label) + " has no page.");
  }
  shared_->transport->send(it->second, page_call_message(name, args), false);
  return {};
}

bool Bridge::connected(std::string_view label) const {
  std::lock_guard g(shared_->m);
  auto it = shared_->by_label.find(label);
  return it != shared_->by_label.end() && shared_->connections.at(it->second).open;
}

std::size_t Bridge::connection_count() const {
  std::lock_guard g(shared_->m);
  return shared_->connections.size();
}

}  // namespace twk::host
