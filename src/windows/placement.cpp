#include "windows/placement.h"

#include <algorithm>
#include <cstdint>

namespace twk::windows {
namespace {

std::optional<host::Monitor> monitor_at(WindowEnv& env, std::int64_t x, std::int64_t y) {
  auto m = env.model.monitor_from_point(static_cast<double>(x), static_cast<double>(y));
  if (!m) return std::nullopt;
  return *m;
}

// The monitor at the integer centre of a native window's rectangle.
std::optional<host::Monitor> monitor_of_window(WindowEnv& env, platform::WindowHandle window) {
  if (window == platform::kNoWindow) return std::nullopt;
  auto rect = env.system.window_rect(window);
  if (!rect) return std::nullopt;
  // Integer arithmetic, truncating toward zero, on 64 bits so that no sum
  // of two edges overflows.
  const std::int64_t cx = (std::int64_t{rect->left} + rect->right) / 2;
  const std::int64_t cy = (std::int64_t{rect->top} + rect->bottom) / 2;
  return monitor_at(env, cx, cy);
}

}  // namespace

LogicalRect logical_rect(const host::Monitor& m) {
  const double s = m.scale_factor;
  return {m.position.x / s, m.position.y / s, m.size.width / s, m.size.height / s};
}

std::optional<host::Monitor> monitor_at_cursor(WindowEnv& env) {
  if (auto cursor = env.screen.cursor_pos()) {
    if (auto m = monitor_at(env, cursor->x, cursor->y)) return m;
  }
  if (auto m = foreground_window_monitor(env)) return m;
  auto primary = env.model.primary_monitor();
  if (!primary) return std::nullopt;
  return *primary;
}

std::optional<host::Monitor> foreground_window_monitor(WindowEnv& env) {
  return monitor_of_window(env, env.system.foreground_window());
}

LogicalRect window_monitor_logical_rect(WindowEnv& env, platform::WindowHandle window) {
  if (auto m = monitor_of_window(env, window)) return logical_rect(*m);
  if (auto m = monitor_at_cursor(env)) return logical_rect(*m);
  return kDefaultMonitorRect;
}

LogicalRect foreground_monitor_logical_rect(WindowEnv& env) {
  return window_monitor_logical_rect(env, env.system.foreground_window());
}

LogicalRect cursor_monitor_logical_rect(WindowEnv& env) {
  if (auto m = monitor_at_cursor(env)) return logical_rect(*m);
  return kDefaultMonitorRect;
}

bool window_rect_on_screen(WindowEnv& env, const LogicalRect& r) {
  auto monitors = env.model.available_monitors();
  if (!monitors) return false;
  for (const host::Monitor& monitor : *monitors) {
    const LogicalRect m = logical_rect(monitor);
    const double overlap_w = std::min(r.x + r.width, m.x + m.width) - std::max(r.x, m.x);
    const double overlap_h = std::min(r.y + r.height, m.y + m.height) - std::max(r.y, m.y);
    if (overlap_w >= kOnScreenMinWidth && overlap_h >= kOnScreenMinHeight) return true;
  }
  return false;
}

host::LogicalPosition centred_on_cursor_monitor(WindowEnv& env, double width, double height) {
  if (auto m = monitor_at_cursor(env)) {
    const double s = m->scale_factor;
    return {m->position.x / s + (m->size.width / s - width) / 2, m->position.y / s + (m->size.height / s - height) / 2};
  }
  return {(kDefaultMonitorRect.width - width) / 2, (kDefaultMonitorRect.height - height) / 2};
}

}  // namespace twk::windows
