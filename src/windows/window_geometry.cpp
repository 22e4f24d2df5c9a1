#include "windows/window_geometry.h"

#include <cmath>
#include <string>

#include "base/json.h"
#include "core/paths.h"
#include "core/settings_entries.h"
#include "core/settings_file.h"
#include "windows/system_look.h"

namespace twk::windows {
namespace {

core::SettingsFile file_of(std::string_view name) {
  return core::SettingsFile(core::app_data_dir() / std::string(name));
}

void write(std::string_view name, const std::string& text) {
  core::SettingsFile f = file_of(name);
  auto g = f.lock();
  (void)f.write_text(text);  // a failed write leaves the old file; nothing is reported
}

bool text_scale_matches(double saved, platform::Registry& registry) {
  // Exactly 0.01 apart still matches. Both values are hundredths, so the
  // difference is rounded to hundredths before it is compared.
  const double diff = std::round(std::fabs(saved - text_scale_factor(registry)) * 1e6) / 1e6;
  return !(diff > kTextScaleTolerance);
}

// The files' records. The sizes and positions are required: a file without
// them, or with a member of another kind, is no geometry file and is kept
// aside by the reader. Values that are only too small, or saved for another
// layout or text scale, are records of their own time: not used, left alone.
const core::SettingsForm<MainWindowGeometry>& main_form() {
  static const auto form = core::SettingsForm<MainWindowGeometry>()
                               .required("width", &MainWindowGeometry::width)
                               .required("height", &MainWindowGeometry::height)
                               .required("x", &MainWindowGeometry::x)
                               .required("y", &MainWindowGeometry::y);
  return form;
}

struct ActionsSizeRecord {
  double width = 0, height = 0;
  std::uint64_t layout = 0;  // missing: a layout older than any marker
  double text_scale = 1.0;
};

const core::SettingsForm<ActionsSizeRecord>& actions_form() {
  static const auto form = core::SettingsForm<ActionsSizeRecord>()
                               .required("width", &ActionsSizeRecord::width)
                               .required("height", &ActionsSizeRecord::height)
                               .entry("layout", &ActionsSizeRecord::layout, 0)
                               .entry("text_scale", &ActionsSizeRecord::text_scale, 1.0);
  return form;
}

struct WorkflowResultsRecord {
  double width = 0, height = 0, x = 0, y = 0;
  double text_scale = 1.0;
};

const core::SettingsForm<WorkflowResultsRecord>& workflow_results_form() {
  static const auto form = core::SettingsForm<WorkflowResultsRecord>()
                               .required("width", &WorkflowResultsRecord::width)
                               .required("height", &WorkflowResultsRecord::height)
                               .required("x", &WorkflowResultsRecord::x)
                               .required("y", &WorkflowResultsRecord::y)
                               .entry("text_scale", &WorkflowResultsRecord::text_scale, 1.0);
  return form;
}

bool finite(double v) { return std::isfinite(v); }

// The window's logical size and outer position; nullopt when a query fails,
// the scale factor is not positive, or the size is below the minimum.
struct LogicalGeometry {
  double width, height, x, y;
};
std::optional<LogicalGeometry> logical_geometry(host::WindowModel& model, std::string_view label, double min_width,
                                                double min_height) {
  auto s = model.scale_factor(label);
  auto size = model.inner_size(label);
  auto pos = model.outer_position(label);
  if (!s || !size || !pos || !(*s > 0)) return std::nullopt;
  LogicalGeometry g{size->width / *s, size->height / *s, pos->x / *s, pos->y / *s};
  if (g.width < min_width || g.height < min_height) return std::nullopt;
  return g;
}

}  // namespace

// --- main-window.json ---

std::optional<MainWindowGeometry> parse_main_window_geometry(std::string_view text) {
  auto r = main_form().read_text(text);
  if (!r || r->verdict != core::SettingsVerdict::kUsable) return std::nullopt;
  return r->value;
}

void save_main_window_geometry(host::WindowModel& model, std::string_view label) {
  if (model.is_minimized(label).value_or(false)) return;  // a failed query counts as not minimised
  auto g = logical_geometry(model, label, kMainMinWidth, kMainMinHeight);
  if (!g) return;
  OrderedJson out = OrderedJson::object();
  out["width"] = g->width;
  out["height"] = g->height;
  out["x"] = g->x;
  out["y"] = g->y;
  write(kMainGeometryFile, dump_compact(out));
}

std::optional<MainWindowGeometry> load_main_window_geometry() {
  auto g = main_form().load(file_of(kMainGeometryFile));
  if (!g) return std::nullopt;
  if (!finite(g->width) || !finite(g->height) || !finite(g->x) || !finite(g->y)) return std::nullopt;
  if (g->width < kMainMinWidth || g->height < kMainMinHeight) return std::nullopt;
  return g;
}

// --- actions-window.json ---

void save_actions_window_size(host::WindowModel& model, std::string_view label, platform::Registry& registry) {
  auto s = model.scale_factor(label);
  auto size = model.inner_size(label);
  if (!s || !size || !(*s > 0)) return;
  const double width = size->width / *s;
  const double height = size->height / *s;
  if (width < kActionsMinWidth || height < kActionsMinHeight) return;
  Json out = Json::object();
  out["height"] = height;
  out["layout"] = kActionsLayout;
  out["text_scale"] = text_scale_factor(registry);
  out["width"] = width;
  write(kActionsSizeFile, dump_compact(out));
}

std::optional<host::LogicalSize> load_actions_window_size(platform::Registry& registry) {
  auto r = actions_form().load(file_of(kActionsSizeFile));
  if (!r) return std::nullopt;
  if (!finite(r->width) || !finite(r->height) || r->height < kActionsMinHeight || r->width < kActionsMinWidth) {
    return std::nullopt;
  }
  if (r->layout != kActionsLayout) return std::nullopt;
  if (!text_scale_matches(r->text_scale, registry)) return std::nullopt;
  return host::LogicalSize{r->width, r->height};
}

// --- workflow-results-window.json ---

void save_workflow_results_geometry(host::WindowModel& model, std::string_view label, platform::Registry& registry) {
  if (model.is_minimized(label).value_or(false)) return;
  auto g = logical_geometry(model, label, kWorkflowResultsMinWidth, kWorkflowResultsMinHeight);
  if (!g) return;
  Json out = Json::object();
  out["height"] = g->height;
  out["text_scale"] = text_scale_factor(registry);
  out["width"] = g->width;
  out["x"] = g->x;
  out["y"] = g->y;
  write(kWorkflowResultsGeometryFile, dump_compact(out));
}

std::optional<WindowGeometry> load_workflow_results_geometry(platform::Registry& registry) {
  auto r = workflow_results_form().load(file_of(kWorkflowResultsGeometryFile));
  if (!r) return std::nullopt;
  const WindowGeometry g{r->width, r->height, r->x, r->y};
  if (!finite(g.width) || !finite(g.height) || !finite(g.x) || !finite(g.y)) return std::nullopt;
  if (g.width < kWorkflowResultsMinWidth || g.height < kWorkflowResultsMinHeight) return std::nullopt;
  if (!text_scale_matches(r->text_scale, registry)) return std::nullopt;
  return g;
}

}  // namespace twk::windows
