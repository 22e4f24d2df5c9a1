// What the browser driver's source files share: a window as the driver
// keeps it, the running browser, and the process primitives that start and
// reap the browser (browser_launch.cpp). Private to the driver.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "host/browser_driver.h"

namespace twk::host {

// The name of a window whose recipe gives none (the pop-ups), also the
// launch file's title.
inline constexpr const char* kUnnamedWindowTitle = "Tarnwick AI";

// How long a window taken from the ready window waits at most for its new
// page's document before it shows anyway.
inline constexpr std::chrono::milliseconds kTakenShowBound{800};
// How often a page that says it has no focus in its active window is
// focused again (about two seconds in all, for a busy machine).
inline constexpr int kPageFocusTries = 20;

// Asked of a page shown with the focus: "away" while the page is out of the
// focus (only the browser's activation brings it); "keys" once keys held for
// it can go in: it is the window's own page (not the ready window's blank
// one a page is still on its way into, nor a document still being parsed),
// it has painted (the browser drops the keys a page gets before its first
// frame, typed or given), and its field is focused where it has one;
// "focused" meanwhile (the page focuses its field itself).
inline constexpr const char* kPageFocusState =
    "!document.hasFocus() ? 'away' : (location.pathname !== '/__twk/blank' && document.readyState !== 'loading' &&"
    " performance.getEntriesByName('first-paint').length > 0 && (() => {"
    " const f = 'input,textarea,[contenteditable=\"\"],[contenteditable=\"true\"]';"
    " const a = document.activeElement; return !!(a && a.matches(f)) || !document.querySelector(f); })())"
    " ? 'keys' : 'focused'";

// How long the screen's reports of a window just given our bounds may still
// be of its old size (the browser answers before the window is moved) before
// the last of them counts anyway (a window manager may keep another size).
inline constexpr std::chrono::milliseconds kBoundsSettleBound{1000};
// How often in a row a window the browser keeps at another size is placed
// again before that size is taken for the window manager's.
inline constexpr int kPlacementTries = 2;

// Device pixels in the browser's device-independent ones.
inline double dip(double device, double scale) { return scale > 0 ? device / scale : device; }

// The name a window carries on screen from its creation on.
inline std::string screen_title(const WindowState& window) {
  return window.title.empty() ? std::string(kUnnamedWindowTitle) : window.title;
}

// Where the model has the window, as the host places it before its map.
inline NativeRect native_rect(const WindowState& window) {
  return {window.outer_position.x, window.outer_position.y, window.inner_size.width, window.inner_size.height};
}

// The size a screen report of a window stands for, given the size we last
// gave it. The browser holds bounds in its own logical units and rounds a
// scaled window's edges outwards, so at 1.25 or 1.5 a window shows up to two
// device pixels more (or, through our own rounding to its units, fewer) than
// it was given: that is the size we gave, not a new one. Taken as new, it
// would be saved as the window's size and given back larger at its next
// opening, growing at each.
inline PhysicalSize reported_size(PhysicalSize shown, PhysicalSize given) {
  const auto near = [](std::uint32_t u, std::uint32_t v) { return (u > v ? u - v : v - u) <= 2; };
  return near(shown.width, given.width) && near(shown.height, given.height) ? given : shown;
}

inline NativeColour native_colour(Rgba c) {
  return (NativeColour{c.r} << 16) | (NativeColour{c.g} << 8) | NativeColour{c.b};
}

// The file in the profile that keeps the pages' theme between starts.
inline constexpr const char* kPageThemeFile = "page-theme";

struct BrowserDriver::Win {
  std::string label;
  std::string url;     // the page's address, without the secret
  std::string secret;  // the page's bridge secret: never logged, never in an address
  WindowState want;
  bool page_open = false;  // a page was asked for or is on screen
  bool closing = false;    // we closed its page ourselves
  std::string target;
  std::optional<std::int64_t> window_id;
  NativeId native = 0;
  bool placed = false;       // the browser has our bounds: screen reports count from now on
  bool mapped_once = false;  // on screen since its page opened
  // Off the screen and not shown since (built hidden: it starts iconic, or
  // taken from the ready window): the browser is given its bounds only once
  // it is shown, since bounds make the browser restore (map) a window it
  // takes for minimised; the host moves it to its place before it shows.
  bool off_screen = false;
  // Placed and not yet seen where we put it: a report of another geometry
  // is an older one (the ready window's, the size the browser opened or
  // mapped it at) still on its way, and is held, the last one applied if
  // none agrees within kBoundsSettleBound of the latest placement.
  bool settling = false;
  std::uint64_t placements = 0;
  // Bounds given so far (counted as they go): the browser's answer about
  // its bounds, asked before the latest went, says nothing of those.
  std::uint64_t bounds_given = 0;
  int placements_again = 0;  // placed again in a row: the browser had kept other bounds
  // Shown from off the screen, where the host moved it behind the browser's
  // back: until its placement settles, a place the browser kept is its old
  // one (not a person's move), and is placed again as a size it kept is.
  bool place_settles = false;
  std::optional<std::pair<PhysicalPosition, PhysicalSize>> held_report;
  // The model gave it the focus once. Before that, the window manager's
  // focus of a window the browser just mapped (a pop-up built hidden or
  // built not to take the focus) is not a person's doing and is ignored.
  bool focus_given = false;
  // Shown with the focus by us (a window taken from the ready window, or
  // shown again after it was hidden): once the display makes it the active
  // window, the browser is asked to focus its page as well. The browser
  // took the window for minimised while it was off the screen; the focus
  // the window manager gives it as it comes back reaches the browser's
  // window but not the page, which gets no keys until the browser itself
  // activates it again.
  bool page_focus_pending = false;
  // Counts the times another window became active: a page's focusing that
  // began before ends there, and never brings this one forward again.
  std::uint64_t focus_round = 0;
  // What its page last answered while being focused ("away", "focused", "no
  // answer", or "no page" while its DevTools session is not there yet):
  // logged when the tries end without the page's focus, so that a drop of
  // keys held for it can be told from a page that was slow to be ready.
  std::string page_state;
  // The model gave it the focus before its window was on the display:
  // given when the window is found, unless it was put away meanwhile.
  bool focus_pending = false;
  // Taken from the ready window, its new page still loading: shown (if it
  // is to be) once the page's document is parsed, not while the ready
  // window's empty page is still in it (keys typed then went to that page).
  bool taken_page_loading = false;
  bool activate_when_shown = false;  // the model gave it the focus meanwhile
  // Taken from the ready window (then), its page not yet taking the keys a
  // person types: no next ready window is made meanwhile. Making one
  // starts a browser process and a renderer, which on a busy machine held
  // back the page a person was waiting for by seconds.
  std::optional<std::chrono::steady_clock::time_point> opening;
  // Built in advance while no window was ready: it takes the next one.
  bool awaits_ready_window = false;
  PhysicalPosition position;
  PhysicalSize size;
  std::optional<NativeFlags> flags;
  std::optional<std::chrono::steady_clock::time_point> show_started;
};

// Windows kept ready: made one at a time until there are this many, and a
// pop-up closed is kept while fewer are (the next pop-up loads its page in a
// renderer that has run ours). A pop-up shown while another is up (a
// notification over the typing indicator of the next trigger) then finds
// one ready, where a window of its own would be mapped by the browser.
inline constexpr std::size_t kReadyWindows = 2;

// A window kept ready: opened under its own launch name (empty for a window
// destroyed and kept), ready once its page, its browser window and its
// window on the display are known.
struct BrowserDriver::Spare {
  std::string name;
  std::string target;
  std::optional<std::int64_t> window_id;
  NativeId native = 0;
  bool ready() const { return !target.empty() && window_id && native != 0; }
};

struct BrowserDriver::Browser {
  int pid = -1;
  std::uint64_t generation = 0;
  std::unique_ptr<DevToolsPipe> pipe;
  bool ended = false;
  // It answered over its pipe: it holds the profile, and a second launch
  // reaches it. Until then a second launch could find no browser, start
  // one of its own, and the one we started would hand its window to that
  // one and end.
  bool up = false;
  std::vector<std::string> waiting;  // windows to hand over once it is up
};

// A page's address as the window model gives it ("...page.html#twk=SECRET",
// other fragment parts kept) split into the address the browser loads and
// the secret. The browser names a window after the address of a page still
// loading (and keeps it in its history): the secret goes to the page by a
// script instead.
struct PageAddress {
  std::string url;
  std::string secret;
};
PageAddress split_page_secret(std::string_view url);

// The script the browser runs first in every new document of a window's
// page: the secret goes into the page's session storage, where the page's
// host code looks for it when its address carries none, for the pages'
// own origin only. An empty secret clears what an earlier page left there.
std::string secret_script(std::string_view origin, std::string_view secret);

// The file an app window opens with: a blank page of our title in the
// window's colour before its page paints, owner-only.
Result<std::filesystem::path> write_launch_file(const std::filesystem::path& path, Rgba background);
// Starts the program in its own process group, its output in `log`; with
// `pipe`, the DevTools pipe on descriptors 3 and 4.
Result<BrowserProcess> spawn_browser(const std::vector<std::string>& argv, const std::filesystem::path& log, bool pipe);
// Waits for the process to end: its wait status, -1 when it cannot be waited for.
int wait_for_exit(int pid);
// "exit code N", "signal N".
std::string describe_status(int status);

}  // namespace twk::host
