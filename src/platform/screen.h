// Monitors, the mouse cursor and the screen's pixels. Every rectangle is in
// device pixels; a monitor's logical size is its device size divided by its
// scale factor.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/geometry.h"

namespace twk::platform {

struct MonitorInfo {
  Rect rect;
  Rect work;  // without the taskbar
  double scale = 1.0;
  bool primary = false;
  bool operator==(const MonitorInfo&) const = default;
};

// What monitor_from_point answers for a point outside every monitor.
enum class MonitorDefault { kNull, kNearest, kPrimary };

// A failed capture names the step that failed.
enum class ScreenCaptureStep { kNone, kAccess, kPrepare, kCopy };

struct ScreenPixels {
  ScreenCaptureStep failed_at = ScreenCaptureStep::kNone;
  Rect area;                       // the captured part of the virtual screen
  std::vector<std::uint8_t> bgra;  // area.width() * area.height() * 4 bytes, rows top-down
  bool ok() const { return failed_at == ScreenCaptureStep::kNone; }
};

class Screen {
 public:
  virtual ~Screen() = default;
  // In the host's order; empty when no monitor can be listed.
  virtual std::vector<MonitorInfo> monitors() = 0;
  virtual std::optional<MonitorInfo> monitor_from_point(Point p, MonitorDefault fallback) = 0;
  virtual std::optional<Point> cursor_pos() = 0;
  // The bounding rectangle of all monitors (origin may be negative); an
  // empty rectangle when it cannot be measured.
  virtual Rect virtual_screen() = 0;
  // Copies `area` of the virtual screen.
  virtual ScreenPixels capture(const Rect& area) = 0;
};

}  // namespace twk::platform
