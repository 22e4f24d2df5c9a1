#include "platform/x11/x11_terminal_selection.h"

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_windows.h"

namespace twk::platform::x11 {
namespace {

// How often the restorer looks whether the terminal took the answer.
constexpr std::chrono::milliseconds kTakePoll{5};

}  // namespace

Result<std::unique_ptr<X11TerminalSelection>> X11TerminalSelection::open(const std::string& display_name,
                                                                         X11Windows& windows) {
  auto conn = Connection::open(display_name);
  if (!conn) return fail(conn.error());
  auto primary = open_x11_selection(display_name, "PRIMARY");
  if (!primary) return fail(primary.error());
  return std::unique_ptr<X11TerminalSelection>(
      new X11TerminalSelection(std::move(conn).value(), std::move(primary).value(), windows));
}

X11TerminalSelection::X11TerminalSelection(std::unique_ptr<Connection> conn, std::unique_ptr<X11Selection> primary,
                                           X11Windows& windows)
    : conn_(std::move(conn)), primary_(std::move(primary)), windows_(windows) {
  restorer_ = std::thread([this] { restorer_main(); });
}

X11TerminalSelection::~X11TerminalSelection() {
  {
    std::lock_guard lock(m_);
    stop_ = true;
  }
  wake_.notify_all();
  if (restorer_.joinable()) restorer_.join();
}

// Every resource a client makes carries the same base bits; an application
// may also serve its selections on a connection of their own, so its
// process counts too.
bool X11TerminalSelection::same_client(std::uint32_t window, WindowHandle app) {
  const std::uint32_t own = windows_.x_window_of(app);
  if (own == 0 || window == XCB_WINDOW_NONE) return false;
  const std::uint32_t mask = xcb_get_setup(conn_->get())->resource_id_mask;
  if ((window & ~mask) == (own & ~mask)) return true;
  const std::uint32_t pid = windows_.window_thread_process_id(app).process_id;
  return pid != 0 && owner_pid(window) == pid;
}

std::uint32_t X11TerminalSelection::primary_owner() {
  xcb_connection_t* c = conn_->get();
  auto reply = owned(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, XCB_ATOM_PRIMARY), nullptr));
  return reply ? reply->owner : std::uint32_t{XCB_WINDOW_NONE};
}

// PRIMARY belongs to whoever selected last, in any application: only the
// terminal's own selection is its selected text. A terminal owns PRIMARY
// with a window of its own (xterm: its text area, a child of the top-level).
bool X11TerminalSelection::owned_by(WindowHandle terminal) { return same_client(primary_owner(), terminal); }

// The process of a local client's window, from the server (0: unknown).
std::uint32_t X11TerminalSelection::owner_pid(std::uint32_t window) {
  xcb_connection_t* c = conn_->get();
  xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  xcb_generic_error_t* error = nullptr;
  auto reply = owned(xcb_res_query_client_ids_reply(c, xcb_res_query_client_ids(c, 1, &spec), &error));
  std::free(error);
  if (!reply) return 0;
  for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem > 0; xcb_res_client_id_value_next(&it)) {
    if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) == 0 || it.data->length != 4) continue;
    return *xcb_res_client_id_value_value(it.data);
  }
  return 0;
}

std::optional<std::string> X11TerminalSelection::selected_text(WindowHandle terminal) {
  if (!owned_by(terminal)) return std::string();
  auto text = primary_->read_text();
  if (!text) return std::nullopt;
  return std::move(text).value();
}

bool X11TerminalSelection::offer(std::string_view text) {
  std::lock_guard lock(m_);
  const std::uint32_t sequence = primary_->sequence_number();
  if (offers_ != 0 && sequence == offer_sequence_) {
    // Our last answer is still there, never put back: what was before it
    // is still what to put back.
  } else if (served_back_ && sequence == served_back_sequence_) {
    before_ = served_back_;
  } else if (primary_owner() == XCB_WINDOW_NONE) {
    before_ = std::optional<std::string>();
  } else {
    // The person's selection, as its application gives it (nothing when it
    // does not answer: PRIMARY is then left without an owner).
    auto held = primary_->read_text();
    before_ = held ? std::optional<std::string>(std::move(held).value()) : std::optional<std::string>();
  }
  served_back_.reset();
  if (!primary_->write_text(text).ok()) return false;
  ++offers_;
  offer_sequence_ = primary_->sequence_number();
  waiting_offer_ = 0;
  return true;
}

void X11TerminalSelection::pasted(WindowHandle terminal) {
  {
    std::lock_guard lock(m_);
    waiting_offer_ = offers_;
    waiting_terminal_ = terminal;
  }
  wake_.notify_all();
}

// Waits for each paste in turn until the terminal took its answer (bounded),
// then puts PRIMARY back.
void X11TerminalSelection::restorer_main() {
  std::unique_lock lock(m_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || waiting_offer_ != 0; });
    if (stop_) return;
    const std::uint64_t offer = waiting_offer_;
    const WindowHandle terminal = waiting_terminal_;
    waiting_offer_ = 0;
    const auto until = std::chrono::steady_clock::now() + kPasteTakeLimit;
    bool taken = false;
    while (!taken && !stop_ && offer == offers_ && std::chrono::steady_clock::now() < until) {
      lock.unlock();
      const auto takers = primary_->content_takers();
      taken = std::any_of(takers.begin(), takers.end(), [&](std::uint32_t w) { return same_client(w, terminal); });
      lock.lock();
      if (!taken) wake_.wait_for(lock, kTakePoll, [&] { return stop_ || offer != offers_; });
    }
    if (taken && !stop_ && offer == offers_) put_back(offer);
  }
}

// With the lock held: PRIMARY as it was before the offer, when it still
// holds the offered answer (a person who selected something since has it).
void X11TerminalSelection::put_back(std::uint64_t offer) {
  if (offer != offers_ || primary_->sequence_number() != offer_sequence_ || !before_) return;
  const std::optional<std::string> before = *before_;
  before_.reset();
  if (before && !before->empty() && primary_->write_text(*before).ok()) {
    served_back_ = before;
    served_back_sequence_ = primary_->sequence_number();
  } else {
    (void)primary_->release();
  }
}

}  // namespace twk::platform::x11
