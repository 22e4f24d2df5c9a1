// Which application the user works in: the record of the foreground
// application (image name, title, category), the two background trackers
// that keep AppState's `app_context` and `last_foreground_window` current,
// the delivery target remembered when the quick-actions pop-up opens, and the
// names shown to the user for an executable.
//
// Locks: every window and process query runs before the AppState lock is
// taken, and each writer holds that lock only for its assignment. The
// foreground tracker releases the AppState lock before it resets the typed
// trigger engine; the two are never held together.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "capture/app_category.h"
#include "capture/capture_services.h"
#include "core/setup_steps.h"
#include "core/state/records.h"

namespace twk::capture {

using core::AppContext;

// Periods of the trackers, and the search for the main window that the
// foreground tracker makes before its first tick.
inline constexpr std::chrono::milliseconds kAppContextPeriod{2000};
inline constexpr std::chrono::milliseconds kForegroundPeriod{200};
inline constexpr std::chrono::milliseconds kMainWindowSearchStep{250};
inline constexpr int kMainWindowSearchTries = 20;

// Buffer sizes of the queries, in UTF-16 units with the terminator: a
// longer image path cannot be read (the app stays empty), a longer title is
// cut to 255 units.
inline constexpr std::size_t kImagePathUnits = 260;
inline constexpr std::size_t kTitleUnits = 256;
// The buffer for a window's class, read when the image name gives no kind.
inline constexpr std::size_t kClassUnits = 128;

// The context of one window: its process's image file name (empty when the
// process cannot be opened or its path is too long), its title (cut to 255
// units; ill-formed units become U+FFFD) and their category; a window whose
// name and title give Other is a Terminal when its class is a terminal's
// (platform::is_terminal_class). Null gives the empty record with the
// category Other.
AppContext app_context_of_window(const CaptureServices& s, WindowHandle window);

// The context of the window in front now; never fails.
AppContext foreground_app_context(const CaptureServices& s);

// Records the foreground window as the delivery target, with its context and
// category, in one update of the state. When one of ours is in front, the
// window the foreground tracker saw last (`last_foreground_window`) is
// recorded instead: the application the person opened ours over. Nothing
// happens when no window is in front, or when ours is and that window is
// none or gone.
void remember_foreground_app(const CaptureServices& s);

// True when the application in front now takes a paste only with a
// WM_PASTE message: a Document, or "notion" in its image name or title
// (ASCII case ignored). Reads the desktop now, not the stored context.
bool target_needs_wm_paste(const CaptureServices& s);

// A name to show the user for an executable path or file name: the file
// name without trailing ".exe", ".app" and ".Root" (case-sensitive) and
// with its first character upper-cased (C:\Apps\WhatsApp.Root.exe gives
// WhatsApp, msedge.exe gives Msedge); empty for a blank text.
std::string app_display_name(std::string_view path);

// The name for the quick-actions pop-up: a small table of well-known
// executables (olk.exe gives Outlook, code.exe gives VS Code), else the file
// stem with its first character upper-cased.
std::string friendly_app_name(std::string_view path);

// A call that one owner installs and others run, from any thread; absent
// until installed (run() then answers false). The installed call runs
// outside the slot's lock, so it may be replaced or removed meanwhile.
template <class... Args>
class CallSlot {
 public:
  using Fn = std::function<void(Args...)>;

  void install(Fn fn) {
    auto shared = fn ? std::make_shared<const Fn>(std::move(fn)) : nullptr;
    std::lock_guard<std::mutex> g(m_);
    fn_ = std::move(shared);
  }
  bool run(Args... args) const {
    std::shared_ptr<const Fn> fn;
    {
      std::lock_guard<std::mutex> g(m_);
      fn = fn_;
    }
    if (!fn) return false;
    (*fn)(args...);
    return true;
  }

 private:
  mutable std::mutex m_;
  std::shared_ptr<const Fn> fn_;
};

// The typed-trigger engine as the foreground tracker reaches it: one call
// that drops the engine's typed text up to the instant of a switch, and its
// pending match with it (setting its dirty flag when there was one), under
// the engine's own lock; the keys typed after the switch stay. Installed by
// the engine's owner.
using TypedTextReset = CallSlot<platform::Instant>;

// The app-context tracker's wake-up, installed by the tracker: whoever
// empties the stored context outside it (a sign-out) runs it, and the
// tracker, resting while the foreground window and its title stay as they
// are, reads the context again at its next period boundary.
using AppContextRefresh = CallSlot<>;

// One app-context tracker tick: reads the foreground context and stores it
// as `app_context` (our own windows included). A read that throws skips the
// tick.
void app_context_tracker_tick(const CaptureServices& s);

// The foreground tracker's work, one tick at a time.
class ForegroundTracker {
 public:
  ForegroundTracker(const CaptureServices& s, const TypedTextReset& reset);

  // Looks up the main window: up to 20 tries, 250 ms apart, each after its
  // pause. Our own windows are taken from the window layer by label, never
  // by a title search, so a foreign window titled like ours is tracked as
  // any other.
  void find_main_window();

  // One tick (the caller sleeps between ticks). Skips a missing foreground
  // window, the main window, the preview window and any window of this
  // process; otherwise stores the window as `last_foreground_window` and,
  // when it differs from the one of the previous counted tick, resets the
  // typed trigger text after releasing the state lock. `announced`: when
  // the desktop last announced a foreground change before this tick; the
  // keys typed after it went to the new window and stay. Without one (a
  // polled desktop) everything typed up to the tick goes.
  void tick(std::optional<platform::Instant> announced = std::nullopt);

  WindowHandle main_window() const { return main_; }
  WindowHandle previous_window() const { return previous_; }

 private:
  bool is_skipped(WindowHandle window) const;

  const CaptureServices& s_;
  const TypedTextReset& reset_;
  WindowHandle main_ = platform::kNoWindow;
  WindowHandle previous_ = platform::kNoWindow;
};

// The thread bodies: endless loops on the services' clock, each pause before
// its tick (the first context read comes 2 s after the start). They end
// only when the clock is shut down (tests). Both rest where the desktop
// announces what they read (resting poll): the foreground tracker between
// foreground changes, the app-context tracker while the foreground window
// and its title stay the same and nothing empties the context (`refresh`).
// Their ticks fall where 200 ms and 2 s polling put them, minus the ticks
// that would read the same again.
void app_context_tracker_thread(const CaptureServices& s, AppContextRefresh& refresh);
void foreground_tracker_thread(const CaptureServices& s, const TypedTextReset& reset);

// Start the threads "app-context-tracker" and "foreground-tracker"; false
// when the thread could not be started (the spawner logs it). `s`, `reset`
// and `refresh` must outlive the threads.
bool start_app_context_tracker(const CaptureServices& s, AppContextRefresh& refresh);
bool start_foreground_tracker(const CaptureServices& s, const TypedTextReset& reset);

// The setup steps "app_context_tracker" and "foreground_tracker", each
// starting its thread. A thread that cannot start costs only its tracking
// (the spawner logs it); the setup goes on.
void add_tracker_steps(core::SetupSteps& steps, const CaptureServices& s, const TypedTextReset& reset,
                       AppContextRefresh& refresh);

}  // namespace twk::capture
