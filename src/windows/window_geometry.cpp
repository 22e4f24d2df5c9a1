#include "windows/window_geometry.h"

#include <cmath>
#include <set>
#include <string>

#include "base/json.h"
#include "core/paths.h"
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

// The text of a file; a file that is not JSON at all is kept aside (the
// next save writes a fresh one beside it).
std::optional<std::string> read_text_of(std::string_view name) {
  core::SettingsFile f = file_of(name);
  auto g = f.lock();
  auto text = f.read_text();
  if (text && !parse_json(*text)) {
    f.keep_aside();
    return std::nullopt;
  }
  return text;
}

std::optional<Json> read_json_of(std::string_view name) {
  auto text = read_text_of(name);
  if (!text) return std::nullopt;
  return parse_json(*text);
}

// A present number, integer or not.
std::optional<double> number(const Json& j, const char* key) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

bool text_scale_matches(const Json& j, platform::Registry& registry) {
  const double saved = number(j, "text_scale").value_or(1.0);
  // Exactly 0.01 apart still matches. Both values are hundredths, so the
  // difference is rounded to hundredths before it is compared.
  const double diff = std::round(std::fabs(saved - text_scale_factor(registry)) * 1e6) / 1e6;
  return !(diff > kTextScaleTolerance);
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
  static constexpr const char* kKeys[] = {"width", "height", "x", "y"};
  bool repeated = false;
  std::set<std::string> seen;
  Json j = Json::parse(
      text.begin(), text.end(),
      [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::key && depth == 1) {
          const std::string& key = parsed.get_ref<const std::string&>();
          for (const char* k : kKeys) {
            if (key == k && !seen.insert(key).second) repeated = true;
          }
        }
        return true;
      },
      /*allow_exceptions=*/false);
  if (j.is_discarded() || repeated || !j.is_object()) return std::nullopt;
  MainWindowGeometry g;
  double* fields[] = {&g.width, &g.height, &g.x, &g.y};
  for (int i = 0; i < 4; ++i) {
    auto v = number(j, kKeys[i]);
    if (!v) return std::nullopt;
    *fields[i] = *v;
  }
  return g;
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
  auto text = read_text_of(kMainGeometryFile);
  if (!text) return std::nullopt;
  auto g = parse_main_window_geometry(*text);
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
  auto j = read_json_of(kActionsSizeFile);
  if (!j) return std::nullopt;
  auto width = number(*j, "width");
  auto height = number(*j, "height");
  if (!width || !height) return std::nullopt;
  if (!finite(*width) || !finite(*height) || *height < kActionsMinHeight || *width < kActionsMinWidth) {
    return std::nullopt;
  }
  auto layout = j->find("layout");
  if (layout == j->end() || !layout->is_number_unsigned() || layout->get<std::uint64_t>() != kActionsLayout) {
    return std::nullopt;
  }
  if (!text_scale_matches(*j, registry)) return std::nullopt;
  return host::LogicalSize{*width, *height};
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
  auto j = read_json_of(kWorkflowResultsGeometryFile);
  if (!j) return std::nullopt;
  WindowGeometry g;
  const std::pair<const char*, double*> fields[] = {
      {"width", &g.width}, {"height", &g.height}, {"x", &g.x}, {"y", &g.y}};
  for (const auto& [key, out] : fields) {
    auto v = number(*j, key);
    if (!v || !finite(*v)) return std::nullopt;
    *out = *v;
  }
  if (g.width < kWorkflowResultsMinWidth || g.height < kWorkflowResultsMinHeight) return std::nullopt;
  if (!text_scale_matches(*j, registry)) return std::nullopt;
  return g;
}

}  // namespace twk::windows
