// Shows windows to a person on Linux: each visible window is a Chromium app
// window (no tabs, no address bar) on the one private profile under the data
// folder, so that every window shares the pages' storage. No remote
// debugging port is opened.
//
// Chromium offers no control of its windows from outside without such a
// port, so this driver is best effort: showing opens the window's page,
// hiding and closing ask the page to close its own window (a named page
// call), and focus, size and position follow only when the page opens.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "host/page_channel.h"
#include "host/window_model.h"

namespace twk::host {

class BrowserDriver final : public WindowDriver {
 public:
  struct Options {
    std::string chromium = "/usr/bin/chromium";
    // The pages' profile (storage); created owner-only.
    std::filesystem::path profile_dir;
    // Labels opened at build even when built hidden: a page that decides
    // itself when to show (the main page) must run to do so.
    std::set<std::string> open_at_build = {"main"};
  };

  BrowserDriver(Options options, PageChannel& pages);

  void built(const WindowState& window, const std::string& url) override;
  void shown(const WindowState& window) override;
  void hidden(const WindowState& window) override;
  void destroyed(const std::string& label, platform::WindowHandle handle) override;

  // The name of the page call that makes a page close its own window.
  static constexpr const char* kCloseWindowCall = "__twk.close-window";

 private:
  void open(const WindowState& window);

  Options options_;
  PageChannel& pages_;
  std::mutex m_;
  std::map<std::string, std::string> urls_;
  std::set<std::string> open_;
};

}  // namespace twk::host
