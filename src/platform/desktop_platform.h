// The desktop this build runs on, as the rest of the system sees it: every
// service other applications are reached through (desktop.h), the window
// composition of our own windows, and the table our own windows are
// mirrored into. Which implementation runs is decided in
// desktop_platform.cpp and nowhere else; code above the platform layer
// only ever holds these interfaces.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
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
  // The host found the window's own window on the display (an X window id;
  // 0: it went away). A desktop that reads the foreground from the display
  // answers it with `window` from now on.
  virtual void bind_native_window(WindowHandle /*window*/, std::uint64_t /*native*/) {}
};

// How the program ends: for good, or to start again at once (a restart,
// an update).
enum class DesktopEnding { kQuit, kRestart };

// The bound on the desktop's whole ending.
inline constexpr std::chrono::milliseconds kDesktopEndLimit{3000};

class DesktopPlatform {
 public:
  virtual ~DesktopPlatform() = default;
  virtual Desktop desktop() = 0;
  virtual WindowComposition& composition() = 0;
  virtual OwnWindows& own_windows() = 0;
  // The program ends: what this run changed on the desktop and what it
  // holds that would be lost with it go back by `deadline`. The pieces stay
  // in place for threads that still call them (they are never destroyed),
  // but do nothing lasting any more. Called once, after the event loop.
  virtual void end(DesktopEnding how, Instant deadline) {
    (void)how;
    (void)deadline;
  }
};

class EventLoop;

// Which desktop to run on: kAuto is a person's start.
enum class DesktopWish { kAuto, kX11, kSim };

struct DesktopChoice {
  DesktopWish wish = DesktopWish::kAuto;
  // Page tests run on the simulated desktop unless they ask for another.
  bool test_mode = false;
  std::string display;  // empty: $DISPLAY
  // Where global shortcut handlers run (null: nowhere yet).
  EventLoop* loop = nullptr;
  // The display went away: called once, from a desktop thread.
  std::function<void()> on_display_lost;
  // Where the desktop records the lasting settings it changes (the data
  // folder), so that a start after a run that did not end can put them
  // back. Empty: no record can be kept, and no lasting setting is changed.
  std::string records;
  // Where the lines saying which desktop runs, and what it does not reach,
  // go (unset: the platform's diagnostic sink). The program logs them after
  // its banner.
  std::function<void(const std::string&)> note;
};

// The desktop of the running program, its latencies charged to `clock`. A
// person's start on an X11 display with XInput2 and XTEST gets the X11
// desktop; without one, the simulated desktop, which holds our own windows
// only, so there is no other application's text to reach (a log line says
// so). In test mode the simulated desktop unless kX11 is wished.
std::unique_ptr<DesktopPlatform> make_desktop_platform(Clock& clock, DesktopChoice choice = {});

}  // namespace twk::platform
