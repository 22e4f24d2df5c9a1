#include "platform/x11/x11_connection.h"

#include <cstdlib>
#include <cstring>

namespace twk::platform::x11 {

std::vector<std::uint32_t> Property::items32() const {
  std::vector<std::uint32_t> out;
  if (format != 32) return out;
  out.resize(bytes.size() / 4);
  // An empty property has no bytes to copy (and no buffer to copy from).
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

Result<std::unique_ptr<Connection>> Connection::open(const std::string& display_name) {
  int screen_number = 0;
  xcb_connection_t* conn = xcb_connect(display_name.empty() ? nullptr : display_name.c_str(), &screen_number);
  if (conn == nullptr || xcb_connection_has_error(conn) != 0) {
    if (conn != nullptr) xcb_disconnect(conn);
    const char* env = std::getenv("DISPLAY");
    const std::string name = !display_name.empty() ? display_name : (env != nullptr ? env : "");
    return fail(name.empty() ? std::string("no X11 display (DISPLAY is not set)")
                             : "the X11 display " + name + " cannot be opened");
  }
  return std::unique_ptr<Connection>(new Connection(conn, screen_number));
}

Connection::Connection(xcb_connection_t* conn, int screen_number) : conn_(conn) {
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
  for (int i = 0; it.rem > 0 && i < screen_number; ++i) xcb_screen_next(&it);
  screen_ = it.data;
  root_ = screen_ != nullptr ? screen_->root : xcb_window_t{XCB_WINDOW_NONE};
}

Connection::~Connection() {
  if (conn_ != nullptr) xcb_disconnect(conn_);
}

bool Connection::broken() const { return xcb_connection_has_error(conn_) != 0; }

int Connection::fd() const { return xcb_get_file_descriptor(conn_); }

xcb_atom_t Connection::atom(std::string_view name) {
  {
    std::lock_guard lock(atoms_mutex_);
    if (auto it = atoms_.find(name); it != atoms_.end()) return it->second;
  }
  auto cookie = xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(name.size()), name.data());
  auto reply = owned(xcb_intern_atom_reply(conn_, cookie, nullptr));
  if (!reply) return XCB_ATOM_NONE;
  std::lock_guard lock(atoms_mutex_);
  atoms_.emplace(std::string(name), reply->atom);
  return reply->atom;
}

std::optional<Property> Connection::property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
  if (window == XCB_WINDOW_NONE || property == XCB_ATOM_NONE) return std::nullopt;
  // Lengths are in 32-bit units: ask for one unit more than the limit, so
  // an oversized property shows as one with bytes left over.
  constexpr std::uint32_t kUnits = kMaxPropertyBytes / 4 + 1;
  auto cookie = xcb_get_property(conn_, 0, window, property, type, 0, kUnits);
  xcb_generic_error_t* error = nullptr;
  auto reply = owned(xcb_get_property_reply(conn_, cookie, &error));
  std::free(error);
  if (!reply || reply->type == XCB_ATOM_NONE || reply->bytes_after > 0) return std::nullopt;
  if (type != XCB_ATOM_ANY && reply->type != type) return std::nullopt;
  const int length = xcb_get_property_value_length(reply.get());
  if (length < 0 || static_cast<std::size_t>(length) > kMaxPropertyBytes) return std::nullopt;
  Property out;
  out.type = reply->type;
  out.format = reply->format;
  const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
  out.bytes.assign(data, data + length);
  return out;
}

std::optional<std::uint32_t> Connection::property_u32(xcb_window_t window, std::string_view name) {
  auto prop = property(window, name);
  if (!prop) return std::nullopt;
  auto items = prop->items32();
  if (items.empty()) return std::nullopt;
  return items.front();
}

std::uint8_t Connection::check(xcb_void_cookie_t cookie) {
  auto error = owned(xcb_request_check(conn_, cookie));
  return error ? error->error_code : 0;
}

void Connection::flush() { xcb_flush(conn_); }

}  // namespace twk::platform::x11
