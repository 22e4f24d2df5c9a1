#include "windows/workflow_results_window.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/log.h"
#include "windows/popup_repair.h"
#include "windows/popups.h"
#include "windows/system_look.h"

namespace twk::windows {
namespace {

double overlap(double a, double a_len, double b, double b_len) {
  return std::min(a + a_len, b + b_len) - std::max(a, b);
}

bool visible_on(const LogicalRect& r, const LogicalRect& m) {
  return overlap(r.x, r.width, m.x, m.width) >= kOnScreenMinWidth &&
         overlap(r.y, r.height, m.y, m.height) >= kOnScreenMinHeight;
}

bool intersects(const LogicalRect& r, const LogicalRect& m) {
  return overlap(r.x, r.width, m.x, m.width) > 0 && overlap(r.y, r.height, m.y, m.height) > 0;
}

bool contains(const LogicalRect& m, double x, double y) {
  return x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height;
}

LogicalRect centred(const LogicalRect& m, double width, double height) {
  return {m.x + (m.width - width) / 2, m.y + (m.height - height) / 2, width, height};
}

std::string whole(double v) { return std::to_string(static_cast<std::int64_t>(v)); }

}  // namespace

LogicalRect place_workflow_results_window(double text_scale, const LogicalRect& active,
                                          const std::optional<WindowGeometry>& saved,
                                          const std::vector<LogicalRect>& monitors) {
  const double max_w = active.width * kWorkflowResultsMaxShare;
  const double max_h = active.height * kWorkflowResultsMaxShare;
  if (!saved) {
    return centred(active, std::min(kWorkflowResultsBaseSize.width * text_scale, max_w),
                   std::min(kWorkflowResultsBaseSize.height * text_scale, max_h));
  }
  const LogicalRect rect{saved->x, saved->y, saved->width, saved->height};
  const bool on_some_monitor =
      std::any_of(monitors.begin(), monitors.end(), [&](const LogicalRect& m) { return visible_on(rect, m); });
  if (on_some_monitor && intersects(rect, active)) {
    const double w = std::min(rect.width, std::max(active.width, kWorkflowResultsRestoreMinWidth));
    const double h = std::min(rect.height, std::max(active.height, kWorkflowResultsRestoreMinHeight));
    const bool keep = contains(active, rect.x + w / 2, rect.y + h / 2);
    const LogicalRect out = keep ? LogicalRect{rect.x, rect.y, w, h} : centred(active, w, h);
    core::write_log_line("[window] workflow-results restored " + whole(out.width) + "x" + whole(out.height) + " at " +
                         whole(out.x) + "," + whole(out.y) +
                         " (saved spot on active monitor: " + (keep ? "true" : "false") + ")");
    return out;
  }
  core::write_log_line("[window] workflow-results saved position is on another monitor; centring on the active one");
  return centred(active, std::min(rect.width, max_w), std::min(rect.height, max_h));
}

bool workflow_results_window_exists(WindowEnv& env) { return WindowRef::find(env, kWorkflowResultsLabel).has_value(); }

void focus_workflow_results_window(WindowEnv& env) {
  if (auto w = WindowRef::find(env, kWorkflowResultsLabel)) {
    (void)w->show();
    (void)w->set_focus();
  }
}

Status build_workflow_results_window(WindowEnv& env) {
  const double scale = text_scale_factor(env.registry);
  const auto cursor_monitor = monitor_at_cursor(env);
  const LogicalRect active = cursor_monitor ? logical_rect(*cursor_monitor) : kDefaultMonitorRect;
  std::vector<LogicalRect> monitors;
  if (auto listed = env.model.available_monitors()) {
    for (const auto& m : *listed) monitors.push_back(logical_rect(m));
  }
  const LogicalRect place =
      place_workflow_results_window(scale, active, load_workflow_results_geometry(env.registry), monitors);

  PopupRequest request;
  request.label = std::string(kWorkflowResultsLabel);
  request.show_existing = [](const WindowRef& window) -> Status {
    (void)window.show();
    (void)window.set_focus();
    return {};
  };
  request.make_recipe = [&env, place] {
    host::WindowRecipe recipe;
    recipe.title = "Workflow Results";
    recipe.inner_size = {place.width, place.height};
    recipe.position = host::LogicalPosition{place.x, place.y};
    if (!windows11_look(env.registry)) {
      recipe.window_background = kWorkflowResultsOpaqueBackground;
      recipe.page_background = kWorkflowResultsOpaqueBackground;
    }
    return recipe;
  };
  auto made = create_popup(env, request);
  if (!made) {
    const WindowKind* kind = find_window_kind(kWorkflowResultsLabel);
    std::string host_error = made.error();
    if (kind != nullptr && host_error.rfind(kind->error_prefix, 0) == 0) host_error.erase(0, kind->error_prefix.size());
    core::write_log_line("[window] workflow-results FAILED to create: " + host_error);
    return fail(made.error());
  }
  if (!made->built) return {};
  core::write_log_line("[window] workflow-results created");
  start_popup_geometry_repair(env, made->window, PopupTarget{place.width, place.height, place.x, place.y});
  show_window_after_delay(env, made->window, true, kWorkflowResultsShowDelay);
  return {};
}

}  // namespace twk::windows
