// Windows and the foreground of an X11 display behind the platform's
// window interface, and the program's own windows (OwnWindows).
//
// - The foreground is _NET_ACTIVE_WINDOW, announced by PropertyNotify on the
//   root to a thread of its own with its own connection; it rests in poll()
//   while nothing changes. The None some window managers set between two
//   windows is no switch.
// - A window's class is WM_CLASS's class part, its title _NET_WM_NAME (of
//   any type) else WM_NAME; malformed values read as absent.
// - Handles are never reused although X ids are: each X id met gets a new
//   handle, retired when the window is destroyed (DestroyNotify).
// - A window's process is the X resource extension's client pid, else (a
//   remote client) _NET_WM_PID, which never makes a window ours; every
//   window of this process or of the browser we drive (the process of a
//   window bound to one of ours) answers as this process. The thread id is
//   the process id (or a made-up one for a client whose process is
//   unknown), never 0.
// - The program's own windows come from the host as handles (add_own_window)
//   and are bound to their real X windows once the host finds them: the
//   foreground window is then answered with the host's handle.
// - Messages: a top-level window answers the title messages with its title
//   when its client answers the window manager's ping in time; nothing else
//   is answered. Handles with kControlHandleBit go to the accessibility layer.
//
// Every method may be called from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>

#include "base/result.h"
#include "platform/desktop_platform.h"
#include "platform/windows.h"
#include "platform/x11/x11_connection.h"

namespace twk::platform::x11 {

class X11Accessibility;

// The class our own windows answer while no X window is bound to them.
inline constexpr std::u16string_view kOwnWindowClass = u"Tauri Window";

class X11Windows final : public WindowSystem, public OwnWindows {
 public:
  // Opens the display twice (queries, and the event thread's own) and starts
  // the event thread. `on_display_lost` is called once, on that thread, when
  // the display goes away.
  static Result<std::unique_ptr<X11Windows>> open(const std::string& display_name,
                                                  std::function<void()> on_display_lost);
  ~X11Windows() override;
  X11Windows(const X11Windows&) = delete;
  X11Windows& operator=(const X11Windows&) = delete;

  // Where control handles go (null: they answer nothing).
  void set_accessibility(X11Accessibility* accessibility);
  // The query connection, shared with the screen.
  Connection& connection() { return *q_; }

  // --- WindowSystem ---
  WindowHandle foreground_window() override;
  bool set_foreground_window(WindowHandle window) override;
  std::unique_ptr<ChangeWatch> watch_foreground(ChangeListener listener) override;
  std::unique_ptr<ChangeWatch> watch_foreground_title(ChangeListener listener) override;
  bool keys_reach(WindowHandle window) override;
  bool is_window(WindowHandle window) override;
  bool is_window_visible(WindowHandle window) override;
  WindowHandle find_window(std::optional<std::u16string_view> class_name,
                           std::optional<std::u16string_view> title) override;
  WindowHandle find_child_window(WindowHandle parent, WindowHandle after, std::optional<std::u16string_view> class_name,
                                 std::optional<std::u16string_view> title) override;
  ThreadProcess window_thread_process_id(WindowHandle window) override;
  std::optional<GuiThreadInfo> gui_thread_info(std::uint32_t thread_id) override;
  std::uint32_t current_process_id() override;
  std::optional<std::u16string> class_name(WindowHandle window, std::size_t buffer_units) override;
  std::u16string window_text(WindowHandle window, std::size_t buffer_units) override;
  std::optional<Rect> window_rect(WindowHandle window) override;
  bool set_window_rect(WindowHandle window, const Rect& rect) override;
  std::optional<std::uint32_t> ex_style(WindowHandle window) override;
  bool set_ex_style(WindowHandle window, std::uint32_t bits) override;
  std::optional<std::int64_t> send_message_timeout(WindowHandle window, const WindowMessage& message,
                                                   std::chrono::milliseconds timeout) override;

  // --- OwnWindows ---
  WindowHandle add_own_window(std::string_view title) override;
  void set_window_visible(WindowHandle window, bool visible) override;
  void bring_to_front(WindowHandle window) override;
  void set_title(WindowHandle window, std::string_view title) override;
  void close_window(WindowHandle window) override;
  void bind_native_window(WindowHandle window, std::uint64_t native) override;

  // The X window behind a handle (0: none), and the handle of an X window
  // (made when the window is met first; none for a window that is gone).
  std::uint32_t x_window_of(WindowHandle window);
  WindowHandle window_of(std::uint32_t xid);
  // The X window of the last foreground switch announced (tests wait for it).
  std::uint32_t last_announced_foreground();

 private:
  struct Entry {
    xcb_window_t xid = XCB_WINDOW_NONE;  // none: an own window not bound (yet), or gone
    bool own = false;
    // Own windows: what the host says of them.
    std::u16string title;
    bool visible = false;
    std::optional<Rect> rect;
    std::uint32_t ex_style = 0;
  };

  X11Windows(std::unique_ptr<Connection> q, std::unique_ptr<Connection> ev, std::unique_ptr<Connection> ping,
             std::function<void()> on_display_lost);
  void run_events();
  void wake_events();
  bool select_events(xcb_window_t xid, std::uint32_t mask);
  void on_active_changed();
  void watch_title_of(xcb_window_t xid);  // with m_ held
  void retire(xcb_window_t xid);
  WindowHandle handle_for(xcb_window_t xid);
  std::optional<Entry> entry(WindowHandle window);
  xcb_window_t read_active();
  bool x_window_viewable(xcb_window_t xid);
  xcb_window_t focused_client();
  bool x_window_exists(xcb_window_t xid);
  std::optional<std::u16string> x_title(xcb_window_t xid);
  std::optional<std::u16string> x_class(xcb_window_t xid);
  ThreadProcess x_owner(xcb_window_t xid);
  std::optional<std::uint32_t> x_pid(xcb_window_t xid);
  bool answers_ping(xcb_window_t xid, std::chrono::milliseconds timeout);
  std::optional<std::u16string> title_of(WindowHandle window);

  std::unique_ptr<Connection> q_;
  std::unique_ptr<Connection> ev_;
  std::unique_ptr<Connection> ping_;
  std::mutex ping_m_;  // one ping at a time on ping_
  std::function<void()> on_display_lost_;
  const std::uint32_t own_pid_;
  std::atomic<X11Accessibility*> a11y_{nullptr};

  std::mutex m_;
  std::map<WindowHandle, Entry> entries_;                  // under m_
  std::unordered_map<xcb_window_t, WindowHandle> by_xid_;  // under m_
  WindowHandle next_handle_ = 0x10000;                     // under m_
  std::set<std::uint32_t> own_pids_;                       // under m_: the browser's processes
  xcb_window_t active_ = XCB_WINDOW_NONE;                  // under m_: the last active window seen, None too
  xcb_window_t last_switch_ = XCB_WINDOW_NONE;             // under m_: the last one announced
  xcb_window_t titled_ = XCB_WINDOW_NONE;                  // under m_ (the event thread writes it): title watched
  std::condition_variable active_cv_;                      // with m_

  struct Listeners;
  std::shared_ptr<Listeners> listeners_;
  std::unique_ptr<ChangeWatch> add_watch(std::map<std::uint64_t, ChangeListener> Listeners::*which,
                                         ChangeListener listener);

  int wake_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread events_;
};

}  // namespace twk::platform::x11
