// The desktop this build runs on, as the rest of the system sees it: every
// service other applications are reached through (desktop.h), the window
// composition of our own windows, and the table our own windows are
// mirrored into. Which implementation runs is decided in
// desktop_platform.cpp and nowhere else; code above the platform layer
// only ever holds these interfaces.
#pragma once

#include <memory>
#include <string_view>

#include "platform/clock.h"
#include "platform/composition.h"
#include "platform/desktop.h"
#include "platform/window_handle.h"

namespace twk::platform {

// Our own top-level windows as the desktop sees them. The host keeps the
// windows; each is mirrored here as a window of this process, so the
// foreground window may be ours and styles are set on its handle.
class OwnWindows {
 public:
  virtual ~OwnWindows() = default;
  virtual WindowHandle add_own_window(std::string_view title) = 0;
  virtual void set_window_visible(WindowHandle window, bool visible) = 0;
  virtual void bring_to_front(WindowHandle window) = 0;
  virtual void set_title(WindowHandle window, std::string_view title) = 0;
  virtual void close_window(WindowHandle window) = 0;
};

class DesktopPlatform {
 public:
  virtual ~DesktopPlatform() = default;
  virtual Desktop desktop() = 0;
  virtual WindowComposition& composition() = 0;
  virtual OwnWindows& own_windows() = 0;
};

// The desktop of the running program, its latencies charged to `clock`.
// On Linux this is the simulated desktop: it holds our own windows only, so
// there is no other application's text to reach.
std::unique_ptr<DesktopPlatform> make_desktop_platform(Clock& clock);

}  // namespace twk::platform
