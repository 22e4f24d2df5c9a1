#include "platform/x11/x11_windows.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/res.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <vector>

#include "base/utf8.h"
#include "platform/diag.h"
#include "platform/x11/x11_accessibility.h"
#include "platform/x11/x11_facts.h"

namespace twk::platform::x11 {
namespace {

using SteadyClock = std::chrono::steady_clock;

// How long set_foreground_window waits for the window manager to make the
// window active (measured: 12-19 ms under load).
constexpr std::chrono::milliseconds kActivationWait{100};
// Deeper than any toolkit nests the window holding the keyboard.
constexpr int kMaxTreeDepth = 64;
// Clients whose process is unknown (no _NET_WM_PID, not local) get a
// thread id from their X client number, above every process id.
constexpr std::uint32_t kMadeUpThreadBase = 0x80000000u;
// A message's time-out is at most this long here: a ping unanswered for it
// means a hung client.
constexpr std::chrono::milliseconds kMaxPingWait{5000};

// The process of a local client's window, as the X server knows it.
std::optional<std::uint32_t> server_pid(Connection& q, xcb_window_t xid) {
  xcb_res_client_id_spec_t spec{xid, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  xcb_generic_error_t* error = nullptr;
  auto reply = owned(xcb_res_query_client_ids_reply(q.get(), xcb_res_query_client_ids(q.get(), 1, &spec), &error));
  std::free(error);
  if (!reply) return std::nullopt;
  for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem > 0; xcb_res_client_id_value_next(&it)) {
    if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) == 0 || it.data->length != 4) continue;
    const std::uint32_t pid = *xcb_res_client_id_value_value(it.data);
    if (pid > 0 && pid < kMadeUpThreadBase) return pid;
  }
  return std::nullopt;
}

// The process a window names itself (_NET_WM_PID): its client's word only.
std::optional<std::uint32_t> claimed_pid(Connection& q, xcb_window_t xid) {
  auto p = q.property(xid, "_NET_WM_PID");
  if (!p || p->type != XCB_ATOM_CARDINAL) return std::nullopt;
  auto items = p->items32();
  if (items.size() == 1 && items.front() > 0 && items.front() < kMadeUpThreadBase) return items.front();
  return std::nullopt;
}

std::u16string cut_units(std::u16string text, std::size_t buffer_units) {
  const std::size_t keep = buffer_units == 0 ? 0 : buffer_units - 1;
  if (text.size() > keep) text.resize(keep);
  return text;
}

}  // namespace

// The foreground listeners: of the switches (`by_id`), and of every change
// of the active window and of its title (`titles`). The event thread calls
// them under `m`, so a dropped watch is never called again.
struct X11Windows::Listeners {
  std::mutex m;
  std::map<std::uint64_t, ChangeListener> by_id;
  std::map<std::uint64_t, ChangeListener> titles;
  std::uint64_t next = 1;

  void call(const std::map<std::uint64_t, ChangeListener>& which) {
    std::lock_guard g(m);
    for (const auto& [id, listener] : which) {
      if (listener) listener();
    }
  }
};

namespace {

class ForegroundWatch final : public ChangeWatch {
 public:
  ForegroundWatch(std::weak_ptr<void> owner, std::function<void()> drop)
      : owner_(std::move(owner)), drop_(std::move(drop)) {}
  ~ForegroundWatch() override {
    if (!owner_.expired()) drop_();
  }

 private:
  std::weak_ptr<void> owner_;
  std::function<void()> drop_;
};

}  // namespace

Result<std::unique_ptr<X11Windows>> X11Windows::open(const std::string& display_name,
                                                     std::function<void()> on_display_lost) {
  auto q = Connection::open(display_name);
  if (!q) return fail(q.error());
  auto ev = Connection::open(display_name);
  if (!ev) return fail(ev.error());
  auto ping = Connection::open(display_name);
  if (!ping) return fail(ping.error());
  std::unique_ptr<X11Windows> w(
      new X11Windows(std::move(q).value(), std::move(ev).value(), std::move(ping).value(), std::move(on_display_lost)));
  if (w->wake_fd_ < 0) return fail("the window watch cannot be woken (eventfd failed)");
  Connection& ev_conn = *w->ev_;
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  if (ev_conn.check(xcb_change_window_attributes_checked(ev_conn.get(), ev_conn.root(), XCB_CW_EVENT_MASK, &mask)) !=
      0) {
    return fail("the root window's changes cannot be watched");
  }
  {
    std::lock_guard g(w->m_);
    w->active_ = w->read_active();
    w->last_switch_ = w->active_;
    w->watch_title_of(w->active_);
  }
  X11Windows* self = w.get();
  w->events_ = std::thread([self] { self->run_events(); });
  return w;
}

X11Windows::X11Windows(std::unique_ptr<Connection> q, std::unique_ptr<Connection> ev, std::unique_ptr<Connection> ping,
                       std::function<void()> on_display_lost)
    : q_(std::move(q)),
      ev_(std::move(ev)),
      ping_(std::move(ping)),
      on_display_lost_(std::move(on_display_lost)),
      own_pid_(static_cast<std::uint32_t>(::getpid())),
      listeners_(std::make_shared<Listeners>()),
      wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

// A thread that waits for a reply on the watch's connection reads
// whatever the server sent before it off the socket, events included, into
// the library's queue, where the watch's poll of the socket never sees
// them: a switch announced then waited for the next event. The watch looks
// at its queue again.
void X11Windows::wake_events() {
  if (wake_fd_ < 0) return;
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

// Selects `mask` of the window's events on the watch's connection (a round
// trip, from any thread); false when the window is gone.
bool X11Windows::select_events(xcb_window_t xid, std::uint32_t mask) {
  const bool gone = ev_->check(xcb_change_window_attributes_checked(ev_->get(), xid, XCB_CW_EVENT_MASK, &mask)) != 0;
  wake_events();
  return !gone;
}

X11Windows::~X11Windows() {
  stop_ = true;
  wake_events();
  if (events_.joinable()) events_.join();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void X11Windows::set_accessibility(X11Accessibility* accessibility) { a11y_ = accessibility; }

// --- the event thread ---

void X11Windows::run_events() {
  ::pthread_setname_np(::pthread_self(), "x11-windows");
  try {
    const xcb_atom_t active_atom = ev_->atom("_NET_ACTIVE_WINDOW");
    const xcb_atom_t net_name_atom = ev_->atom("_NET_WM_NAME");
    pollfd fds[2] = {{ev_->fd(), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    while (!stop_) {
      // Events already read from the socket are handled before resting.
      while (xcb_generic_event_t* raw = xcb_poll_for_event(ev_->get())) {
        auto event = owned(raw);
        switch (event->response_type & 0x7F) {
          case XCB_PROPERTY_NOTIFY: {
            const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
            if (p->window == ev_->root() && p->atom == active_atom) {
              on_active_changed();
            } else if (p->window == titled_ && (p->atom == net_name_atom || p->atom == XCB_ATOM_WM_NAME)) {
              listeners_->call(listeners_->titles);
            }
            break;
          }
          case XCB_DESTROY_NOTIFY:
            retire(reinterpret_cast<const xcb_destroy_notify_event_t*>(event.get())->window);
            break;
          default:
            break;
        }
      }
      if (ev_->broken()) break;
      fds[0].revents = fds[1].revents = 0;
      // Rests until the display, the destructor or another thread's reply
      // on this connection speaks: no timer.
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if ((fds[1].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        (void)!::read(wake_fd_, &count, sizeof count);
      }
      if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && xcb_poll_for_event(ev_->get()) == nullptr &&
          ev_->broken()) {
        break;
      }
    }
  } catch (const std::exception& e) {
    diag(std::string("[x11] the window watch ended: ") + e.what());
  } catch (...) {
    diag("[x11] the window watch ended");
  }
  if (!stop_ && ev_->broken()) {
    {
      std::lock_guard g(m_);
      active_cv_.notify_all();
    }
    if (on_display_lost_) on_display_lost_();
  }
}

void X11Windows::on_active_changed() {
  xcb_window_t now = XCB_WINDOW_NONE;
  auto prop = ev_->property(ev_->root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
  if (prop) {
    auto items = prop->items32();
    if (!items.empty()) now = items.front();
  }
  bool switched = false;
  bool changed = false;
  {
    std::lock_guard g(m_);
    changed = now != active_;
    active_ = now;
    // The None between two windows is no switch; neither is the same window again.
    if (now != XCB_WINDOW_NONE && now != last_switch_) {
      last_switch_ = now;
      switched = true;
    }
    if (changed) watch_title_of(now);
    active_cv_.notify_all();
  }
  if (switched) listeners_->call(listeners_->by_id);
  if (changed) listeners_->call(listeners_->titles);
}

// The active window's property changes are watched (its title's are
// announced); the one before it goes back to its destruction alone. The
// server has taken the new mask before the switch is announced (a round
// trip): a listener that renames the window it was told of is heard. A
// request left in the buffer waited for the connection's next round trip,
// and a title changed meanwhile went unheard. A window already gone answers
// with an error, ignored.
void X11Windows::watch_title_of(xcb_window_t xid) {
  const std::uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  if (titled_ != XCB_WINDOW_NONE) {
    xcb_change_window_attributes(ev_->get(), titled_, XCB_CW_EVENT_MASK, &structure);
  }
  titled_ = xid == ev_->root() ? static_cast<xcb_window_t>(XCB_WINDOW_NONE) : xid;
  if (titled_ != XCB_WINDOW_NONE) {
    const std::uint32_t both = structure | XCB_EVENT_MASK_PROPERTY_CHANGE;
    (void)ev_->check(xcb_change_window_attributes_checked(ev_->get(), titled_, XCB_CW_EVENT_MASK, &both));
  } else {
    ev_->flush();
  }
  xcb_flush(ev_->get());
}

void X11Windows::retire(xcb_window_t xid) {
  std::lock_guard g(m_);
  auto it = by_xid_.find(xid);
  if (it == by_xid_.end()) return;
  auto e = entries_.find(it->second);
  if (e != entries_.end()) {
    e->second.xid = XCB_WINDOW_NONE;
    // An own window lives on in the host until it closes it; another's
    // handle is forgotten (it is never given out again: handles only grow).
    if (!e->second.own) entries_.erase(e);
  }
  by_xid_.erase(it);
}

// --- handles ---

WindowHandle X11Windows::handle_for(xcb_window_t xid) {
  // The root is no application's window (and its event mask is the watch's).
  if (xid == XCB_WINDOW_NONE || xid == ev_->root()) return kNoWindow;
  std::lock_guard g(m_);
  if (auto it = by_xid_.find(xid); it != by_xid_.end()) return it->second;
  // Its destruction retires the handle: watched before the handle exists,
  // and a window already gone gets none. The active window's title stays
  // watched.
  const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                             (xid == titled_ ? std::uint32_t{XCB_EVENT_MASK_PROPERTY_CHANGE} : std::uint32_t{0});
  if (!select_events(xid, mask)) return kNoWindow;
  const WindowHandle h = next_handle_++;
  Entry e;
  e.xid = xid;
  entries_.emplace(h, std::move(e));
  by_xid_.emplace(xid, h);
  return h;
}

std::optional<X11Windows::Entry> X11Windows::entry(WindowHandle window) {
  std::lock_guard g(m_);
  auto it = entries_.find(window);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::uint32_t X11Windows::x_window_of(WindowHandle window) {
  auto e = entry(window);
  return e ? e->xid : static_cast<std::uint32_t>(XCB_WINDOW_NONE);
}

xcb_window_t X11Windows::read_active() {
  xcb_window_t active = XCB_WINDOW_NONE;
  if (auto prop = q_->property(q_->root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW)) {
    auto items = prop->items32();
    if (!items.empty()) active = items.front();
  }
  if (x_window_viewable(active)) return active;
  // The window manager may leave its active window at none, or at a window
  // that has gone (openbox does when a window it had focused goes while it
  // hands the focus on), while an application holds the keyboard focus: the
  // window in front is then the one the person's keys go to.
  return focused_client();
}

bool X11Windows::x_window_viewable(xcb_window_t xid) {
  if (xid == XCB_WINDOW_NONE) return false;
  xcb_generic_error_t* error = nullptr;
  auto reply = owned(xcb_get_window_attributes_reply(q_->get(), xcb_get_window_attributes(q_->get(), xid), &error));
  std::free(error);
  return reply != nullptr && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

// The client window (the one with WM_STATE) that holds the keyboard focus or
// whose child does, or none.
xcb_window_t X11Windows::focused_client() {
  auto focus = owned(xcb_get_input_focus_reply(q_->get(), xcb_get_input_focus(q_->get()), nullptr));
  if (!focus) return XCB_WINDOW_NONE;
  xcb_window_t w = focus->focus;
  const xcb_atom_t wm_state = q_->atom("WM_STATE");
  // A focus child is a few levels below its client at most.
  for (int depth = 0; depth < 16; ++depth) {
    if (w == XCB_WINDOW_NONE || w == XCB_INPUT_FOCUS_POINTER_ROOT || w == q_->root()) return XCB_WINDOW_NONE;
    if (q_->property(w, wm_state)) return x_window_viewable(w) ? w : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
    auto tree = owned(xcb_query_tree_reply(q_->get(), xcb_query_tree(q_->get(), w), nullptr));
    if (!tree) return XCB_WINDOW_NONE;
    w = tree->parent;
  }
  return XCB_WINDOW_NONE;
}

bool X11Windows::x_window_exists(xcb_window_t xid) {
  if (xid == XCB_WINDOW_NONE) return false;
  xcb_generic_error_t* error = nullptr;
  auto reply = owned(xcb_get_window_attributes_reply(q_->get(), xcb_get_window_attributes(q_->get(), xid), &error));
  std::free(error);
  return reply != nullptr;
}

std::optional<std::u16string> X11Windows::x_title(xcb_window_t xid) {
  const xcb_atom_t utf8_string = q_->atom("UTF8_STRING");
  auto text_of = [&](const std::optional<Property>& p) -> std::optional<std::u16string> {
    if (!p || p->format != 8) return std::nullopt;
    const TextType type = p->type == utf8_string       ? TextType::kUtf8
                          : p->type == XCB_ATOM_STRING ? TextType::kLatin1
                                                       : TextType::kOther;
    return decode_text(p->bytes, type);
  };
  // _NET_WM_NAME is UTF-8 whatever type a client wrote it with (some write STRING).
  std::optional<std::u16string> net;
  if (auto p = q_->property(xid, "_NET_WM_NAME"); p && p->format == 8) net = decode_text(p->bytes, TextType::kUtf8);
  if (net) return net;
  return window_title(net, text_of(q_->property(xid, XCB_ATOM_WM_NAME)));
}

std::optional<std::u16string> X11Windows::x_class(xcb_window_t xid) {
  auto p = q_->property(xid, XCB_ATOM_WM_CLASS);
  if (!p || p->format != 8) return std::nullopt;
  return class_of_wm_class(p->bytes);
}

// A window's process. The server knows the process of a local client
// (X-Resource), also of one that sets no _NET_WM_PID (Tk), and no client can
// make it up; the window's own _NET_WM_PID serves only where the server has
// no answer (a remote client). A sandboxed application's _NET_WM_PID is its
// pid inside the sandbox, the server's its real one. A window's own word
// never makes it this program's or its browser's.
std::optional<std::uint32_t> X11Windows::x_pid(xcb_window_t xid) {
  if (auto pid = server_pid(*q_, xid)) return pid;
  const auto claimed = claimed_pid(*q_, xid);
  if (!claimed || *claimed == own_pid_) return std::nullopt;
  std::lock_guard g(m_);
  if (own_pids_.contains(*claimed)) return std::nullopt;
  return claimed;
}

ThreadProcess X11Windows::x_owner(xcb_window_t xid) {
  ThreadProcess out;
  if (auto pid = x_pid(xid)) {
    // Every window of the browser we drive (the process of a window bound
    // to one of ours) is ours. Not every process below us: a browser that
    // xdg-open started for the user is the user's.
    bool ours = *pid == own_pid_;
    if (!ours) {
      std::lock_guard g(m_);
      ours = own_pids_.contains(*pid);
    }
    out.process_id = ours ? own_pid_ : *pid;
    out.thread_id = out.process_id;
    return out;
  }
  const std::uint32_t mask = xcb_get_setup(q_->get())->resource_id_mask;
  const std::uint32_t client = mask == 0 ? 0 : xid & ~mask;
  out.thread_id = kMadeUpThreadBase | ((client >> 16) & 0x7FFFFFFFu) | 1u;
  return out;
}

// --- WindowSystem ---

WindowHandle X11Windows::foreground_window() { return handle_for(read_active()); }

bool X11Windows::set_foreground_window(WindowHandle window) {
  auto e = entry(window);
  if (!e || e->xid == XCB_WINDOW_NONE) return false;
  const xcb_window_t target = e->xid;
  // The window manager may still name a window that just went away.
  if (!x_window_exists(target)) return false;
  if (read_active() == target) return true;
  xcb_client_message_event_t msg{};
  msg.response_type = XCB_CLIENT_MESSAGE;
  msg.format = 32;
  msg.window = target;
  msg.type = q_->atom("_NET_ACTIVE_WINDOW");
  msg.data.data32[0] = 2;  // asked for by a pager-like tool: window managers honour it without a user's time
  msg.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(q_->get(), 0, q_->root(), XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&msg));
  q_->flush();
  {
    std::unique_lock lk(m_);
    active_cv_.wait_for(lk, kActivationWait, [&] { return active_ == target || ev_->broken(); });
  }
  return read_active() == target;
}

// The window manager names the window in front once the keyboard has
// moved (openbox: as the focus comes in), so for a moment the name says the
// window the person just left: keys go where the keyboard focus is, which
// must be the window itself or a window inside it (Tk and xterm focus an
// inner window). Pointer-root focus follows the pointer: the name is all
// there is then.
bool X11Windows::keys_reach(WindowHandle window) {
  if (window == kNoWindow || foreground_window() != window) return false;
  const xcb_window_t xid = x_window_of(window);
  if (xid == XCB_WINDOW_NONE) return false;
  auto focus = owned(xcb_get_input_focus_reply(q_->get(), xcb_get_input_focus(q_->get()), nullptr));
  if (!focus) return false;
  xcb_window_t at = focus->focus;
  if (at == XCB_INPUT_FOCUS_POINTER_ROOT) return true;
  for (int depth = 0; depth < kMaxTreeDepth && at != XCB_WINDOW_NONE && at != q_->root(); ++depth) {
    if (at == xid) return true;
    auto tree = owned(xcb_query_tree_reply(q_->get(), xcb_query_tree(q_->get(), at), nullptr));
    if (!tree) return false;
    at = tree->parent;
  }
  return false;
}

std::unique_ptr<ChangeWatch> X11Windows::watch_foreground(ChangeListener listener) {
  return add_watch(&Listeners::by_id, std::move(listener));
}

std::unique_ptr<ChangeWatch> X11Windows::watch_foreground_title(ChangeListener listener) {
  return add_watch(&Listeners::titles, std::move(listener));
}

std::unique_ptr<ChangeWatch> X11Windows::add_watch(std::map<std::uint64_t, ChangeListener> Listeners::*which,
                                                   ChangeListener listener) {
  std::uint64_t id = 0;
  {
    std::lock_guard g(listeners_->m);
    id = listeners_->next++;
    ((*listeners_).*which).emplace(id, std::move(listener));
  }
  std::weak_ptr<Listeners> weak = listeners_;
  return std::make_unique<ForegroundWatch>(std::weak_ptr<void>(listeners_), [weak, which, id] {
    if (auto l = weak.lock()) {
      std::lock_guard g(l->m);
      ((*l).*which).erase(id);
    }
  });
}

bool X11Windows::is_window(WindowHandle window) {
  if (is_control_handle(window)) {
    X11Accessibility* a = a11y_;
    return a != nullptr && a->is_control(window);
  }
  auto e = entry(window);
  if (!e) return false;
  if (e->own) return true;
  return e->xid != XCB_WINDOW_NONE && x_window_exists(e->xid);
}

bool X11Windows::is_window_visible(WindowHandle window) {
  if (is_control_handle(window)) return is_window(window);
  auto e = entry(window);
  if (!e) return false;
  if (e->own) return e->visible;
  if (e->xid == XCB_WINDOW_NONE) return false;
  xcb_generic_error_t* error = nullptr;
  auto reply = owned(xcb_get_window_attributes_reply(q_->get(), xcb_get_window_attributes(q_->get(), e->xid), &error));
  std::free(error);
  return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

WindowHandle X11Windows::find_window(std::optional<std::u16string_view> class_name,
                                     std::optional<std::u16string_view> title) {
  std::vector<WindowHandle> candidates;
  if (auto list = q_->property(q_->root(), "_NET_CLIENT_LIST", XCB_ATOM_WINDOW)) {
    for (std::uint32_t xid : list->items32()) {
      if (WindowHandle h = handle_for(xid); h != kNoWindow) candidates.push_back(h);
    }
  }
  {
    std::lock_guard g(m_);
    for (const auto& [h, e] : entries_) {
      if (e.own && e.xid == XCB_WINDOW_NONE) candidates.push_back(h);
    }
  }
  // Handles grow with time: their order is the order the windows were met.
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  for (WindowHandle h : candidates) {
    if (class_name) {
      auto c = this->class_name(h, kMaxNameBytes + 1);
      if (!c || *c != *class_name) continue;
    }
    if (title && window_text(h, kMaxNameBytes + 1) != *title) continue;
    return h;
  }
  return kNoWindow;
}

WindowHandle X11Windows::find_child_window(WindowHandle /*parent*/, WindowHandle /*after*/,
                                           std::optional<std::u16string_view> /*class_name*/,
                                           std::optional<std::u16string_view> /*title*/) {
  // Applications draw their controls inside one X window: there are no
  // child windows to find.
  return kNoWindow;
}

ThreadProcess X11Windows::window_thread_process_id(WindowHandle window) {
  if (is_control_handle(window)) {
    X11Accessibility* a = a11y_;
    return a != nullptr ? a->control_process(window) : ThreadProcess{};
  }
  auto e = entry(window);
  if (!e) return {};
  if (e->own) return {own_pid_, own_pid_};
  if (e->xid == XCB_WINDOW_NONE) return {};
  // Read each time: the browser's process becomes ours when its first window is bound.
  const ThreadProcess owner = x_owner(e->xid);
  if (!x_window_exists(e->xid)) return {};
  return owner;
}

std::optional<GuiThreadInfo> X11Windows::gui_thread_info(std::uint32_t thread_id) {
  if (thread_id == 0) return std::nullopt;
  GuiThreadInfo info;
  const WindowHandle front = foreground_window();
  if (front == kNoWindow) return info;
  const ThreadProcess owner = window_thread_process_id(front);
  if (owner.thread_id != thread_id) return info;
  info.active = front;
  X11Accessibility* a = a11y_;
  // Our own windows' fields are the browser's, not a control of ours.
  if (a != nullptr && owner.process_id != 0 && owner.process_id != own_pid_) {
    info.focus = a->focused_control(owner.process_id);
  }
  return info;
}

std::uint32_t X11Windows::current_process_id() { return own_pid_; }

std::optional<std::u16string> X11Windows::class_name(WindowHandle window, std::size_t buffer_units) {
  if (is_control_handle(window)) {
    X11Accessibility* a = a11y_;
    if (a == nullptr) return std::nullopt;
    auto c = a->control_class_name(window);
    if (!c) return std::nullopt;
    return cut_units(std::move(*c), buffer_units);
  }
  auto e = entry(window);
  if (!e) return std::nullopt;
  if (e->own) {
    std::optional<std::u16string> c;
    if (e->xid != XCB_WINDOW_NONE) c = x_class(e->xid);
    return cut_units(c.value_or(std::u16string(kOwnWindowClass)), buffer_units);
  }
  if (e->xid == XCB_WINDOW_NONE) return std::nullopt;
  auto c = x_class(e->xid);
  if (!c) return std::nullopt;
  return cut_units(std::move(*c), buffer_units);
}

std::optional<std::u16string> X11Windows::title_of(WindowHandle window) {
  auto e = entry(window);
  if (!e) return std::nullopt;
  if (e->own) return e->title;
  if (e->xid == XCB_WINDOW_NONE) return std::nullopt;
  return x_title(e->xid);
}

std::u16string X11Windows::window_text(WindowHandle window, std::size_t buffer_units) {
  if (is_control_handle(window)) {
    std::u16string out;
    WindowMessage m{wm::kGetText, buffer_units, 0, &out, nullptr};
    X11Accessibility* a = a11y_;
    if (a == nullptr || !a->send_control_message(window, m, std::chrono::milliseconds(1000))) return {};
    return out;
  }
  return cut_units(title_of(window).value_or(std::u16string()), buffer_units);
}

std::optional<Rect> X11Windows::window_rect(WindowHandle window) {
  auto e = entry(window);
  if (!e) return std::nullopt;
  if (e->xid == XCB_WINDOW_NONE) return e->own ? e->rect : std::nullopt;
  xcb_connection_t* c = q_->get();
  xcb_generic_error_t* error = nullptr;
  auto geometry = owned(xcb_get_geometry_reply(c, xcb_get_geometry(c, e->xid), &error));
  std::free(error);
  error = nullptr;
  auto at = owned(xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, e->xid, q_->root(), 0, 0), &error));
  std::free(error);
  if (!geometry || !at) return std::nullopt;
  // The window manager's frame belongs to the window as a user sees it.
  std::uint32_t left = 0, right = 0, top = 0, bottom = 0;
  if (auto extents = q_->property(e->xid, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL)) {
    auto items = extents->items32();
    if (items.size() == 4 && std::all_of(items.begin(), items.end(), [](std::uint32_t v) { return v < 4096; })) {
      left = items[0], right = items[1], top = items[2], bottom = items[3];
    }
  }
  return Rect{at->dst_x - static_cast<std::int32_t>(left), at->dst_y - static_cast<std::int32_t>(top),
              at->dst_x + geometry->width + static_cast<std::int32_t>(right),
              at->dst_y + geometry->height + static_cast<std::int32_t>(bottom)};
}

bool X11Windows::set_window_rect(WindowHandle window, const Rect& rect) {
  // The host moves its own windows; the rectangle it gives is kept for a
  // window it has not shown yet. Other programs' windows are not moved.
  std::lock_guard g(m_);
  auto it = entries_.find(window);
  if (it == entries_.end() || !it->second.own) return false;
  it->second.rect = rect;
  return true;
}

std::optional<std::uint32_t> X11Windows::ex_style(WindowHandle window) {
  auto e = entry(window);
  if (!e) return std::nullopt;
  if (e->own) return e->ex_style;
  if (e->xid == XCB_WINDOW_NONE || !x_window_exists(e->xid)) return std::nullopt;
  return 0u;
}

bool X11Windows::set_ex_style(WindowHandle window, std::uint32_t bits) {
  std::lock_guard g(m_);
  auto it = entries_.find(window);
  if (it == entries_.end() || !it->second.own) return false;
  it->second.ex_style = bits;
  return true;
}

bool X11Windows::answers_ping(xcb_window_t xid, std::chrono::milliseconds timeout) {
  const xcb_atom_t protocols = q_->atom("WM_PROTOCOLS");
  const xcb_atom_t ping = q_->atom("_NET_WM_PING");
  auto list = q_->property(xid, protocols, XCB_ATOM_ATOM);
  if (!list) return x_window_exists(xid);
  const auto atoms = list->items32();
  // A client that does not take pings cannot be asked: it answers as long as its window lives.
  if (std::find(atoms.begin(), atoms.end(), ping) == atoms.end()) return x_window_exists(xid);

  std::lock_guard g(ping_m_);
  Connection& p = *ping_;
  // The client answers by sending the ping to the root window; only while
  // we listen there, so the queue stays empty between pings.
  const std::uint32_t listen = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  const std::uint32_t quiet = XCB_EVENT_MASK_NO_EVENT;
  if (p.check(xcb_change_window_attributes_checked(p.get(), p.root(), XCB_CW_EVENT_MASK, &listen)) != 0) return false;
  static std::atomic<std::uint32_t> stamp{1};
  const std::uint32_t my_stamp = stamp++;
  xcb_client_message_event_t msg{};
  msg.response_type = XCB_CLIENT_MESSAGE;
  msg.format = 32;
  msg.window = xid;
  msg.type = protocols;
  msg.data.data32[0] = ping;
  msg.data.data32[1] = my_stamp;
  msg.data.data32[2] = xid;
  bool answered = false;
  if (p.check(xcb_send_event_checked(p.get(), 0, xid, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&msg))) ==
      0) {
    const auto deadline = SteadyClock::now() + std::min(timeout, kMaxPingWait);
    pollfd fd{p.fd(), POLLIN, 0};
    while (!answered && !p.broken()) {
      while (xcb_generic_event_t* raw = xcb_poll_for_event(p.get())) {
        auto event = owned(raw);
        if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE) continue;
        const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
        if (m->type == protocols && m->data.data32[0] == ping && m->data.data32[2] == xid) answered = true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
      if (answered || left.count() <= 0) break;
      fd.revents = 0;
      (void)::poll(&fd, 1, static_cast<int>(left.count()) + 1);
    }
  }
  (void)p.check(xcb_change_window_attributes_checked(p.get(), p.root(), XCB_CW_EVENT_MASK, &quiet));
  while (xcb_generic_event_t* raw = xcb_poll_for_event(p.get())) std::free(raw);
  return answered;
}

std::optional<std::int64_t> X11Windows::send_message_timeout(WindowHandle window, const WindowMessage& message,
                                                             std::chrono::milliseconds timeout) {
  if (is_control_handle(window)) {
    X11Accessibility* a = a11y_;
    if (a == nullptr) return std::nullopt;
    return a->send_control_message(window, message, timeout);
  }
  // A top-level window answers only its title; paste, copy and the
  // accessibility object go unanswered, so the callers take their own roads.
  if (message.id != wm::kGetTextLength && message.id != wm::kGetText) return std::nullopt;
  auto e = entry(window);
  if (!e) return std::nullopt;
  if (!e->own) {
    if (e->xid == XCB_WINDOW_NONE || !answers_ping(e->xid, timeout)) return std::nullopt;
  }
  const std::u16string title = title_of(window).value_or(std::u16string());
  if (message.id == wm::kGetTextLength) return static_cast<std::int64_t>(title.size());
  const std::u16string cut = cut_units(title, static_cast<std::size_t>(message.wparam));
  if (message.out_text != nullptr) *message.out_text = cut;
  return static_cast<std::int64_t>(cut.size());
}

// --- OwnWindows ---

WindowHandle X11Windows::add_own_window(std::string_view title) {
  std::lock_guard g(m_);
  const WindowHandle h = next_handle_++;
  Entry e;
  e.own = true;
  e.title = utf8::to_utf16(utf8::sanitize(title));
  entries_.emplace(h, std::move(e));
  return h;
}

void X11Windows::set_window_visible(WindowHandle window, bool visible) {
  std::lock_guard g(m_);
  if (auto it = entries_.find(window); it != entries_.end() && it->second.own) it->second.visible = visible;
}

void X11Windows::bring_to_front(WindowHandle /*window*/) {
  // The host raises and focuses its windows itself; the foreground is read
  // from the display, so there is nothing to mirror.
}

void X11Windows::set_title(WindowHandle window, std::string_view title) {
  {
    std::lock_guard g(m_);
    auto it = entries_.find(window);
    if (it == entries_.end() || !it->second.own) return;
    std::u16string now = utf8::to_utf16(utf8::sanitize(title));
    if (now == it->second.title) return;
    it->second.title = std::move(now);
  }
  listeners_->call(listeners_->titles);
}

void X11Windows::close_window(WindowHandle window) {
  std::lock_guard g(m_);
  auto it = entries_.find(window);
  if (it == entries_.end() || !it->second.own) return;
  if (it->second.xid != XCB_WINDOW_NONE) by_xid_.erase(it->second.xid);
  entries_.erase(it);
}

WindowHandle X11Windows::window_of(std::uint32_t xid) { return handle_for(xid); }

std::uint32_t X11Windows::last_announced_foreground() {
  std::lock_guard g(m_);
  return last_switch_;
}

void X11Windows::bind_native_window(WindowHandle window, std::uint64_t native) {
  const auto xid = static_cast<xcb_window_t>(native);
  const std::optional<std::uint32_t> pid = xid == XCB_WINDOW_NONE ? std::nullopt : x_pid(xid);
  std::lock_guard g(m_);
  if (pid && *pid != own_pid_) own_pids_.insert(*pid);
  auto it = entries_.find(window);
  if (it == entries_.end() || !it->second.own) return;
  if (it->second.xid != XCB_WINDOW_NONE) by_xid_.erase(it->second.xid);
  it->second.xid = XCB_WINDOW_NONE;
  if (xid == XCB_WINDOW_NONE) return;
  // A handle made for this X window before it was known as ours is retired:
  // from now on the window is the host's handle.
  if (auto old = by_xid_.find(xid); old != by_xid_.end()) {
    if (auto oe = entries_.find(old->second); oe != entries_.end() && !oe->second.own) entries_.erase(oe);
    by_xid_.erase(old);
  }
  const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  if (!select_events(xid, mask)) return;
  it->second.xid = xid;
  by_xid_[xid] = window;
}

}  // namespace twk::platform::x11
