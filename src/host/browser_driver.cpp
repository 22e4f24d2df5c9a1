#include "host/browser_driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <system_error>

#include "core/log.h"
#include "core/paths.h"
#include "platform/spawn.h"

namespace twk::host {
namespace {

std::string html_attribute(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The page URL carries the window's secret. A program's arguments can be
// read by every local user (/proc/PID/cmdline), so the browser is given a
// file that only we can read, which forwards to the page.
Result<std::filesystem::path> write_launch_file(const std::filesystem::path& dir, const std::string& label,
                                                const std::string& url) {
  core::create_private_dir(dir);
  const std::filesystem::path path = dir / (label + ".html");
  const std::string text =
      "<!doctype html><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0;url=" + html_attribute(url) +
      "\"><title>Tarnwick AI</title>\n";
  ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::string("cannot write the launch file: ") + std::generic_category().message(errno));
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!ok) return fail("cannot write the launch file");
  return path;
}

}  // namespace

BrowserDriver::BrowserDriver(Options options, PageChannel& pages) : options_(std::move(options)), pages_(pages) {
  core::create_private_dir(options_.profile_dir);
}

void BrowserDriver::built(const WindowState& window, const std::string& url) {
  {
    std::lock_guard g(m_);
    urls_[window.label] = url;
    open_.erase(window.label);
  }
  if (!window.visible && options_.open_at_build.count(window.label) != 0) open(window);
}

void BrowserDriver::shown(const WindowState& window) { open(window); }

void BrowserDriver::open(const WindowState& window) {
  std::string url;
  {
    std::lock_guard g(m_);
    if (open_.count(window.label) != 0) return;
    auto it = urls_.find(window.label);
    if (it == urls_.end()) return;
    url = it->second;
    open_.insert(window.label);
  }
  auto launch = write_launch_file(options_.profile_dir / "launch", window.label, url);
  if (!launch) {
    core::write_log_line("[window] " + window.label + " could not open: " + launch.error());
    return;
  }
  const double s = window.scale_factor > 0 ? window.scale_factor : 1.0;
  std::vector<std::string> args = {
      options_.chromium,
      "--app=file://" + launch->string(),
      "--user-data-dir=" + options_.profile_dir.string(),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--class=tarnwick-ai",
      "--window-size=" + std::to_string(std::lround(window.inner_size.width / s)) + "," +
          std::to_string(std::lround(window.inner_size.height / s)),
      "--window-position=" + std::to_string(window.outer_position.x) + "," + std::to_string(window.outer_position.y),
  };
  if (auto started = platform::spawn_detached(args); !started) {
    core::write_log_line("[window] " + window.label + " could not start the browser: " + started.error());
    std::lock_guard g(m_);
    open_.erase(window.label);
    return;
  }
  core::write_log_line("[window] " + window.label + " opened in the browser");
  // A second launch on the same profile hands its window to the first
  // browser process and ends at once; the first runs until the last window
  // closes. Either way it is reaped in the background.
}

void BrowserDriver::hidden(const WindowState& window) {
  {
    std::lock_guard g(m_);
    if (open_.erase(window.label) == 0) return;
  }
  (void)pages_.call_page(window.label, kCloseWindowCall, OrderedJson::array());
}

void BrowserDriver::destroyed(const std::string& label, platform::WindowHandle) {
  // The page is already disconnected (its secret died with the window); its
  // browser window goes when the page sees the connection close.
  std::lock_guard g(m_);
  open_.erase(label);
  urls_.erase(label);
  std::error_code ec;
  std::filesystem::remove(options_.profile_dir / "launch" / (label + ".html"), ec);
}

}  // namespace twk::host
