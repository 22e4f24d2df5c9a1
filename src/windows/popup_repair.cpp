#include "windows/popup_repair.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace twk::windows {
namespace {

std::uint32_t device_size(double v) {
  v = std::round(v);
  if (!(v > 0)) return 0;  // NaN too
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

std::int32_t device_position(double v) {
  v = std::round(v);
  if (std::isnan(v)) return 0;
  return static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

// Rounded to the nearest whole number; out-of-range values saturate and NaN
// becomes 0.
std::int64_t rounded(double v) {
  v = std::round(v);
  if (std::isnan(v)) return 0;
  return static_cast<std::int64_t>(std::clamp(v, -9.2e18, 9.2e18));
}

// The scale of the window's monitor, else the window's own, else 1.
double measuring_scale(const WindowRef& window) {
  if (auto m = window.current_monitor(); m && *m) return (*m)->scale_factor;
  if (auto s = window.scale_factor()) return *s;
  return 1.0;
}

// A whole number as an integer (600 for 600.0), anything else as it is.
OrderedJson plain_number(double v) {
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9007199254740992.0) {
    return OrderedJson(static_cast<std::int64_t>(v));
  }
  return OrderedJson(v);
}

void send_mismatch(WindowEnv& env, const WindowRef& window, const PopupTarget& target) {
  Json p = Json::object();
  p["label"] = window.label();
  p["target_logical_w"] = target.width;
  p["target_logical_h"] = target.height;
  auto size = window.inner_size();
  p["physical_w"] = size ? Json(size->width) : Json(nullptr);
  p["physical_h"] = size ? Json(size->height) : Json(nullptr);
  auto scale = window.scale_factor();
  p["window_scale_factor"] = scale ? Json(*scale) : Json(nullptr);
  auto monitor = window.current_monitor();
  p["monitor_scale_factor"] = monitor && *monitor ? Json((*monitor)->scale_factor) : Json(nullptr);
  env.send_usage("popup_geometry_mismatch", std::move(p));
}

}  // namespace

bool popup_size_mismatch(const WindowRef& window, double target_width, double target_height) {
  const double s = measuring_scale(window);
  auto size = window.inner_size();
  if (!size) return true;
  const std::int64_t expected_w = rounded(target_width * s);
  const std::int64_t expected_h = rounded(target_height * s);
  return std::llabs(std::int64_t{size->width} - expected_w) >= kPopupSizeTolerance ||
         std::llabs(std::int64_t{size->height} - expected_h) >= kPopupSizeTolerance;
}

void nudge_window_repaint(WindowEnv& env, const WindowRef& window) {
  auto size = window.inner_size();
  if (!size) return;
  const host::PhysicalSize nudged{size->width + 1, size->height + 1};
  (void)window.set_size(nudged);
  env.clock().sleep_for(kNudgeDelay);
  // A size the page set meanwhile is its own: only the nudge is undone.
  if (auto now = window.inner_size(); now && *now == nudged) (void)window.set_size(*size);
}

// The target as it stands now: for a page that sets its own height, the
// height the window has, its bottom edge on the target's.
PopupTarget current_target(const WindowRef& window, PopupTarget target) {
  if (!target.page_sets_height) return target;
  auto size = window.inner_size();
  if (!size || size->height == 0) return target;
  const double height = size->height / measuring_scale(window);
  target.y += target.height - height;
  target.height = height;
  return target;
}

void popup_geometry_repair(WindowEnv& env, const WindowRef& window, PopupTarget asked) {
  env.clock().sleep_for(kPopupRepairStartDelay);

  // The page measures itself and reports through `report_viewport`; its
  // answer is not waited for.
  OrderedJson args = OrderedJson::array();
  args.push_back(window.label());
  args.push_back(plain_number(asked.width));
  args.push_back(plain_number(asked.height));
  (void)window.call_page(kViewportProbeCall, args);

  nudge_window_repaint(env, window);
  PopupTarget target = current_target(window, asked);
  if (!popup_size_mismatch(window, target.width, target.height)) return;
  send_mismatch(env, window, target);

  // Logical repair.
  (void)window.set_size(host::LogicalSize{target.width, target.height});
  (void)window.set_position(host::LogicalPosition{target.x, target.y});
  nudge_window_repaint(env, window);
  env.clock().sleep_for(kPopupRepairSettleDelay);

  target = current_target(window, asked);
  const bool physical = popup_size_mismatch(window, target.width, target.height);
  if (physical) {
    double m = 1.0;
    if (auto monitor = window.current_monitor(); monitor && *monitor) m = (*monitor)->scale_factor;
    (void)window.set_size(host::PhysicalSize{device_size(target.width * m), device_size(target.height * m)});
    (void)window.set_position(host::PhysicalPosition{device_position(target.x * m), device_position(target.y * m)});
    nudge_window_repaint(env, window);
  }
  env.clock().sleep_for(kPopupRepairSettleDelay);

  Json outcome = Json::object();
  outcome["label"] = window.label();
  outcome["attempted_physical_fallback"] = physical;
  target = current_target(window, asked);
  outcome["still_wrong_after_repair"] = popup_size_mismatch(window, target.width, target.height);
  env.send_usage("popup_geometry_repair_outcome", std::move(outcome));
}

void start_popup_geometry_repair(WindowEnv& env, const WindowRef& window, PopupTarget target) {
  WindowEnv* e = &env;
  env.threads.spawn("popup-repair", [e, window, target] { popup_geometry_repair(*e, window, target); });
}

Json viewport_properties(const ViewportReport& r) {
  Json p = Json::object();
  p["label"] = r.label;
  p["css_w"] = r.css_w;
  p["css_h"] = r.css_h;
  p["device_pixel_ratio"] = r.dpr;
  p["scroll_w"] = r.scroll_w;
  p["scroll_h"] = r.scroll_h;
  p["expected_logical_w"] = r.expected_w;
  p["expected_logical_h"] = r.expected_h;
  p["content_overflows"] = r.css_h + 1 < r.scroll_h || r.css_w + 1 < r.scroll_w;
  return p;
}

void report_viewport(WindowEnv& env, const ViewportReport& report) {
  env.send_usage("popup_viewport", viewport_properties(report));
}

}  // namespace twk::windows
