// The desktop of a real X11 display: every service of platform/desktop.h.
// Windows, foreground, the program's own windows, processes, screen and
// the registry's desktop values are this piece's own; the keys, the
// clipboard and other applications' text come from their pieces
// (x11_input.h, x11_clipboard.h, x11_accessibility.h). A piece that cannot
// be opened is replaced by the simulated desktop's (one log line says which
// and why), so the program still runs, reaching less.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/desktop_platform.h"

namespace twk::platform {
class EventLoop;
}

namespace twk::platform::x11 {

struct X11DesktopOptions {
  std::string display;  // empty: $DISPLAY
  // Where shortcut handlers run.
  EventLoop* loop = nullptr;
  // Called once, from a thread of the desktop, when the display goes away.
  std::function<void()> on_display_lost;
  // Where the lasting settings this desktop changes are recorded (empty:
  // none is changed).
  std::filesystem::path records;
  // Where a piece that stays simulated is named (one line each).
  std::function<void(const std::string&)> note;
  // The pieces used where the display's own cannot be opened, and for text
  // recognition and the registry's store (the simulated desktop, its
  // shortcut loop already set). Required.
  std::unique_ptr<DesktopPlatform> fallback;
};

class Connection;

// A connection to `display` once the X11 desktop is known to run there, or
// why it cannot (no display, or no XInput2 or XTEST). The caller holds it
// until the desktop is open: when a display's last client leaves, the
// server resets, and connections made during the reset are refused.
Result<std::unique_ptr<Connection>> check_x11_desktop(const std::string& display);

// Opens the X11 desktop; fails when the display cannot be had.
Result<std::unique_ptr<DesktopPlatform>> open_x11_desktop(X11DesktopOptions options);

}  // namespace twk::platform::x11
