// The CLIPBOARD selection served and read by one thread.
//
// Every X request of the clipboard goes through the thread that owns the
// connection: callers post a call and wait for its answer. A call that waits
// for another client (an owner's answer, an INCR chunk, the clipboard
// manager) waits with a deadline and handles every other event meanwhile, so
// while we read someone else's selection we still serve our own and still
// see ownership changes. No wait depends on another client without a bound.
//
// Another client may send its content as slowly as it likes, so no caller
// waits behind a read for long: a write (taking the clipboard) goes ahead of
// queued reads and makes a read in progress give up; every call has a
// deadline, its caller stops waiting there, and a call whose caller gave up
// before it began is dropped, never run later.
#include "platform/x11/x11_clipboard.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/utf8.h"
#include "platform/x11/x11_clipboard_formats.h"
#include "platform/x11/x11_connection.h"

namespace twk::platform::x11 {
namespace {

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;
using std::chrono::milliseconds;

// An owner that has not answered a conversion by then is not going to: the
// read counts as "could not be read" rather than holding its caller. An INCR
// transfer has its own bounds (kIncrChunkLimit and the ones beside it).
constexpr milliseconds kOwnerAnswerLimit{500};
// At quit, how long the clipboard manager may take to fetch our content.
constexpr milliseconds kManagerSaveLimit{2000};
// The server's own answers (a timestamp) come at once; this only guards a
// connection that died mid-way.
constexpr milliseconds kServerAnswerLimit{500};
// How long a caller waits for its call in all. A write waits at most for
// the writes queued before it, each bounded by the server's answer; a read
// may have to wait for one read before it, and a read takes up to four
// conversions (the text's three forms and TARGETS), the slowest of them an
// INCR transfer that keeps the minimum pace.
constexpr milliseconds kWriteCallLimit{2000};
constexpr milliseconds kReadCallLimit = kIncrTotalLimit + 4 * kOwnerAnswerLimit;
// The destructor's own bound, for an end nobody asked for before.
constexpr milliseconds kEndLimit = kManagerSaveLimit + kServerAnswerLimit;

// The takers of one content kept for the caller's question.
constexpr std::size_t kTakersKept = 16;

// Reads use a few property names in turn, so a late chunk of an abandoned
// transfer never lands in the next read's property.
constexpr int kReadProperties = 8;

// Registered formats are numbered from here, as the system the callers were
// written for numbers them.
constexpr std::uint32_t kFirstRegisteredFormat = 0xC000;

// The answer of an owner for one target.
struct Fetch {
  enum class Kind { kGot, kAbsent, kBroken };
  Kind kind = Kind::kAbsent;
  xcb_atom_t type = XCB_ATOM_NONE;
  std::uint8_t format = 0;
  std::string bytes;
};

Fetch absent() { return Fetch{}; }
Fetch broken() { return Fetch{Fetch::Kind::kBroken, XCB_ATOM_NONE, 0, {}}; }

// What we put on the clipboard: each target with the type it is sent as.
struct Offered {
  xcb_atom_t target = XCB_ATOM_NONE;
  xcb_atom_t type = XCB_ATOM_NONE;
  std::shared_ptr<const std::string> data;
};

struct Offer {
  xcb_timestamp_t time = XCB_CURRENT_TIME;
  std::vector<Offered> targets;
  const Offered* find(xcb_atom_t target) const {
    for (const auto& t : targets) {
      if (t.target == target) return &t;
    }
    return nullptr;
  }
};

// An INCR transfer we send: the next chunk goes when the requestor deletes
// the property.
struct Outgoing {
  xcb_window_t requestor = XCB_WINDOW_NONE;
  xcb_atom_t property = XCB_ATOM_NONE;
  xcb_atom_t type = XCB_ATOM_NONE;
  std::shared_ptr<const std::string> data;
  std::size_t offset = 0;
  std::size_t chunk = 0;
  TimePoint deadline;
};

// One call of a caller into the clipboard thread. The stage says who has
// it: the queue, the thread (running), or nobody (dropped unrun, its caller
// gone).
struct Call {
  enum Stage : int { kQueued, kRunning, kDropped };
  std::atomic<int> stage{kQueued};
  bool write = false;
  TimePoint deadline;
  std::function<void()> body;  // answers the caller's promise
};

// Listeners outlive neither their watches nor the clipboard: both hold this.
struct Listeners {
  std::mutex mutex;
  std::uint64_t next = 1;
  std::map<std::uint64_t, ChangeListener> calls;
  void call_all() {
    std::lock_guard lock(mutex);
    for (auto& [id, call] : calls) {
      if (call) call();
    }
  }
};

class Watch final : public ChangeWatch {
 public:
  Watch(std::shared_ptr<Listeners> listeners, std::uint64_t id) : listeners_(std::move(listeners)), id_(id) {}
  ~Watch() override {
    std::lock_guard lock(listeners_->mutex);
    listeners_->calls.erase(id_);
  }

 private:
  std::shared_ptr<Listeners> listeners_;
  std::uint64_t id_;
};

std::string strip_trailing_nuls(std::string s) {
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

std::vector<std::uint8_t> with_nul(std::string_view bytes) {
  std::vector<std::uint8_t> out(bytes.begin(), bytes.end());
  out.push_back(0);
  return out;
}

class X11Clipboard final : public X11Selection {
 public:
  static Result<std::unique_ptr<X11Selection>> start(const std::string& display_name, std::string_view selection) {
    auto conn = Connection::open(display_name);
    if (!conn) return fail(conn.error());
    std::unique_ptr<X11Clipboard> self(new X11Clipboard(std::move(conn).value(), selection));
    if (auto ok = self->set_up(); !ok) return fail(ok.error());
    self->thread_ = std::thread([raw = self.get()] { raw->thread_main(); });
    return std::unique_ptr<X11Selection>(std::move(self));
  }

  std::vector<std::uint32_t> content_takers() override {
    std::lock_guard lock(takers_mutex_);
    return takers_;
  }

  void set_same_application(SameApplication test) override {
    std::lock_guard lock(same_application_mutex_);
    same_application_ = std::move(test);
  }

  // Only while the content is still ours: an owner that took the clipboard
  // after us (a clipboard manager keeping it) serves the pastes since.
  std::optional<bool> taken_by(WindowHandle window) override {
    std::vector<std::uint32_t> takers;
    {
      std::lock_guard lock(takers_mutex_);
      if (!offering_) return std::nullopt;
      takers = takers_;
    }
    std::lock_guard lock(same_application_mutex_);
    if (!same_application_) return std::nullopt;
    return std::any_of(takers.begin(), takers.end(),
                       [&](std::uint32_t requestor) { return same_application_(requestor, window); });
  }

  Status release() override {
    return run<Status>(kWrite,
                       [this]() -> Status {
                         if (owning_ && still_ours()) {
                           xcb_set_selection_owner(c_, XCB_WINDOW_NONE, a_clipboard_, offer_.time);
                           xcb_flush(c_);
                         }
                         lose_ownership();
                         return {};
                       })
        .value_or(fail(std::string(kCouldNotOpen)));
  }

  ~X11Clipboard() override {
    end(SteadyClock::now() + kEndLimit);
    // Every wait of the thread ends at the quit or by its own bound.
    if (thread_.joinable()) thread_.join();
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  // --- host-level access ---

  Status clear() override {
    return run<Status>(kWrite, [this] { return take_ownership({}); }).value_or(fail(std::string(kCouldNotOpen)));
  }

  Result<std::string> read_text() override {
    return run<Result<std::string>>(kRead, [this] { return read_text_here(); })
        .value_or(fail(std::string(kCouldNotRead)));
  }

  Status write_text(std::string_view text) override {
    if (text.size() > kMaxClipboardBytes) return fail(std::string(kCouldNotOpen));
    std::vector<Offered> targets = text_targets(text);
    return run<Status>(kWrite, [this, t = std::move(targets)]() mutable { return take_ownership(std::move(t)); })
        .value_or(fail(std::string(kCouldNotOpen)));
  }

  Status write_html(std::string_view html, std::string_view alt_text) override {
    if (html.size() + alt_text.size() > kMaxClipboardBytes) return fail(std::string(kCouldNotOpen));
    // Other X11 applications read text/html as plain HTML, not the header
    // block the direct access shows.
    std::vector<Offered> targets = text_targets(alt_text);
    targets.insert(targets.begin(), Offered{a_html_, a_html_, std::make_shared<const std::string>(html)});
    return run<Status>(kWrite, [this, t = std::move(targets)]() mutable { return take_ownership(std::move(t)); })
        .value_or(fail(std::string(kCouldNotOpen)));
  }

  Result<ClipboardImage> read_image() override {
    return run<Result<ClipboardImage>>(kRead, [this] { return read_image_here(); })
        .value_or(fail(std::string(kCouldNotRead)));
  }

  Status write_image(const ClipboardImage& image) override {
    auto png = encode_png(image);
    if (!png || png->size() > kMaxClipboardBytes) return fail(std::string(kCouldNotOpen));
    std::vector<Offered> targets{Offered{a_png_, a_png_, std::make_shared<const std::string>(std::move(png).value())}};
    return run<Status>(kWrite, [this, t = std::move(targets)]() mutable { return take_ownership(std::move(t)); })
        .value_or(fail(std::string(kCouldNotOpen)));
  }

  std::uint32_t sequence_number() override { return sequence_.load(); }

  bool has_format(std::uint32_t format) override {
    return run<bool>(kRead, [this, format] { return has_format_here(format); }).value_or(false);
  }

  std::unique_ptr<ChangeWatch> watch_changes(ChangeListener listener) override {
    std::lock_guard lock(listeners_->mutex);
    const std::uint64_t id = listeners_->next++;
    listeners_->calls.emplace(id, std::move(listener));
    return std::make_unique<Watch>(listeners_, id);
  }

  // --- direct access ---

  bool open() override {
    {
      std::lock_guard lock(tasks_mutex_);
      if (!alive_) return false;
    }
    ++open_depth_;
    return true;
  }

  void close() override {
    int depth = open_depth_.load();
    while (depth > 0 && !open_depth_.compare_exchange_weak(depth, depth - 1)) {
    }
  }

  std::uint32_t register_format(std::string_view name) override {
    std::lock_guard lock(formats_mutex_);
    if (auto it = format_ids_.find(name); it != format_ids_.end()) return it->second;
    const std::uint32_t id = kFirstRegisteredFormat + static_cast<std::uint32_t>(format_ids_.size());
    format_ids_.emplace(std::string(name), id);
    format_names_.emplace(id, std::string(name));
    return id;
  }

  std::optional<std::vector<std::uint8_t>> get_data(std::uint32_t format) override {
    if (open_depth_.load() == 0) return std::nullopt;
    std::optional<std::string> name;
    if (format != clip_format::kUnicodeText) {
      name = format_name(format);
      if (!name) return std::nullopt;
    }
    auto got = run<std::optional<std::vector<std::uint8_t>>>(
        kRead, [this, format, name] { return get_data_here(format, name); });
    return got ? std::move(*got) : std::nullopt;
  }

  // --- the end ---

  // Not called by two threads at once (the program's exit, then the
  // destructor, on one thread).
  void end(std::chrono::steady_clock::time_point deadline) override {
    if (!thread_.joinable()) return;  // never started, or ended before
    {
      std::lock_guard lock(tasks_mutex_);
      if (!end_deadline_) end_deadline_ = deadline;
      quit_ = true;
    }
    wake();
    std::unique_lock lock(tasks_mutex_);
    ended_.wait_until(lock, deadline, [this] { return thread_done_; });
    const bool done = thread_done_;
    lock.unlock();
    if (done && thread_.joinable()) thread_.join();
  }

 private:
  X11Clipboard(std::unique_ptr<Connection> conn, std::string_view selection)
      : conn_(std::move(conn)), c_(conn_->get()), selection_(selection), listeners_(std::make_shared<Listeners>()) {}

  // ---- set-up (on the opening thread, before the clipboard thread runs) ----

  Status set_up() {
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c_, &xcb_xfixes_id);
    if (xfixes == nullptr || xfixes->present == 0) return fail("the X11 display has no XFixes extension");
    auto version = owned(xcb_xfixes_query_version_reply(c_, xcb_xfixes_query_version(c_, 5, 0), nullptr));
    if (!version) return fail("the X11 display's XFixes extension does not answer");
    xfixes_event_ = xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY;

    win_ = xcb_generate_id(c_);
    const std::uint32_t mask = XCB_CW_EVENT_MASK;
    const std::uint32_t values[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
    if (conn_->check(xcb_create_window_checked(c_, XCB_COPY_FROM_PARENT, win_, conn_->root(), -10, -10, 1, 1, 0,
                                               XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, mask, values)) != 0) {
      return fail("the clipboard's window cannot be made");
    }
    a_clipboard_ = conn_->atom(selection_);
    a_targets_ = conn_->atom("TARGETS");
    a_timestamp_ = conn_->atom("TIMESTAMP");
    a_multiple_ = conn_->atom("MULTIPLE");
    a_atom_pair_ = conn_->atom("ATOM_PAIR");
    a_incr_ = conn_->atom("INCR");
    a_utf8_ = conn_->atom("UTF8_STRING");
    a_text_plain_ = conn_->atom("text/plain;charset=utf-8");
    a_text_ = conn_->atom("TEXT");
    a_html_ = conn_->atom("text/html");
    a_rtf_ = conn_->atom("text/rtf");
    a_rtf_alt_ = conn_->atom("application/rtf");
    a_png_ = conn_->atom("image/png");
    a_manager_ = conn_->atom("CLIPBOARD_MANAGER");
    a_save_targets_ = conn_->atom("SAVE_TARGETS");
    a_time_probe_ = conn_->atom("TWK_CLIPBOARD_TIME");
    a_save_reply_ = conn_->atom("TWK_CLIPBOARD_SAVE");
    for (int i = 0; i < kReadProperties; ++i) a_read_[i] = conn_->atom("TWK_CLIPBOARD_" + std::to_string(i));
    if (a_clipboard_ == XCB_ATOM_NONE || a_read_[kReadProperties - 1] == XCB_ATOM_NONE) {
      return fail("the X11 display does not answer");
    }
    const std::uint32_t watched = XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE;
    if (conn_->check(xcb_xfixes_select_selection_input_checked(c_, win_, a_clipboard_, watched)) != 0) {
      return fail("the X11 display does not announce clipboard changes");
    }
    max_request_units_ = xcb_get_maximum_request_length(c_);
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return fail("the clipboard thread cannot be woken");
    return {};
  }

  // ---- posting work to the clipboard thread ----

  enum Kind { kRead, kWrite };

  // Runs `body` on the clipboard thread and answers its result; nullopt
  // when the thread is gone (the display went away, or the end) and when
  // the call's deadline passed before it began (then it never runs). A call
  // that began by then ends soon after: its waits end at the deadline.
  template <class R>
  std::optional<R> run(Kind kind, std::function<R()> body) {
    auto promise = std::make_shared<std::promise<R>>();
    std::future<R> answer = promise->get_future();
    auto call = std::make_shared<Call>();
    call->write = kind == kWrite;
    call->deadline = SteadyClock::now() + (call->write ? kWriteCallLimit : kReadCallLimit);
    call->body = [promise, body = std::move(body)] {
      try {
        promise->set_value(body());
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    };
    {
      std::lock_guard lock(tasks_mutex_);
      if (!alive_ || quit_) return std::nullopt;
      if (call->write) {
        // Ahead of every read, behind the writes already waiting.
        auto at = std::find_if(calls_.begin(), calls_.end(), [](const auto& c) { return !c->write; });
        calls_.insert(at, call);
        ++writes_waiting_;
      } else {
        calls_.push_back(call);
      }
    }
    wake();
    if (answer.wait_until(call->deadline) != std::future_status::ready) {
      int queued = Call::kQueued;
      if (call->stage.compare_exchange_strong(queued, Call::kDropped)) {
        if (call->write) --writes_waiting_;
        return std::nullopt;
      }
    }
    try {
      return answer.get();
    } catch (...) {
      // The thread ended with the call unrun (broken promise) or the body
      // threw: either way the clipboard could not answer.
      return std::nullopt;
    }
  }

  // The next call to run, taken from the queue (calls whose callers gave up
  // are skipped); null when there is none.
  std::shared_ptr<Call> next_call() {
    std::lock_guard lock(tasks_mutex_);
    while (!calls_.empty()) {
      std::shared_ptr<Call> call = std::move(calls_.front());
      calls_.pop_front();
      int queued = Call::kQueued;
      if (!call->stage.compare_exchange_strong(queued, Call::kRunning)) continue;
      if (call->write) --writes_waiting_;
      return call;
    }
    return nullptr;
  }

  void run_call(Call& call) {
    running_ = &call;
    call_time_.reset();
    call.body();
    call.body = nullptr;
    running_ = nullptr;
  }

  // Whether the running call must stop waiting for other clients: the end
  // came, or it is a read and a write waits for the thread.
  bool abandoned() const {
    if (running_ == nullptr) return false;
    return quit_ || (!running_->write && writes_waiting_.load() > 0);
  }

  void wake() {
    const std::uint64_t one = 1;
    if (wake_fd_ < 0) return;
    [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof one);
  }

  std::optional<std::string> format_name(std::uint32_t format) {
    std::lock_guard lock(formats_mutex_);
    auto it = format_names_.find(format);
    if (it == format_names_.end()) return std::nullopt;
    return it->second;
  }

  std::vector<Offered> text_targets(std::string_view text) {
    auto utf8 = std::make_shared<const std::string>(text);
    auto latin1 = std::make_shared<const std::string>(utf8_to_latin1(text));
    return {Offered{a_utf8_, a_utf8_, utf8}, Offered{a_text_plain_, a_text_plain_, utf8},
            Offered{XCB_ATOM_STRING, XCB_ATOM_STRING, latin1}, Offered{a_text_, a_utf8_, utf8}};
  }

  // ---- the thread ----

  void thread_main() {
    pthread_setname_np(pthread_self(), "clipboard");
    try {
      loop();
      hand_over_to_manager();
    } catch (...) {
      // Nothing may escape a thread body; the clipboard simply stops.
    }
    std::deque<std::shared_ptr<Call>> left;
    {
      std::lock_guard lock(tasks_mutex_);
      alive_ = false;
      left.swap(calls_);
    }
    // Their callers get a broken promise: "could not be read".
    for (auto& call : left) call->body = nullptr;
    left.clear();
    xcb_destroy_window(c_, win_);
    xcb_flush(c_);
    {
      std::lock_guard lock(tasks_mutex_);
      thread_done_ = true;
    }
    ended_.notify_all();
  }

  void loop() {
    for (;;) {
      while (auto* e = xcb_poll_for_event(c_)) {
        auto event = owned(e);
        handle_event(event.get());
      }
      expire_outgoing();
      if (quit_ || conn_->broken()) return;
      if (auto call = next_call()) {
        run_call(*call);
        continue;
      }
      wait_for_io(std::nullopt);
    }
  }

  // Sleeps until the connection has something to read, a caller posted a
  // call (or the end), or the earliest of `deadline` and the outgoing
  // transfers' deadlines.
  void wait_for_io(std::optional<TimePoint> deadline) {
    xcb_flush(c_);
    std::array<pollfd, 2> fds{pollfd{conn_->fd(), POLLIN, 0}, pollfd{wake_fd_, POLLIN, 0}};
    ::poll(fds.data(), fds.size(), poll_timeout(deadline));
    if ((fds[1].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] auto n = ::read(wake_fd_, &count, sizeof count);
    }
  }

  // Milliseconds until the earliest of `deadline` and the outgoing
  // transfers' deadlines; -1 for none.
  int poll_timeout(std::optional<TimePoint> deadline) const {
    std::optional<TimePoint> first = deadline;
    for (const auto& o : outgoing_) {
      if (!first || o.deadline < *first) first = o.deadline;
    }
    if (!first) return -1;
    const auto left = std::chrono::ceil<milliseconds>(*first - SteadyClock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
  }

  // Waits for an event `match` accepts, handling every other one as the
  // idle loop would. Null at the deadline (or the running call's), when the
  // connection broke, and when the running call is abandoned.
  Reply<xcb_generic_event_t> await(const std::function<bool(const xcb_generic_event_t*)>& match, TimePoint deadline) {
    if (running_ != nullptr) deadline = std::min(deadline, running_->deadline);
    for (;;) {
      while (auto* e = xcb_poll_for_event(c_)) {
        auto event = owned(e);
        if (match(event.get())) return event;
        handle_event(event.get());
      }
      expire_outgoing();
      if (conn_->broken() || abandoned() || SteadyClock::now() >= deadline) {
        return owned<xcb_generic_event_t>(nullptr);
      }
      wait_for_io(deadline);
    }
  }

  void handle_event(const xcb_generic_event_t* event) {
    const std::uint8_t type = event->response_type & 0x7F;
    if (type == XCB_SELECTION_REQUEST) {
      serve(reinterpret_cast<const xcb_selection_request_event_t*>(event));
    } else if (type == XCB_SELECTION_CLEAR) {
      const auto* clear = reinterpret_cast<const xcb_selection_clear_event_t*>(event);
      if (clear->selection == a_clipboard_ && owning_ && clear->time >= offer_.time && !still_ours()) {
        lose_ownership();
      }
    } else if (type == XCB_PROPERTY_NOTIFY) {
      const auto* note = reinterpret_cast<const xcb_property_notify_event_t*>(event);
      if (note->state == XCB_PROPERTY_DELETE) send_next_chunk(note->window, note->atom);
    } else if (type == xfixes_event_) {
      on_owner_change(reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event));
    }
    // Errors (type 0) come from requests to requestors that vanished: their
    // transfers end by their deadlines.
  }

  // ---- changes ----

  void announce_change() {
    ++sequence_;
    listeners_->call_all();
  }

  void on_owner_change(const xcb_xfixes_selection_notify_event_t* note) {
    if (note->selection != a_clipboard_) return;
    // Our own window: a change of ours, counted when we made it. Window ids
    // are reused across clients, so only our own is ever compared.
    if (note->owner == win_) return;
    // A change older than our own latest ownership was superseded by it
    // (its notice was still on its way when we took the clipboard).
    if (owning_ && note->selection_timestamp != XCB_CURRENT_TIME && note->selection_timestamp < offer_.time) return;
    if (owning_) {
      if (still_ours()) return;
      lose_ownership();
    }
    announce_change();
  }

  // Any client can send us a SelectionClear or an ownership notice (with
  // SendEvent): only the server's own answer that the selection has another
  // owner now ends ours.
  bool still_ours() { return selection_owner(a_clipboard_) == win_; }

  void lose_ownership() {
    owning_ = false;
    offer_ = Offer{};
    std::lock_guard lock(takers_mutex_);
    offering_ = false;
  }

  // A server timestamp for taking the selection and asking for it
  // (CurrentTime would let an older request win over a newer one, and the
  // conventions forbid it): a zero-length append to our own window's
  // property, whose notice carries the time.
  std::optional<xcb_timestamp_t> server_time(TimePoint deadline) {
    xcb_change_property(c_, XCB_PROP_MODE_APPEND, win_, a_time_probe_, XCB_ATOM_INTEGER, 32, 0, nullptr);
    auto event = await(
        [this](const xcb_generic_event_t* e) {
          if ((e->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
          const auto* note = reinterpret_cast<const xcb_property_notify_event_t*>(e);
          return note->window == win_ && note->atom == a_time_probe_;
        },
        deadline);
    if (!event) return std::nullopt;
    return reinterpret_cast<const xcb_property_notify_event_t*>(event.get())->time;
  }

  xcb_window_t selection_owner(xcb_atom_t selection) {
    auto reply = owned(xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, selection), nullptr));
    return reply ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
  }

  // The time of the call's requests for other clients' content: the
  // server's time when the call first asks, the same for all its requests.
  std::optional<xcb_timestamp_t> request_time() {
    if (!call_time_) call_time_ = server_time(SteadyClock::now() + kServerAnswerLimit);
    return call_time_;
  }

  Status take_ownership(std::vector<Offered> targets) {
    const auto time = server_time(SteadyClock::now() + kServerAnswerLimit);
    if (!time) return fail(std::string(kCouldNotOpen));
    xcb_set_selection_owner(c_, win_, a_clipboard_, *time);
    if (selection_owner(a_clipboard_) != win_) return fail(std::string(kCouldNotOpen));
    offer_.time = *time;
    offer_.targets = std::move(targets);
    {
      std::lock_guard lock(takers_mutex_);
      takers_.clear();
      offering_ = true;
    }
    owning_ = true;
    targets_cache_.reset();
    announce_change();
    return {};
  }

  // ---- serving our content ----

  void serve(const xcb_selection_request_event_t* request) {
    // Obsolete requestors name no property: the target is the property.
    const xcb_atom_t property = request->property == XCB_ATOM_NONE ? request->target : request->property;
    bool ok = false;
    if (request->selection == a_clipboard_ && owning_ &&
        (request->time == XCB_CURRENT_TIME || request->time >= offer_.time)) {
      ok = request->target == a_multiple_ ? serve_multiple(request->requestor, property)
                                          : convert(request->requestor, request->target, property);
    }
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request->time;
    notify.requestor = request->requestor;
    notify.selection = request->selection;
    notify.target = request->target;
    notify.property = ok ? property : xcb_atom_t{XCB_ATOM_NONE};
    xcb_send_event(c_, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
    xcb_flush(c_);
  }

  std::vector<xcb_atom_t> offered_targets() const {
    std::vector<xcb_atom_t> atoms{a_targets_, a_timestamp_, a_multiple_};
    for (const auto& t : offer_.targets) atoms.push_back(t.target);
    return atoms;
  }

  bool convert(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property) {
    if (target == a_targets_) {
      const auto atoms = offered_targets();
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                          static_cast<std::uint32_t>(atoms.size()), atoms.data());
      return true;
    }
    if (target == a_timestamp_) {
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1, &offer_.time);
      return true;
    }
    const Offered* offered = offer_.find(target);
    if (offered == nullptr) return false;
    if (requestor != win_) {
      std::lock_guard lock(takers_mutex_);
      if (takers_.size() < kTakersKept) takers_.push_back(requestor);
    }
    const std::string& data = *offered->data;
    const TransferPlan plan = plan_transfer(data.size(), max_request_units_);
    std::erase_if(outgoing_, [&](const Outgoing& o) { return o.requestor == requestor && o.property == property; });
    if (!plan.incr) {
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, offered->type, 8,
                          static_cast<std::uint32_t>(data.size()), data.data());
      return true;
    }
    // INCR: the requestor's deletions pace the chunks, so we watch its window.
    const std::uint32_t events[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_change_window_attributes(c_, requestor, XCB_CW_EVENT_MASK, events);
    const auto size = static_cast<std::uint32_t>(data.size());
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, a_incr_, 32, 1, &size);
    outgoing_.push_back(Outgoing{requestor, property, offered->type, offered->data, 0, plan.chunk,
                                 SteadyClock::now() + kIncrChunkLimit});
    return true;
  }

  // MULTIPLE: a list of (target, property) pairs on the requestor's window;
  // a pair we cannot convert gets None as its property. A clipboard manager
  // fetches everything this way.
  bool serve_multiple(xcb_window_t requestor, xcb_atom_t property) {
    auto pairs_prop = conn_->property(requestor, property);
    if (!pairs_prop || pairs_prop->format != 32) return false;
    std::vector<std::uint32_t> pairs = pairs_prop->items32();
    if (pairs.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < pairs.size(); i += 2) {
      if (pairs[i + 1] == XCB_ATOM_NONE || pairs[i] == a_multiple_ || !convert(requestor, pairs[i], pairs[i + 1])) {
        pairs[i + 1] = XCB_ATOM_NONE;
      }
    }
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, a_atom_pair_, 32,
                        static_cast<std::uint32_t>(pairs.size()), pairs.data());
    return true;
  }

  void send_next_chunk(xcb_window_t window, xcb_atom_t property) {
    auto it = std::find_if(outgoing_.begin(), outgoing_.end(),
                           [&](const Outgoing& o) { return o.requestor == window && o.property == property; });
    if (it == outgoing_.end()) return;
    const std::size_t n = std::min(it->chunk, it->data->size() - it->offset);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, property, it->type, 8, static_cast<std::uint32_t>(n),
                        it->data->data() + it->offset);
    it->offset += n;
    it->deadline = SteadyClock::now() + kIncrChunkLimit;
    // The empty chunk ends the transfer.
    if (n == 0) finish_outgoing(it);
    xcb_flush(c_);
  }

  void finish_outgoing(std::vector<Outgoing>::iterator it) {
    const xcb_window_t window = it->requestor;
    outgoing_.erase(it);
    const bool more =
        std::any_of(outgoing_.begin(), outgoing_.end(), [&](const Outgoing& o) { return o.requestor == window; });
    if (!more && window != win_) {
      const std::uint32_t none[] = {XCB_EVENT_MASK_NO_EVENT};
      xcb_change_window_attributes(c_, window, XCB_CW_EVENT_MASK, none);
    }
  }

  // A requestor that stopped deleting (or vanished) loses its transfer.
  void expire_outgoing() {
    const TimePoint now = SteadyClock::now();
    for (auto it = outgoing_.begin(); it != outgoing_.end();) {
      if (it->deadline <= now) {
        finish_outgoing(it);
        it = outgoing_.begin();
      } else {
        ++it;
      }
    }
  }

  // ---- reading ----

  // The property's type, format and size without its bytes.
  struct Header {
    xcb_atom_t type = XCB_ATOM_NONE;
    std::uint8_t format = 0;
    std::uint32_t size = 0;
  };

  std::optional<Header> property_header(xcb_atom_t property) {
    auto reply = owned(
        xcb_get_property_reply(c_, xcb_get_property(c_, 0, win_, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
    return Header{reply->type, reply->format, reply->bytes_after};
  }

  // Reads and deletes the property (whose size the header gave).
  std::optional<std::string> take_property(xcb_atom_t property, std::uint32_t size) {
    auto reply = owned(xcb_get_property_reply(
        c_, xcb_get_property(c_, 1, win_, property, XCB_GET_PROPERTY_TYPE_ANY, 0, size / 4 + 1), nullptr));
    if (!reply) return std::nullopt;
    const int length = xcb_get_property_value_length(reply.get());
    if (length < 0) return std::nullopt;
    const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
    return std::string(data, static_cast<std::size_t>(length));
  }

  // The owner's content for `target`: from our own offer when we own the
  // clipboard, else by asking the owner with the bounds above.
  Fetch fetch(xcb_atom_t target) {
    if (owning_ && still_ours()) return fetch_own(target);
    const auto time = request_time();
    if (!time) return broken();
    const xcb_atom_t property = a_read_[next_read_++ % kReadProperties];
    xcb_delete_property(c_, win_, property);
    xcb_convert_selection(c_, win_, a_clipboard_, target, property, *time);
    auto event = await(
        [&](const xcb_generic_event_t* e) {
          if ((e->response_type & 0x7F) != XCB_SELECTION_NOTIFY) return false;
          const auto* note = reinterpret_cast<const xcb_selection_notify_event_t*>(e);
          return note->requestor == win_ && note->selection == a_clipboard_ && note->target == target &&
                 (note->property == property || note->property == XCB_ATOM_NONE);
        },
        SteadyClock::now() + kOwnerAnswerLimit);
    if (!event) return broken();  // no answer in time
    if (reinterpret_cast<const xcb_selection_notify_event_t*>(event.get())->property == XCB_ATOM_NONE) {
      return absent();
    }
    const auto header = property_header(property);
    if (!header) return broken();
    if (header->type == a_incr_) return fetch_incr(property);
    if (header->size > kMaxClipboardBytes) {
      xcb_delete_property(c_, win_, property);
      return broken();
    }
    auto bytes = take_property(property, header->size);
    if (!bytes) return broken();
    return Fetch{Fetch::Kind::kGot, header->type, header->format, std::move(*bytes)};
  }

  // INCR: deleting the announcement starts the chunks; each one comes as a
  // new value of the property, an empty one ends them.
  Fetch fetch_incr(xcb_atom_t property) {
    auto announcement = take_property(property, 4);
    std::uint32_t announced = 0;
    if (announcement && announcement->size() >= 4) std::memcpy(&announced, announcement->data(), 4);
    IncrReceiver receiver(announced, kMaxClipboardBytes, SteadyClock::now());
    if (receiver.refused_at_start()) return broken();
    xcb_atom_t type = XCB_ATOM_NONE;
    std::uint8_t format = 0;
    for (;;) {
      auto event = await(
          [&](const xcb_generic_event_t* e) {
            if ((e->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
            const auto* note = reinterpret_cast<const xcb_property_notify_event_t*>(e);
            return note->window == win_ && note->atom == property && note->state == XCB_PROPERTY_NEW_VALUE;
          },
          receiver.next_chunk_deadline());
      // The owner stopped sending, or sends too slowly to finish in time.
      if (!event) return broken();
      const auto header = property_header(property);
      if (!header) continue;  // a notice of a value already taken
      if (header->size > kMaxClipboardBytes - receiver.size()) {
        xcb_delete_property(c_, win_, property);
        return broken();
      }
      auto chunk = take_property(property, header->size);
      if (!chunk) return broken();
      if (!chunk->empty()) {
        type = header->type;
        format = header->format;
      }
      switch (receiver.add(*chunk, SteadyClock::now())) {
        case IncrReceiver::Step::kMore:
          break;
        case IncrReceiver::Step::kDone:
          return Fetch{Fetch::Kind::kGot, type, format, receiver.take()};
        case IncrReceiver::Step::kTooLarge:
          return broken();
      }
    }
  }

  Fetch fetch_own(xcb_atom_t target) {
    if (target == a_targets_) {
      const auto atoms = offered_targets();
      std::string bytes(atoms.size() * 4, '\0');
      std::memcpy(bytes.data(), atoms.data(), bytes.size());
      return Fetch{Fetch::Kind::kGot, XCB_ATOM_ATOM, 32, std::move(bytes)};
    }
    const Offered* offered = offer_.find(target);
    if (offered == nullptr) return absent();
    return Fetch{Fetch::Kind::kGot, offered->type, 8, *offered->data};
  }

  Result<std::string> read_text_here() {
    bool malformed = false;
    for (const xcb_atom_t target : {a_utf8_, a_text_plain_, xcb_atom_t{XCB_ATOM_STRING}}) {
      Fetch got = fetch(target);
      if (got.kind == Fetch::Kind::kBroken) return fail(std::string(kCouldNotRead));
      if (got.kind == Fetch::Kind::kAbsent) continue;
      if (got.type != target || got.format != 8) {
        malformed = true;  // a wrong type: try the next form of the text
        continue;
      }
      std::string bytes = strip_trailing_nuls(std::move(got.bytes));
      return target == XCB_ATOM_STRING ? latin1_to_utf8(bytes) : utf8::sanitize(bytes);
    }
    // Some owners answer every target with their one content (xclip does):
    // a wrong type for text the owner does not list is no text at all.
    if (malformed && offers_any({a_utf8_, a_text_plain_, XCB_ATOM_STRING})) return fail(std::string(kCouldNotRead));
    return fail(std::string(kNotInFormat));
  }

  // Whether the owner lists one of `targets`; true when it does not answer.
  bool offers_any(const std::vector<xcb_atom_t>& wanted) {
    const auto targets = owner_targets();
    if (!targets) return true;
    return std::any_of(wanted.begin(), wanted.end(),
                       [&](xcb_atom_t w) { return std::find(targets->begin(), targets->end(), w) != targets->end(); });
  }

  Result<ClipboardImage> read_image_here() {
    Fetch got = fetch(a_png_);
    if (got.kind == Fetch::Kind::kAbsent) return fail(std::string(kNotInFormat));
    if (got.kind == Fetch::Kind::kBroken) return fail(std::string(kCouldNotRead));
    if (got.type != a_png_ || got.format != 8) {
      return fail(std::string(offers_any({a_png_}) ? kCouldNotRead : kNotInFormat));
    }
    auto image = decode_png(got.bytes);
    if (!image) return fail(std::string(kCouldNotRead));
    return std::move(image).value();
  }

  // The targets the owner offers, asked once per change. Nullopt when the
  // owner did not answer.
  std::optional<std::vector<xcb_atom_t>> owner_targets() {
    if (targets_cache_ && targets_cache_->first == sequence_.load()) return targets_cache_->second;
    Fetch got = fetch(a_targets_);
    if (got.kind == Fetch::Kind::kBroken) return std::nullopt;
    std::vector<xcb_atom_t> atoms;
    if (got.kind == Fetch::Kind::kGot && got.format == 32) {
      atoms.resize(got.bytes.size() / 4);
      std::memcpy(atoms.data(), got.bytes.data(), atoms.size() * 4);
    }
    targets_cache_.emplace(sequence_.load(), atoms);
    return atoms;
  }

  bool has_format_here(std::uint32_t format) {
    std::vector<xcb_atom_t> wanted;
    if (format == clip_format::kUnicodeText) {
      wanted = {a_utf8_, a_text_plain_, XCB_ATOM_STRING};
    } else if (format == clip_format::kDib) {
      wanted = {a_png_};
    } else if (auto name = format_name(format)) {
      wanted = targets_of_name(*name);
    }
    // An owner that does not answer holds something we could not read: the
    // caller tries again rather than taking it for absent.
    return !wanted.empty() && offers_any(wanted);
  }

  std::vector<xcb_atom_t> targets_of_name(std::string_view name) {
    if (name == kHtmlFormatName) return {a_html_};
    if (name == kRtfFormatName) return {a_rtf_, a_rtf_alt_};
    const xcb_atom_t atom = conn_->atom(name);
    if (atom == XCB_ATOM_NONE) return {};
    return {atom};
  }

  std::optional<std::vector<std::uint8_t>> get_data_here(std::uint32_t format, const std::optional<std::string>& name) {
    if (format == clip_format::kUnicodeText) {
      auto text = read_text_here();
      if (!text) return std::nullopt;
      return utf16le_block(*text);
    }
    if (!name) return std::nullopt;
    for (const xcb_atom_t target : targets_of_name(*name)) {
      Fetch got = fetch(target);
      if (got.kind == Fetch::Kind::kBroken) return std::nullopt;
      if (got.kind == Fetch::Kind::kAbsent || got.format != 8) continue;
      if (*name == kHtmlFormatName) return with_nul(make_cf_html(html_fragment_from_x11(got.bytes)));
      return with_nul(got.bytes);
    }
    return std::nullopt;
  }

  // ---- quit ----

  // Content of ours would vanish with our window: a running clipboard
  // manager is asked to take it (it fetches TARGETS, then MULTIPLE), within
  // the end's deadline and at most kManagerSaveLimit.
  void hand_over_to_manager() {
    // A clipboard manager keeps CLIPBOARD only.
    if (selection_ != kClipboardSelection) return;
    if (conn_->broken() || !owning_ || offer_.targets.empty()) return;
    TimePoint deadline = SteadyClock::now() + kManagerSaveLimit;
    {
      std::lock_guard lock(tasks_mutex_);
      if (end_deadline_) deadline = std::min(deadline, *end_deadline_);
    }
    if (!still_ours()) return;
    if (selection_owner(a_manager_) == XCB_WINDOW_NONE) return;
    const auto time = server_time(deadline);
    if (!time) return;
    xcb_convert_selection(c_, win_, a_manager_, a_save_targets_, a_save_reply_, *time);
    (void)await(
        [this](const xcb_generic_event_t* e) {
          if ((e->response_type & 0x7F) != XCB_SELECTION_NOTIFY) return false;
          return reinterpret_cast<const xcb_selection_notify_event_t*>(e)->selection == a_manager_;
        },
        deadline);
    // Chunks the manager is still taking finish within the same bound.
    while (!outgoing_.empty() && SteadyClock::now() < deadline && !conn_->broken()) {
      (void)await([](const xcb_generic_event_t*) { return false; },
                  std::min(deadline, SteadyClock::now() + milliseconds(50)));
    }
  }

  std::unique_ptr<Connection> conn_;
  xcb_connection_t* c_;
  const std::string selection_;  // the selection's name: CLIPBOARD, or PRIMARY
  xcb_window_t win_ = XCB_WINDOW_NONE;
  std::uint8_t xfixes_event_ = 0;
  std::uint32_t max_request_units_ = 0;
  int wake_fd_ = -1;

  xcb_atom_t a_clipboard_ = XCB_ATOM_NONE, a_targets_ = XCB_ATOM_NONE, a_timestamp_ = XCB_ATOM_NONE,
             a_multiple_ = XCB_ATOM_NONE, a_atom_pair_ = XCB_ATOM_NONE, a_incr_ = XCB_ATOM_NONE,
             a_utf8_ = XCB_ATOM_NONE, a_text_plain_ = XCB_ATOM_NONE, a_text_ = XCB_ATOM_NONE, a_html_ = XCB_ATOM_NONE,
             a_rtf_ = XCB_ATOM_NONE, a_rtf_alt_ = XCB_ATOM_NONE, a_png_ = XCB_ATOM_NONE, a_manager_ = XCB_ATOM_NONE,
             a_save_targets_ = XCB_ATOM_NONE, a_time_probe_ = XCB_ATOM_NONE, a_save_reply_ = XCB_ATOM_NONE;
  std::array<xcb_atom_t, kReadProperties> a_read_{};
  unsigned next_read_ = 0;

  // The clipboard thread's own state.
  Offer offer_;
  bool owning_ = false;
  std::vector<Outgoing> outgoing_;
  std::optional<std::pair<std::uint32_t, std::vector<xcb_atom_t>>> targets_cache_;

  // Shared with callers.
  std::atomic<std::uint32_t> sequence_{1};
  std::mutex takers_mutex_;
  std::vector<std::uint32_t> takers_;  // of the current offer
  bool offering_ = false;              // the clipboard still holds that offer
  // Held while the test runs: it is never unset under a call.
  std::mutex same_application_mutex_;
  SameApplication same_application_;
  std::atomic<int> open_depth_{0};
  std::shared_ptr<Listeners> listeners_;
  std::mutex formats_mutex_;
  std::map<std::string, std::uint32_t, std::less<>> format_ids_;
  std::map<std::uint32_t, std::string> format_names_;

  // The clipboard thread's call in progress, and the server time its
  // requests carry.
  Call* running_ = nullptr;
  std::optional<xcb_timestamp_t> call_time_;

  std::mutex tasks_mutex_;
  std::deque<std::shared_ptr<Call>> calls_;
  std::atomic<int> writes_waiting_{0};  // queued writes not yet begun or dropped
  bool alive_ = true;                   // the thread takes calls
  std::atomic<bool> quit_{false};
  std::optional<TimePoint> end_deadline_;
  bool thread_done_ = false;
  std::condition_variable ended_;
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<X11Selection>> open_x11_clipboard(const std::string& display_name) {
  return X11Clipboard::start(display_name, kClipboardSelection);
}

Result<std::unique_ptr<X11Selection>> open_x11_selection(const std::string& display_name, std::string_view selection) {
  return X11Clipboard::start(display_name, selection);
}

}  // namespace twk::platform::x11
