#include "platform/x11/x11_terminal_selection.h"

#include <xcb/xcb.h>

#include <cstdlib>

#include "platform/x11/x11_clipboard.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_windows.h"

namespace twk::platform::x11 {

Result<std::unique_ptr<X11TerminalSelection>> X11TerminalSelection::open(const std::string& display_name,
                                                                         X11Windows& windows) {
  auto conn = Connection::open(display_name);
  if (!conn) return fail(conn.error());
  auto primary = open_x11_selection(display_name, "PRIMARY");
  if (!primary) return fail(primary.error());
  return std::unique_ptr<X11TerminalSelection>(
      new X11TerminalSelection(std::move(conn).value(), std::move(primary).value(), windows));
}

X11TerminalSelection::X11TerminalSelection(std::unique_ptr<Connection> conn, std::unique_ptr<Clipboard> primary,
                                           X11Windows& windows)
    : conn_(std::move(conn)), primary_(std::move(primary)), windows_(windows) {}

X11TerminalSelection::~X11TerminalSelection() = default;

// PRIMARY belongs to whoever selected last, in any application: only the
// terminal's own selection is its selected text. A terminal owns PRIMARY
// with a window of its own (xterm: its text area, a child of the
// top-level), so the owner is matched by client: every resource a client
// makes carries the same base bits.
bool X11TerminalSelection::owned_by_client_of(std::uint32_t window) {
  xcb_connection_t* c = conn_->get();
  const xcb_atom_t primary = XCB_ATOM_PRIMARY;
  auto reply = owned(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, primary), nullptr));
  if (!reply || reply->owner == XCB_WINDOW_NONE) return false;
  const std::uint32_t mask = xcb_get_setup(c)->resource_id_mask;
  return (reply->owner & ~mask) == (window & ~mask);
}

std::optional<std::string> X11TerminalSelection::selected_text(WindowHandle terminal) {
  const std::uint32_t xid = windows_.x_window_of(terminal);
  if (xid == 0 || !owned_by_client_of(xid)) return std::nullopt;
  auto text = primary_->read_text();
  if (!text || text.value().empty()) return std::nullopt;
  return std::move(text).value();
}

bool X11TerminalSelection::offer(std::string_view text) { return primary_->write_text(text).ok(); }

}  // namespace twk::platform::x11
