// Monitors, the pointer and the pixels of an X11 display behind the
// platform's screen interface: monitors from RandR (exactly one primary),
// each one's work area its rectangle minus the struts of dock windows that
// reach into it (_NET_WORKAREA is one rectangle for all monitors), the scale
// from Xft.dpi, the pointer of the user's devices, and captures through
// MIT-SHM where the server offers it, GetImage otherwise.
#pragma once

#include <mutex>

#include "platform/screen.h"
#include "platform/x11/x11_connection.h"

namespace twk::platform::x11 {

class X11Screen final : public Screen {
 public:
  explicit X11Screen(Connection& conn);

  std::vector<MonitorInfo> monitors() override;
  std::optional<MonitorInfo> monitor_from_point(Point p, MonitorDefault fallback) override;
  std::optional<Point> cursor_pos() override;
  Rect virtual_screen() override;
  ScreenPixels capture(const Rect& area) override;

 private:
  bool capture_shm(const Rect& area, ScreenPixels& out);
  bool capture_get_image(const Rect& area, ScreenPixels& out);

  Connection& c_;
  bool shm_ = false;
  std::mutex shm_m_;  // one shared segment in use at a time
};

}  // namespace twk::platform::x11
