// Keys on an X11 display: every key typed on the desktop (XInput2 raw
// events on the root), synthetic keys (XTEST, told apart by a record of the
// keys sent) and global shortcuts (passive grabs on the root with their lock
// variants), behind the platform's keyboard, hook and hotkey interfaces.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "platform/clock.h"
#include "platform/hooks.h"
#include "platform/hotkeys.h"
#include "platform/input.h"

namespace twk::platform {
class EventLoop;
}

namespace twk::platform::x11 {

struct X11InputOptions {
  // Synthetic keys go through a private input master of our own (its own
  // focus and modifier state; its source tells our keys apart). Off, or
  // where the server refuses one, they share the user's XTEST keyboard: a
  // record of the keys sent tags ours, and a chord waits for the user's
  // modifiers to be released.
  // Off by default: Chromium (every browser and application built on it,
  // our own windows included) takes the last master keyboard it finds for
  // the core keyboard and drops the keys of every other, so while a second
  // master exists a person's keys never reach a Chromium window.
  bool private_master = false;
};

class X11Input : public KeyboardInput, public InputHooks, public GlobalHotkeys {
 public:
  // Fails when the display, XInput2 or XTEST cannot be had.
  static Result<std::unique_ptr<X11Input>> open(const std::string& display_name);
  static Result<std::unique_ptr<X11Input>> open(const std::string& display_name, const X11InputOptions& options);
  // Shortcut handlers run on this loop (set before the first registration).
  virtual void set_handler_loop(EventLoop& loop) = 0;
  // The program ends: the characters put on spare keycodes are taken off
  // and the private master goes, by `deadline` (skipped when a burst of keys
  // still holds the keyboard then). No key is sent afterwards.
  virtual void end(Instant deadline) = 0;
};

}  // namespace twk::platform::x11
