// Our own windows on the desktop. The host's window model keeps
// the windows; this mirror makes each of them a top-level window of our
// process in the desktop's window table (same handle, title, rectangle,
// visibility; focus brings it to the front; close destroys it), so that
// every desktop service sees our windows as the system's own code expects:
// extended styles and composition attributes are set on that handle, the
// foreground window may be ours, and the monitors the host reports are the
// desktop's.
#pragma once

#include <vector>

#include "host/window_model.h"
#include "platform/desktop_platform.h"
#include "platform/screen.h"

namespace twk::app {

// The desktop's monitors as the host reports them: the primary first, the
// others in the desktop's order.
std::vector<host::Monitor> host_monitors(platform::Screen& screen);

class DesktopWindowMirror final : public host::WindowDriver {
 public:
  explicit DesktopWindowMirror(platform::DesktopPlatform& desktop)
      : own_(desktop.own_windows()), windows_(desktop.desktop().windows), screen_(desktop.desktop().screen) {}

  // Before the first build: the model's handles, monitors and an observer.
  void connect(host::WindowModel& model);

  void built(const host::WindowState& window, const std::string& url) override;
  void shown(const host::WindowState& window) override;
  void hidden(const host::WindowState& window) override;
  void focused(const host::WindowState& window) override;
  void changed(const host::WindowState& window) override;
  void destroyed(const std::string& label, platform::WindowHandle handle) override;

 private:
  void place(const host::WindowState& window);

  platform::OwnWindows& own_;
  platform::WindowSystem& windows_;
  platform::Screen& screen_;
  host::WindowModel* model_ = nullptr;
};

}  // namespace twk::app
