// The host's windows: one record per label, built from a recipe, with its
// geometry in device (physical) pixels, its flags, visibility and focus,
// and the page it shows. Subsystem 2 drives it; a driver makes the records
// visible (a browser window per record for a person on Linux, nothing at
// all in unit tests), and observers can mirror them into a native window
// table (the simulated desktop).
//
// Every operation may be called from any thread: it runs on the event loop
// (inline when called there) and its failure comes back as an error value.
// Window event handlers run on the loop, synchronously, so a close-requested
// handler can prevent the close.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "host/bridge_protocol.h"
#include "host/build_config.h"
#include "host/page_channel.h"
#include "host/page_theme.h"
#include "platform/event_loop.h"
#include "platform/window_handle.h"

namespace twk::host {

struct LogicalSize {
  double width = 0, height = 0;
  bool operator==(const LogicalSize&) const = default;
};
struct PhysicalSize {
  std::uint32_t width = 0, height = 0;
  bool operator==(const PhysicalSize&) const = default;
};
struct LogicalPosition {
  double x = 0, y = 0;
  bool operator==(const LogicalPosition&) const = default;
};
struct PhysicalPosition {
  std::int32_t x = 0, y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
using Size = std::variant<LogicalSize, PhysicalSize>;
using Position = std::variant<LogicalPosition, PhysicalPosition>;

struct Monitor {
  std::optional<std::string> name;
  PhysicalPosition position;
  PhysicalSize size;
  PhysicalPosition work_position;
  PhysicalSize work_size;
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

class WindowModel;
using PageLoadHook = std::function<void(WindowModel& model, const std::string& label, PageLoadEvent event)>;

// All sizes and positions of a recipe are logical pixels unless given as
// physical ones.
struct WindowRecipe {
  std::string label;
  std::string page;  // "notification.html", may carry a query
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  std::optional<Position> position;  // the outer position
  bool center = false;               // when no position: centred on the primary monitor
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool closable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool focused = true;  // takes the focus when shown
  // Shown without the focus, and given it by a request of its own once it
  // may take the keys (the quick actions while their capture runs): a
  // window a person types in all the same.
  bool focused_later = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool visible = true;  // visible at build
  Rgba window_background{255, 255, 255, 255};
  Rgba page_background{255, 255, 255, 255};
  PageLoadHook on_page_load;
  std::vector<std::string> init_scripts;
};

// A snapshot of one window.
struct WindowState {
  std::string label;
  platform::WindowHandle handle = platform::kNoWindow;
  std::string page;
  std::string title;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool decorations = true;
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool closable = true;
  bool transparent = false;
  bool focus_on_show = true;
  bool focused_later = false;
  PhysicalSize inner_size;
  PhysicalPosition outer_position;
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  double scale_factor = 1.0;
  Rgba window_background;
  Rgba page_background;
  std::vector<std::string> init_scripts;
  bool page_started = false;
  bool page_finished = false;
};

enum class WindowEventKind { kCloseRequested, kDestroyed, kFocused, kBlurred, kResized, kMoved, kScaleChanged };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::kResized;
  std::string label;
  platform::WindowHandle handle = platform::kNoWindow;
  PhysicalSize size;          // resized, scale changed
  PhysicalPosition position;  // moved
  double scale_factor = 1.0;  // scale changed
};

// Handed to close-requested handlers; any of them may keep the window.
class CloseRequest {
 public:
  void prevent() { prevented_ = true; }
  bool prevented() const { return prevented_; }

 private:
  bool prevented_ = false;
};

// Makes the records visible somewhere. Called on the event loop.
class WindowDriver {
 public:
  virtual ~WindowDriver() = default;
  virtual void attach(WindowModel& /*model*/) {}
  // `url` carries the window's secret: never log it.
  virtual void built(const WindowState& window, const std::string& url) = 0;
  virtual void shown(const WindowState& window) = 0;
  virtual void hidden(const WindowState& window) = 0;
  virtual void focused(const WindowState& /*window*/) {}
  // Geometry, title, flags or colours changed.
  virtual void changed(const WindowState& /*window*/) {}
  virtual void destroyed(const std::string& label, platform::WindowHandle handle) = 0;
  // The browser asks the window's page again before it may use the
  // microphone (a denial the user gave is forgotten). Nothing to forget
  // where no browser shows the window.
  virtual void reset_microphone(const WindowState& /*window*/) {}
  // The pages' theme changed (or was told again): windows opened from now
  // on show its colour before their page paints.
  virtual void page_theme(PageTheme /*theme*/) {}
};

// The frame that decorations add around the inner area, at scale 1.
struct FrameInsets {
  std::int32_t left = 8, top = 31, right = 8, bottom = 8;
};

// Query and operation names for fault injection ("build", "show",
// "inner_size", "scale_factor", "current_monitor", ...).
struct Fault {
  std::string error;
  int remaining = 1;  // -1: every call from now on
  std::optional<std::string> label;
};

class WindowModel {
 public:
  using MonitorSource = std::function<std::vector<Monitor>()>;
  using HandleAllocator = std::function<platform::WindowHandle(const WindowRecipe&)>;
  using EventHandler = std::function<void(const WindowEvent&, CloseRequest*)>;

  WindowModel(platform::EventLoop& loop, PageChannel& pages, WindowDriver& driver);
  ~WindowModel();
  WindowModel(const WindowModel&) = delete;
  WindowModel& operator=(const WindowModel&) = delete;

  // --- set-up (before the first build) ---
  void set_monitor_source(MonitorSource source);  // default: one 1920 x 1080 monitor at 100 %
  void set_handle_allocator(HandleAllocator allocator);
  void add_observer(WindowDriver* observer);  // told everything the driver is told
  void set_frame_insets(FrameInsets insets);

  // --- windows ---
  // The host's error text when the label is taken or invalid.
  Result<platform::WindowHandle> build(WindowRecipe recipe);
  bool exists(std::string_view label) const;
  std::optional<WindowState> state(std::string_view label) const;
  std::vector<std::string> labels() const;
  // The page URL with the window's secret (for the driver and the test harness).
  Result<std::string> page_url(std::string_view label) const;

  Status show(std::string_view label);
  Status hide(std::string_view label);
  // Close-requested handlers run first and may keep the window; otherwise
  // it is destroyed and its label is free when this returns.
  Status close(std::string_view label);
  // Destroys without asking the handlers.
  Status destroy(std::string_view label);
  Status set_focus(std::string_view label);
  Status minimize(std::string_view label);
  // See WindowDriver::reset_microphone.
  Status reset_microphone(std::string_view label);
  Status unminimize(std::string_view label);
  Status maximize(std::string_view label);
  Status unmaximize(std::string_view label);
  Status set_always_on_top(std::string_view label, bool on);
  Status set_skip_taskbar(std::string_view label, bool skip);
  Status set_shadow(std::string_view label, bool on);
  Status set_decorations(std::string_view label, bool on);
  Status set_resizable(std::string_view label, bool on);
  Status set_minimizable(std::string_view label, bool on);
  Status set_maximizable(std::string_view label, bool on);
  Status set_closable(std::string_view label, bool on);
  Status set_title(std::string_view label, std::string title);
  Status set_size(std::string_view label, Size size);
  Status set_min_size(std::string_view label, std::optional<LogicalSize> size);
  Status set_position(std::string_view label, Position position);
  Status center(std::string_view label);
  Status set_background(std::string_view label, Rgba colour);
  // The theme the pages show, as a page tells it (for every window).
  Status set_page_theme(PageTheme theme);
  // A named call into the window's page, in place of running a script.
  Status call_page(std::string_view label, std::string_view name, const OrderedJson& args);

  // --- queries, each failable ---
  Result<bool> is_visible(std::string_view label) const;
  Result<bool> is_focused(std::string_view label) const;
  Result<bool> is_minimized(std::string_view label) const;
  Result<bool> is_maximized(std::string_view label) const;
  Result<PhysicalSize> inner_size(std::string_view label) const;
  Result<PhysicalSize> outer_size(std::string_view label) const;
  Result<PhysicalPosition> inner_position(std::string_view label) const;
  Result<PhysicalPosition> outer_position(std::string_view label) const;
  Result<double> scale_factor(std::string_view label) const;
  Result<std::optional<Monitor>> current_monitor(std::string_view label) const;
  Result<platform::WindowHandle> native_handle(std::string_view label) const;
  Result<std::vector<Monitor>> available_monitors() const;
  Result<std::optional<Monitor>> primary_monitor() const;
  Result<std::optional<Monitor>> monitor_from_point(double x, double y) const;

  // --- events ---
  std::uint64_t on_window_event(EventHandler handler);
  void remove_window_event_handler(std::uint64_t id);
  // A page (through the bridge) or the driver reports a page load.
  void page_load(const std::string& label, PageLoadEvent event);
  // True while the launcher (`palette`) is visible; read without locks by
  // the keyboard hook.
  const std::atomic<bool>& launcher_visible() const { return launcher_visible_; }

  // --- tests ---
  // The next matching calls of `operation` fail with `fault.error`.
  void inject_fault(std::string operation, Fault fault);
  void clear_faults();
  // The next inner_size queries of the label answer these sizes in order.
  void script_inner_sizes(std::string label, std::vector<PhysicalSize> sizes);
  // Moves the window as a person would (drag): fires moved, and scale
  // changed when it lands on a monitor of another scale.
  Status user_move(std::string_view label, PhysicalPosition position);

  // --- reports from the screen (the driver, on any thread) ---
  // What a person or the window manager did to a real window. Each updates
  // the record and fires the events, and tells the observers, but never the
  // driver: a state that came from the screen is not pushed back to it.
  // Event handlers may still call any operation, which reaches the driver.
  //
  // The window took the focus (`focused`), or lost it to a window that is
  // not ours.
  Status screen_focus(std::string_view label, bool focused);
  // Its outer position, inner size and scale as the screen has them.
  Status screen_geometry(std::string_view label, PhysicalPosition position, PhysicalSize size, double scale);
  // The window went away on screen (the window manager's close, a crashed
  // browser): the close-requested handlers run; a window they keep is
  // hidden, the others are destroyed.
  Status screen_closed(std::string_view label);

 private:
  struct Record;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::atomic<bool> launcher_visible_{false};
};

}  // namespace twk::host
