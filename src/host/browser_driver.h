// Shows windows to a person on Linux: one Chromium process for all windows,
// each window an app window (no tabs, no address bar) of one label, on the
// one private profile under the data folder so that every window shares the
// pages' storage.
//
// The browser is steered over the DevTools protocol on a pipe (no port is
// open): it reports each window's page as a target, places windows and
// closes them. What the protocol cannot do (hide, always-on-top,
// skip-taskbar, decorations, the focus) goes to the desktop's own windows
// (NativeWindows, X11). What happens to the real windows comes back into the
// model as screen reports: focus, moves and resizes, and a window that went
// away (the window manager's close, a crashed browser).
//
// A window is opened by starting the browser on the window's launch file,
// or, once it runs, by a second launch on the same profile, which hands the
// window to the running browser and ends. The launch file is a blank page
// that names the window; its page is loaded over the pipe, never through a
// command line, and its secret is never in the address loaded (the browser
// names a window after the address of a page still loading): a script the
// browser runs first in each new document of the page gives it.
// Every page opens at build, also of a window built hidden: a page that
// decides itself when to show (the main page, a pop-up's page-load hook)
// must run to do so; a hidden window starts iconic (the window manager
// keeps it off the screen as the browser maps it) and is withdrawn once
// found.
// Hiding withdraws the window and showing maps it again (no page load).
//
// With keep_spare_window, a new window needs no second launch: the driver
// keeps one app window ready, withdrawn, on an empty page of the pages'
// origin (so its renderer serves that origin already), and a window built
// takes it over: its page is loaded into it and it is placed as the model
// asks, and shown once the new page's document is parsed (its fields then
// take what the person types). A window built in advance takes only the
// ready window, waiting for the next one when none is ready: the browser may
// map a window of its own on the screen for a moment, however it is hinted.
// A window destroyed becomes the next ready window when
// there is none (withdrawn, its page left for the empty one); otherwise a
// new one is opened a moment after one is taken, off the opening's way.
// Without a display connection, hiding closes the page and showing opens it
// again, and the hints are not set (the log says so once).
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"
#include "host/devtools_pipe.h"
#include "host/native_windows.h"
#include "host/page_theme.h"
#include "host/window_model.h"
#include "platform/event_loop.h"
#include "platform/hotkeys.h"

namespace twk::host {

struct PageAddress;

// A started browser: its process and our ends of its DevTools pipe.
struct BrowserProcess {
  int pid = -1;
  int to_browser = -1;
  int from_browser = -1;
};

class BrowserDriver final : public WindowDriver, private NativeListener {
 public:
  using Launch = std::function<Result<BrowserProcess>(const std::vector<std::string>& argv)>;
  // Answers the started process's id.
  using HandOver = std::function<Result<int>(const std::vector<std::string>& argv)>;
  // Waits for the process to end and answers its wait status.
  using Reap = std::function<int(int pid)>;

  struct Options {
    std::string chromium = "/usr/bin/chromium";
    // The pages' profile (storage); created owner-only.
    std::filesystem::path profile_dir;
    // Start the browser with its pipe on descriptors 3 and 4 / the second
    // launch / the reaping of the browser: tests pass fakes. Empty: the
    // real ones.
    Launch launch;
    HandOver hand_over;
    Reap reap;
    // The desktop's windows; null: the X11 display of $DISPLAY, if any.
    std::shared_ptr<NativeWindows> native;
    bool use_native = true;
    // How long quitting waits for the browser to end before it is killed.
    std::chrono::milliseconds quit_wait{3000};
    // The display went away: the program ends (unset: the windows go on
    // without their hints).
    std::function<void()> on_display_lost;
    // A recording the browser plays as its microphone, its prompt for the
    // microphone answered yes (road tests on a display with no sound card).
    std::optional<std::filesystem::path> fake_microphone;
    // Keep a window ready for the next one built (needs the display).
    bool keep_spare_window = false;
    // How long after a ready window is taken (or the first window opens)
    // the next one is opened, and how often it is tried again while a
    // window taken from it is still opening.
    std::chrono::milliseconds spare_delay{2000};
    // How long a window taken from the ready window counts as opening at
    // most (its page may never be asked for the keys: a person went
    // elsewhere meanwhile).
    std::chrono::milliseconds opening_bound{10000};
    // How far apart a page that says it has no focus in its active window
    // is focused again: the browser may take the request before it has
    // handled the window's own focus change, which then leaves the page out.
    std::chrono::milliseconds page_focus_every{100};
  };

  // Told each window's own window on the display once found (0 when it went
  // away), with the window's handle, on the display thread.
  using NativeBinder = std::function<void(platform::WindowHandle handle, NativeId native)>;
  void set_native_binder(NativeBinder binder);
  // The desktop's keys held for a pop-up (GlobalHotkeys::take_held_keys
  // and end_key_hold): the first of our pages focused in its active window
  // while a hold is on gets them, typed into it in order, before the
  // keyboard is let go; the few that came meanwhile follow.
  struct HeldKeys {
    std::function<std::optional<std::vector<platform::HeldKey>>()> take;
    std::function<void(platform::GlobalHotkeys::HeldKeysThen)> end;
  };
  void set_held_keys(HeldKeys held);

  BrowserDriver(Options options, platform::EventLoop& loop);
  ~BrowserDriver() override;

  void attach(WindowModel& model) override;
  void built(const WindowState& window, const std::string& url) override;
  void shown(const WindowState& window) override;
  void hidden(const WindowState& window) override;
  void focused(const WindowState& window) override;
  void changed(const WindowState& window) override;
  void reset_microphone(const WindowState& window) override;
  void page_theme(PageTheme theme) override;
  void destroyed(const std::string& label, platform::WindowHandle handle) override;

  // Closes every window and ends the browser (asked to close, then killed
  // after quit_wait); its process is reaped. Nothing opens afterwards.
  void shutdown();

  // --- for tests and measurements ---
  std::optional<NativeId> native_window(const std::string& label) const;
  std::optional<int> browser_pid() const;
  // Milliseconds from the last show of an existing window to its map on
  // screen.
  std::optional<double> last_show_latency_ms() const;
  // A window is ready to be taken by the next window built.
  bool spare_ready() const;
  // The window's bounds the browser has answered: reports of its geometry
  // count (or wait for the size asked, while it settles) from the first.
  std::uint64_t placements(const std::string& label) const;

  // The name of the page call that makes a page close its own window (the
  // fallback to close a page when the browser cannot be reached).
  static constexpr const char* kCloseWindowCall = "__twk.close-window";

 private:
  struct Win;
  struct Browser;
  struct Spare;

  void open(const std::string& label);
  bool start_browser(const std::string& launch_file);
  // The browser answered over its pipe: the windows waiting for it go to it.
  void browser_up(std::uint64_t generation);
  bool hand_over_window(const std::string& label, const std::filesystem::path& launch);
  void track_hand_over(int pid);
  void end_hand_overs();
  void on_event(std::uint64_t generation, const std::string& method, const Json& params);
  void on_browser_ended(std::uint64_t generation, int status);
  void place(const std::string& label);
  using Loaded = std::function<void(DevToolsPipe* pipe, const std::string& session)>;
  void navigate(DevToolsPipe* pipe, const std::string& label, const std::string& target, Loaded loaded = {});
  // Loads `address()` into the target, its secret given to the page by a
  // script (an empty answer: nothing to load any more). `loaded` runs once
  // the browser answered the navigation (its new document is the page's),
  // also when it failed.
  void load(DevToolsPipe* pipe, const std::string& what, const std::string& target,
            std::function<PageAddress()> address, Loaded loaded = {});
  // Shows a window taken from the ready window, once (its page parsed, or
  // after kTakenShowBound).
  void show_taken(const std::string& label, const std::string& target);
  // The screen's reports of a window placed kBoundsSettleBound ago (and not
  // since) count again; the last one held (not where we put it) goes to
  // the model.
  void settled(const std::string& label, std::int64_t window_id, std::uint64_t placement);
  void report_geometry(const std::string& label, PhysicalPosition at, PhysicalSize size);
  // The window's page is to take the focus: now where the window is the
  // active one already (true: the caller asks it), else once the display
  // makes it so (with m_ held).
  bool focus_page_when_active(Win& w);
  // The display last said the window is mapped at that place and size (with
  // m_ held).
  bool on_screen_at(NativeId id, PhysicalPosition at, PhysicalSize size) const;
  std::vector<std::string> hand_over_argv(const std::filesystem::path& launch) const;
  // The ready window: opened (a second launch), taken by a window built,
  // made of a window destroyed.
  void make_spare();
  void schedule_spare(std::chrono::milliseconds delay);
  bool take_spare(Win& w, std::string* name);  // with m_ held
  // The ready window as one window took it.
  struct Taken {
    DevToolsPipe* pipe = nullptr;
    std::string target;
    NativeId native = 0;
    NativeBinder binder;
    std::string spare_name;
  };
  std::optional<Taken> take_ready(Win& w);  // with m_ held
  // The ready window, once there is one, to a window built in advance
  // that waits for it (posted to the event loop).
  void give_ready_window();
  // A window that just took the ready window loads its page there and
  // comes to its place.
  void use_ready_window(const WindowState& window, const Taken& taken, Rgba background);
  Spare* spare_of(const std::string& target);  // with m_ held
  PageAddress spare_address(const std::string& target);
  bool any_spare_ready() const;       // with m_ held
  std::size_t ready_windows() const;  // with m_ held
  bool any_opening() const;           // with m_ held
  void apply_native(Win& w);
  std::string instance_of(const std::string& label) const;
  std::filesystem::path launch_file(const std::string& label) const;
  void post(std::function<void(WindowModel&)> fn);
  void note_no_native(const std::string& why);
  // The colour the window shows until its page paints (with m_ held).
  Rgba prepaint(const WindowState& window) const;
  // Asks the browser to focus the page of a window active on the display,
  // and the page a moment later whether keys can go in (at most `tries`
  // times), as long as the window stays the active one and no other window
  // was active since the first ask. The browser is asked again only while
  // the page says it is out of the focus: each ask activates the window on
  // the display, and one still on its way as another program's window
  // comes would take the focus back from it.
  void focus_page(const std::string& label, NativeId id, int tries, bool activate = true,
                  std::optional<std::uint64_t> round = std::nullopt);
  void note_page_state(const std::string& label, const std::string& state);
  // Types the keys held for a pop-up into the page of `session`.
  void give_held_keys(const std::string& session);
  // Types `keys` into the page; once the page has them, the keys that came
  // meanwhile follow the same way, and the hold ends only when a look finds
  // none, so a key that reaches the browser once the keyboard is let go
  // comes after every held one. `given`: the keys given before these.
  void pass_held_keys(const std::string& session, const HeldKeys& held, const std::vector<platform::HeldKey>& keys,
                      std::size_t given);
  // Types `keys` into the page of `session`; `last` is told when the page
  // has the last of them. False when there was nothing to type, or no
  // browser to type into.
  bool type_held_keys(const std::string& session, const std::vector<platform::HeldKey>& keys,
                      const DevToolsPipe::ReplyFn& last);

  // NativeListener (display thread)
  void native_found(const std::string& instance, NativeId id) override;
  void native_active(NativeId id) override;
  void native_geometry(NativeId id, std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) override;
  void native_mapped(NativeId id, bool mapped) override;
  void native_gone(NativeId id) override;
  void native_lost() override;

  Options options_;
  platform::EventLoop& loop_;
  WindowModel* model_ = nullptr;
  std::shared_ptr<NativeWindows> native_;
  mutable std::mutex m_;
  std::condition_variable ended_cv_;                     // with m_: a browser ended
  std::map<std::string, std::unique_ptr<Win>> windows_;  // under m_
  std::unique_ptr<Browser> browser_;                     // under m_
  std::uint64_t generation_ = 0;                         // under m_: one per browser start
  bool quitting_ = false;                                // under m_
  NativeBinder binder_;                                  // under m_
  HeldKeys held_keys_;                                   // under m_
  bool native_noted_ = false;                            // under m_
  std::optional<double> show_latency_ms_;                // under m_
  // under m_: the pages' theme, as last told (kept in the profile, so that
  // the first windows of the next start have it too)
  PageTheme theme_ = kDefaultPageTheme;
  NativeId active_native_ = 0;  // under m_: the display's active window, if ours
  // under m_: what the display last said of each window of the browser's
  // it found, whichever window of the model has it
  struct Seen {
    bool mapped = false;
    std::optional<std::pair<PhysicalPosition, PhysicalSize>> geometry;
  };
  std::map<NativeId, Seen> seen_;
  std::vector<std::unique_ptr<DevToolsPipe>> retired_;  // under m_: pipes of ended browsers
  std::set<int> hand_overs_;                            // under m_: second launches still running
  // under m_: the windows kept ready (at most one on its way and one kept
  // from a window destroyed)
  std::vector<std::unique_ptr<Spare>> spares_;
  std::uint64_t spare_names_ = 0;  // under m_: launch names given to ready windows
  std::string origin_;             // under m_: the pages' origin
  // under m_: the DevTools session kept on each target whose page we
  // loaded (its secret's script runs in each new document of the page)
  std::map<std::string, std::string> sessions_;
  // Gone with the driver: a scheduled spare opening then does nothing.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace twk::host
