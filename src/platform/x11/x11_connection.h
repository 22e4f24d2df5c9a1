// One connection to an X11 display, owned by one thread. Every piece of the
// X11 desktop (windows and screen, keys, clipboard) opens its own: XCB
// connections are thread-safe, but a thread that waits for its own events
// must not steal another's, and a slow reply on one must not hold the others.
//
// Reads never fail loudly: a window that vanished between an event and the
// read, or a property of the wrong type or size, reads as absent.
#pragma once

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace twk::platform::x11 {

// A reply, error or event that XCB allocated, freed on every road out.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> owned(T* p) {
  return Reply<T>(p, &std::free);
}

// A property read as raw bytes with its type and format (8, 16 or 32).
struct Property {
  xcb_atom_t type = XCB_ATOM_NONE;
  std::uint8_t format = 0;
  std::vector<std::uint8_t> bytes;
  // The 32-bit items of a format-32 property (empty for other formats).
  std::vector<std::uint32_t> items32() const;
};

// Properties larger than this are read as absent: a window may set any
// size, and nothing the desktop reads (a title, a class, a pid) needs more.
inline constexpr std::size_t kMaxPropertyBytes = 1 << 20;

class Connection {
 public:
  // `display_name` as for xcb_connect (empty: $DISPLAY). Fails with the
  // reason when no display answers.
  static Result<std::unique_ptr<Connection>> open(const std::string& display_name);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* get() const { return conn_; }
  xcb_window_t root() const { return root_; }
  const xcb_screen_t* screen() const { return screen_; }
  // The connection broke (the display went away): nothing works from now on.
  bool broken() const;
  int fd() const;

  // The atom of `name`, interned once per connection. XCB_ATOM_NONE when
  // the server cannot be asked.
  xcb_atom_t atom(std::string_view name);

  // The property of `window`, of any type when `type` is XCB_ATOM_ANY;
  // nullopt when the window is gone, the property is absent, or it is over
  // kMaxPropertyBytes.
  std::optional<Property> property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type = XCB_ATOM_ANY);
  std::optional<Property> property(xcb_window_t window, std::string_view name, xcb_atom_t type = XCB_ATOM_ANY) {
    return property(window, atom(name), type);
  }
  // The first 32-bit item of a property (a window id, a pid, a cardinal).
  std::optional<std::uint32_t> property_u32(xcb_window_t window, std::string_view name);

  // Sends a checked request's cookie to the server and answers its error
  // code (0: none), so a caller tells BadAccess (10) from success at once.
  std::uint8_t check(xcb_void_cookie_t cookie);
  void flush();

 private:
  explicit Connection(xcb_connection_t* conn, int screen_number);

  xcb_connection_t* conn_ = nullptr;
  const xcb_screen_t* screen_ = nullptr;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  std::mutex atoms_mutex_;
  std::map<std::string, xcb_atom_t, std::less<>> atoms_;
};

// X error codes the desktop tells apart.
namespace x_error {
inline constexpr std::uint8_t kBadWindow = 3;
inline constexpr std::uint8_t kBadAccess = 10;
}  // namespace x_error

}  // namespace twk::platform::x11
