// What the browser driver does to the desktop's own windows, beside the
// DevTools protocol, which cannot hide a window or set its window-manager
// hints. The X11 form is x11_windows.h; tests use a recording fake.
//
// A window is found by its class instance (the browser names an app
// window's class after its launch file). Every call may come from any
// thread; the listener is called on the implementation's own thread.
#pragma once

#include <cstdint>
#include <string>

namespace twk::host {

using NativeId = std::uint64_t;

struct NativeFlags {
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool decorations = true;
  bool operator==(const NativeFlags&) const = default;
};

// A window's own rectangle on the screen (its frame, if any, lies around
// it), in pixels.
struct NativeRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const NativeRect&) const = default;
};

// A colour, 0xRRGGBB.
using NativeColour = std::uint32_t;

class NativeListener {
 public:
  virtual ~NativeListener() = default;
  // A window of a watched class instance appeared.
  virtual void native_found(const std::string& instance, NativeId id) = 0;
  // The active window changed: one of the found windows, 1 for another
  // program's window, 0 for none.
  virtual void native_active(NativeId id) = 0;
  // Position (of the window itself, not its frame) and size, on screen.
  virtual void native_geometry(NativeId id, std::int32_t x, std::int32_t y, std::uint32_t width,
                               std::uint32_t height) = 0;
  virtual void native_mapped(NativeId id, bool mapped) = 0;
  virtual void native_gone(NativeId id) = 0;
  // The connection to the window system ended; nothing works from now on.
  virtual void native_lost() = 0;
};

class NativeWindows {
 public:
  virtual ~NativeWindows() = default;
  // False without a connection (no display, or it went away).
  virtual bool available() const = 0;
  virtual void set_listener(NativeListener* listener) = 0;
  // Report native_found for windows of this class instance (at once for one
  // that exists). `title` is the window's name from its creation on: the
  // browser's own names for a window whose page is still loading (the launch
  // file's path, the page's address) are never left on it.
  virtual void watch(const std::string& instance, const std::string& title) = 0;
  // The same for a window that is to stay off the screen until shown (a
  // window built hidden, the window kept ready): it is asked to start iconic
  // before it is first mapped, so that it never flashes on the screen while
  // it is built; its page loads all the same (no hint: as watch).
  virtual void watch_hidden(const std::string& instance, const std::string& title) { watch(instance, title); }
  // The same for a window that must leave the keyboard focus where it is
  // when the browser maps it (a pop-up shown without the focus, a window
  // built hidden): the window manager is told before its first map not to
  // focus it. Keys a person types meanwhile would go to it otherwise, lost
  // to the application they were typing in (no hint: as watch).
  virtual void watch_unfocused(const std::string& instance, const std::string& title) { watch(instance, title); }
  // Where the next window of this class instance is to appear, the colour
  // it shows until the browser first paints it, and its hints: it is put
  // there, given that background and its hints (decorations, above,
  // skip-taskbar) before its first map, so that it never shows first at the
  // browser's own place and size for new windows and then jumps, nor in the
  // browser's own background (a light one, whatever the page's theme)
  // before its page paints, nor framed by the window manager before it
  // loses its frame (no hint: the browser's place, colour and frame, until
  // the driver moves and styles it).
  virtual void place_at_map(const std::string& /*instance*/, NativeRect /*rect*/, NativeColour /*background*/,
                            NativeFlags /*flags*/) {}
  // Moves and sizes a window we keep off the screen (withdrawn, or not yet
  // shown) and gives it its background, so that it maps there in that
  // colour: the browser's own move of a window off the screen may reach the
  // display only after it is on it (no hint: the browser moves it).
  virtual void place_hidden(NativeId /*id*/, NativeRect /*rect*/, NativeColour /*background*/) {}
  virtual void unwatch(const std::string& instance) = 0;
  // Map and raise; `activate` also asks the window manager for the focus.
  virtual void show(NativeId id, bool activate) = 0;
  // Withdraw: off screen, out of the taskbar, still alive.
  virtual void hide(NativeId id) = 0;
  virtual void activate(NativeId id) = 0;
  // Gives the focus back to the other program's window that had it last
  // (one of ours took it without being asked: the browser activates every
  // window it maps, also a pop-up that must leave the focus where it is).
  virtual void return_focus() = 0;
  virtual void set_flags(NativeId id, NativeFlags flags) = 0;
  virtual void set_title(NativeId id, const std::string& title) = 0;
};

}  // namespace twk::host
