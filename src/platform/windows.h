// Windows, focus and foreground of the desktop, as the capture, delivery and
// window code sees them. Handles are opaque and never reused. Every call may
// be made from any thread; none calls back into the caller (a watch's
// listener is called later, on the thread that made the change).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/change_watch.h"
#include "platform/geometry.h"
#include "platform/window_handle.h"
#include "platform/window_messages.h"

namespace twk::platform {

struct ThreadProcess {
  std::uint32_t thread_id = 0;  // 0: not a window
  std::uint32_t process_id = 0;
};

// What the desktop knows about one GUI thread.
struct GuiThreadInfo {
  WindowHandle active = kNoWindow;
  WindowHandle focus = kNoWindow;  // the control with the keyboard focus
};

// Extended window style bits the window code reads and writes.
namespace ex_style {
inline constexpr std::uint32_t kTopmost = 0x00000008;
inline constexpr std::uint32_t kToolWindow = 0x00000080;
inline constexpr std::uint32_t kAppWindow = 0x00040000;
inline constexpr std::uint32_t kNoActivate = 0x08000000;
}  // namespace ex_style

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  virtual WindowHandle foreground_window() = 0;
  // False when the desktop refuses the switch (the window stays behind).
  virtual bool set_foreground_window(WindowHandle window) = 0;
  // Typed keys reach `window`: it is in front and the keyboard is in it.
  // The two part for a moment on a desktop where the window manager names
  // the window in front after the keyboard moved (X11).
  virtual bool keys_reach(WindowHandle window) { return window != kNoWindow && foreground_window() == window; }
  // Calls `listener` after every change of the foreground window; null
  // where the desktop cannot announce them (the caller then polls).
  virtual std::unique_ptr<ChangeWatch> watch_foreground(ChangeListener listener) = 0;
  // Calls `listener` after every change of the foreground window (none
  // included) and of the foreground window's title; null where the desktop
  // cannot announce both (the caller then polls).
  virtual std::unique_ptr<ChangeWatch> watch_foreground_title(ChangeListener listener) = 0;
  virtual bool is_window(WindowHandle window) = 0;
  virtual bool is_window_visible(WindowHandle window) = 0;

  // First live top-level window matching both given parts exactly (an absent
  // part matches anything), in creation order, across all processes.
  virtual WindowHandle find_window(std::optional<std::u16string_view> class_name,
                                   std::optional<std::u16string_view> title) = 0;
  // The first child of `parent` after `after` (kNoWindow: from the first)
  // that matches; direct children only.
  virtual WindowHandle find_child_window(WindowHandle parent, WindowHandle after,
                                         std::optional<std::u16string_view> class_name,
                                         std::optional<std::u16string_view> title) = 0;

  virtual ThreadProcess window_thread_process_id(WindowHandle window) = 0;
  virtual std::optional<GuiThreadInfo> gui_thread_info(std::uint32_t thread_id) = 0;
  virtual std::uint32_t current_process_id() = 0;

  // The class name cut to `buffer_units` - 1 units; nullopt when it cannot be read.
  virtual std::optional<std::u16string> class_name(WindowHandle window, std::size_t buffer_units) = 0;
  // The title cut to `buffer_units` - 1 units; empty when there is none.
  virtual std::u16string window_text(WindowHandle window, std::size_t buffer_units) = 0;

  virtual std::optional<Rect> window_rect(WindowHandle window) = 0;
  virtual bool set_window_rect(WindowHandle window, const Rect& rect) = 0;
  virtual std::optional<std::uint32_t> ex_style(WindowHandle window) = 0;
  virtual bool set_ex_style(WindowHandle window, std::uint32_t bits) = 0;

  // Sends a message and waits for the answer at most `timeout`, giving up at
  // once on a target the desktop already knows to be hung. nullopt when the
  // message failed or timed out: both count as no answer.
  virtual std::optional<std::int64_t> send_message_timeout(WindowHandle window, const WindowMessage& message,
                                                           std::chrono::milliseconds timeout) = 0;
};

}  // namespace twk::platform
