#include "platform/x11/x11_terminal_selection.h"

#include <xcb/res.h>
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
// top-level), so the owner is matched by client (every resource a client
// makes carries the same base bits), or by process for a terminal that
// serves its selections on a connection of their own.
bool X11TerminalSelection::owned_by(WindowHandle terminal) {
  const std::uint32_t window = windows_.x_window_of(terminal);
  if (window == 0) return false;
  xcb_connection_t* c = conn_->get();
  auto reply = owned(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, XCB_ATOM_PRIMARY), nullptr));
  if (!reply || reply->owner == XCB_WINDOW_NONE) return false;
  const std::uint32_t mask = xcb_get_setup(c)->resource_id_mask;
  if ((reply->owner & ~mask) == (window & ~mask)) return true;
  const std::uint32_t pid = windows_.window_thread_process_id(terminal).process_id;
  return pid != 0 && owner_pid(reply->owner) == pid;
}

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
  if (!owned_by(terminal)) return std::nullopt;
  auto text = primary_->read_text();
  if (!text || text.value().empty()) return std::nullopt;
  return std::move(text).value();
}

bool X11TerminalSelection::offer(std::string_view text) { return primary_->write_text(text).ok(); }

}  // namespace twk::platform::x11
