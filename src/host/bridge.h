// The bridge between the pages and the back end: one WebSocket per window,
// admitted only with the live secret of a window the host built, which
// fixes the connection's window label for its whole life.
//
// It carries command calls to the dispatcher (on the event loop) and their
// one reply back, listen and unlisten, events from the back end and between
// pages (page-emitted events are stamped with the sender's label, which the
// page cannot choose), named page calls, page-load notices, and host
// operations, each checked against the capability of the connection's label.
//
// Threads: the transport calls accept/on_* on its network thread; emit,
// call_page and the secret calls may come from any thread. Nothing here
// calls a handler synchronously: back-end listeners, commands, host
// operations and page-load notices are posted to the event loop.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/json.h"
#include "core/commands/dispatcher.h"
#include "core/events.h"
#include "host/bridge_protocol.h"
#include "host/capability.h"
#include "host/host_ops.h"
#include "host/http_types.h"
#include "host/page_channel.h"
#include "platform/event_loop.h"

namespace twk::host {

// An event as a back-end listener receives it.
struct IncomingEvent {
  std::string event;
  Json payload;
  std::optional<std::string> source;  // the sending page's label; none from the back end
};

class Bridge final : public core::EventSink, public PageChannel {
 public:
  using Listener = std::function<void(const IncomingEvent&)>;
  using PageLoadHandler = std::function<void(const std::string& label, PageLoadEvent event)>;
  using PageThemeHandler = std::function<void(PageTheme theme)>;

  Bridge(platform::EventLoop& loop, core::commands::Dispatcher& dispatcher, const Capability& capability,
         const HostOperations& operations, std::string app_version);
  ~Bridge() override;
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  void set_transport(Transport* transport);
  void set_page_origin(std::string origin);
  // Runs on the event loop for every page-load notice of a connected page.
  void set_page_load_handler(PageLoadHandler handler);
  // Runs on the event loop for every page-theme notice of a connected page.
  void set_page_theme_handler(PageThemeHandler handler);

  // --- PageChannel ---
  std::string issue_secret(const std::string& label) override;
  void revoke(const std::string& label) override;
  Status call_page(std::string_view label, std::string_view name, const OrderedJson& args) override;
  std::string page_origin() const override;

  // --- transport side (network thread) ---
  // The label whose live secret this is, binding the connection to it; a
  // newer connection of the same label replaces an older one. nullopt: no
  // live secret matches, and nothing was recorded.
  std::optional<std::string> accept(ConnectionId id, std::string_view secret);
  void on_open(ConnectionId id);
  // `readable_after`: bytes after `data` that may be read (see ServerHandler).
  void on_message(ConnectionId id, std::string_view data, bool binary, std::size_t readable_after = 0);
  void on_close(ConnectionId id);

  // --- EventSink: from the back end ---
  void emit(std::string_view event, const OrderedJson& payload) override;
  void emit_to(std::string_view label, std::string_view event, const OrderedJson& payload) override;

  // --- back-end listeners: events emitted to every window ---
  std::uint64_t listen(std::string event, Listener listener);
  void unlisten(std::uint64_t listener_id);

  bool connected(std::string_view label) const;
  std::size_t connection_count() const;

 private:
  struct Connection {
    std::string label;
    bool open = false;
    std::set<std::string, std::less<>> events;
    int refusals_logged = 0;
    std::uint64_t refusals_unlogged = 0;
    // This page's messages posted to the event loop and not yet done there.
    int loop_jobs = 0;
  };
  // Refusal lines of all connections together, per period.
  struct RefusalBudget {
    platform::Instant period_start{};
    bool started = false;
    int logged = 0;
    std::uint64_t unlogged = 0;
  };
  // Shared with posted work so that a late reply after the bridge is gone
  // is dropped instead of touching freed memory.
  struct Shared {
    std::mutex m;
    Transport* transport = nullptr;
    std::unordered_map<ConnectionId, Connection> connections;
    std::map<std::string, ConnectionId, std::less<>> by_label;
    std::map<std::uint64_t, std::pair<std::string, std::shared_ptr<Listener>>> listeners;
    PageLoadHandler page_load;
    PageThemeHandler page_theme;
    RefusalBudget refusals;
    void send(ConnectionId id, std::string text);
  };

  // `bytes`: the message's size as it arrived.
  void handle(ConnectionId id, const std::string& label, BridgeMessage message, std::size_t bytes);
  // Runs `job` on the event loop, counted as this page's until it is done
  // there; false when the loop has ended (the job is dropped).
  bool post_for_page(ConnectionId id, std::function<void()> job);
  // Whether an earlier message of this page is still waiting for or running
  // on the event loop.
  bool waits_for_loop(ConnectionId id) const;
  // Sends the refusal to the page and logs `log_line` within the limits:
  // a few lines per connection and per minute overall, then counts.
  void refuse(ConnectionId id, std::optional<std::uint64_t> msg_id, const std::string& text,
              const std::string& log_line);
  // Under shared_->m: whether a refusal line may be written now; lines to
  // write first (a count of what was left out) go to `extra`.
  bool take_refusal_line(Connection& c, std::vector<std::string>& extra);
  // Under shared_->m: the count of a closing connection's unlogged lines.
  void note_unlogged_at_close(const Connection& c, std::vector<std::string>& extra);
  void deliver(std::string_view event, const std::string& payload_json, const std::optional<std::string>& source,
               const std::optional<std::string>& target, const Json* payload_for_backend);
  void close_locked(ConnectionId id, std::uint16_t code, const char* reason);

  platform::EventLoop& loop_;
  core::commands::Dispatcher& dispatcher_;
  const Capability& capability_;
  const HostOperations& operations_;
  const std::string app_version_;
  std::shared_ptr<Shared> shared_;
  mutable std::mutex secrets_m_;
  std::map<std::string, std::string, std::less<>> secrets_;  // label -> secret
  std::string origin_;
  std::uint64_t next_listener_ = 1;
};

}  // namespace twk::host
