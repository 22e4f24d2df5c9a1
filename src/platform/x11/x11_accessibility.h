// Other applications' text through the accessibility bus (AT-SPI), behind
// the platform's automation interface, and the focused text control as a
// control handle that answers the edit messages the capture and delivery
// code sends.
//
// Control handles have kControlHandleBit set; the window handles of the
// X11 desktop never do, so the window system hands every message and query
// for such a handle to this layer.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/automation.h"
#include "platform/desktop_platform.h"
#include "platform/geometry.h"
#include "platform/window_handle.h"
#include "platform/window_messages.h"
#include "platform/windows.h"

namespace twk::platform::x11 {

inline constexpr WindowHandle kControlHandleBit = WindowHandle{1} << 62;

inline bool is_control_handle(WindowHandle handle) { return (handle & kControlHandleBit) != 0; }

class X11Accessibility : public Automation {
 public:
  // Fails when no accessibility bus can be reached. Switches the desktop's
  // accessibility on when it is off, recorded in `records` first (empty:
  // left as it is; see accessibility_switch.h).
  static Result<std::unique_ptr<X11Accessibility>> open(const std::filesystem::path& records = {});

  // The program ends: the accessibility setting goes back off when this run
  // (or one that did not end) switched it on, unless the program starts
  // again at once. Within `deadline`.
  virtual void end(DesktopEnding how, Instant deadline) = 0;

  // The process of the window in front, asked before an element is answered
  // (the last focus event may come from another application).
  virtual void set_foreground_pid(std::function<std::uint32_t()> source) = 0;

  // The window in front as the window system has it: its title, and its
  // place on the screen with the window manager's frame. Asked with the
  // process: a field that no longer claims the focus is still taken for the
  // focused one (under a key grab the toolkit clears that state) only while
  // its own top-level window is this one.
  struct ForegroundFrame {
    std::string title;
    Rect rect;
  };
  virtual void set_foreground_frame(std::function<std::optional<ForegroundFrame>()> source) = 0;

  // The focused plain text control of process `pid` as a control handle;
  // kNoWindow when the focus is elsewhere or is no plain text control.
  virtual WindowHandle focused_control(std::uint32_t pid) = 0;
  virtual bool is_control(WindowHandle control) = 0;
  virtual ThreadProcess control_process(WindowHandle control) = 0;
  virtual std::optional<std::u16string> control_class_name(WindowHandle control) = 0;
  // Answers a message for a control handle as a live control would; nullopt
  // for no answer (gone, not answered, or past `timeout`).
  virtual std::optional<std::int64_t> send_control_message(WindowHandle control, const WindowMessage& message,
                                                           std::chrono::milliseconds timeout) = 0;
};

}  // namespace twk::platform::x11
