#include "platform/x11/xlib_handlers.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

namespace twk::platform::x11 {
namespace {

std::mutex handled_m;
std::set<Display*>& handled() {
  static std::set<Display*> displays;
  return displays;
}

int ignore_x_error(Display* /*display*/, XErrorEvent* /*error*/) { return 0; }

int on_io_error(Display* display) {
  {
    std::lock_guard g(handled_m);
    if (handled().contains(display)) return 0;
  }
  // A library's display: the whole desktop went away with it.
  std::fputs("the X11 display went away: the program ends\n", stderr);
  std::_Exit(0);
}

}  // namespace

void install_xlib_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    XSetErrorHandler(&ignore_x_error);
    XSetIOErrorHandler(&on_io_error);
  });
}

void set_display_handles_its_loss(_XDisplay* display, bool handles) {
  std::lock_guard g(handled_m);
  if (handles) {
    handled().insert(display);
  } else {
    handled().erase(display);
  }
}

}  // namespace twk::platform::x11
