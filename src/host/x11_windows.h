// NativeWindows on an X11 display with a window manager that honours the
// standard hints (_NET_WM_STATE above and skip-taskbar, _NET_ACTIVE_WINDOW,
// _MOTIF_WM_HINTS). One thread owns the display connection: every call is
// queued to it, and it reads the display's events (the root window's client
// list and active window, each found window's structure changes).
//
// A display that goes away or a window that vanishes never ends the
// program: errors are ignored and a lost connection is reported once.
#pragma once

#include <memory>
#include <string>

#include "host/native_windows.h"

namespace twk::host {

// The display of $DISPLAY, or null (with the reason in `why`) when none
// can be opened.
std::unique_ptr<NativeWindows> open_x11_windows(std::string* why);

}  // namespace twk::host
