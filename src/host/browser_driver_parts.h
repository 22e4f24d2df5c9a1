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

// The name a window carries on screen from its creation on.
inline std::string screen_title(const WindowState& window) {
  return window.title.empty() ? std::string(kUnnamedWindowTitle) : window.title;
}

struct BrowserDriver::Win {
  std::string label;
  std::string url;  // carries the secret: never logged
  WindowState want;
  bool page_open = false;  // a page was asked for or is on screen
  bool closing = false;    // we closed its page ourselves
  std::string target;
  std::optional<std::int64_t> window_id;
  NativeId native = 0;
  bool placed = false;       // the browser has our bounds: screen reports count from now on
  bool mapped_once = false;  // on screen since its page opened
  // The model gave it the focus once. Before that, the window manager's
  // focus of a window the browser just mapped (a pop-up built hidden or
  // built not to take the focus) is not a person's doing and is ignored.
  bool focus_given = false;
  PhysicalPosition position;
  PhysicalSize size;
  std::optional<NativeFlags> flags;
  std::optional<std::chrono::steady_clock::time_point> show_started;
};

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
};

// The file an app window opens with: a blank page of our title, owner-only.
Result<std::filesystem::path> write_launch_file(const std::filesystem::path& path);
// Starts the program in its own process group, its output in `log`; with
// `pipe`, the DevTools pipe on descriptors 3 and 4.
Result<BrowserProcess> spawn_browser(const std::vector<std::string>& argv, const std::filesystem::path& log, bool pipe);
// Waits for the process to end: its wait status, -1 when it cannot be waited for.
int wait_for_exit(int pid);
// "exit code N", "signal N".
std::string describe_status(int status);

}  // namespace twk::host
