// Xlib's process-wide error handlers. Our own code speaks XCB; Xlib is used
// by the window host and, briefly, inside libatspi (it opens a display of
// its own to read the accessibility bus's address).
#pragma once

struct _XDisplay;

namespace twk::platform::x11 {

// Sets the handlers once; every later call does nothing. Protocol errors are
// ignored (each caller checks its answers). A broken connection returns to
// Xlib for a display marked below, whose own exit handler keeps the process
// alive; for any other display (a library's) Xlib would end the process
// with exit code 1: the program ends with 0 instead, as it does for a lost
// display anyway.
void install_xlib_handlers();

// `display` has an exit handler of its own (XSetIOErrorExitHandler) and
// handles its loss; `false` forgets it before it is closed.
void set_display_handles_its_loss(_XDisplay* display, bool handles);

}  // namespace twk::platform::x11
