// The host operations that pages call on their own window, and the
// application facts they may read. The capability has already allowed the
// operation for the calling label when these run (on the event loop).
#include <cmath>

#include "host/host.h"

namespace twk::host {
namespace {

using core::commands::Reply;

OrderedJson monitor_json(const Monitor& m) {
  OrderedJson j = OrderedJson::object();
  j["name"] = m.name ? OrderedJson(*m.name) : OrderedJson(nullptr);
  j["position"] = {{"x", m.position.x}, {"y", m.position.y}};
  j["size"] = {{"width", m.size.width}, {"height", m.size.height}};
  j["workArea"] = {{"position", {{"x", m.work_position.x}, {"y", m.work_position.y}}},
                   {"size", {{"width", m.work_size.width}, {"height", m.work_size.height}}}};
  j["scaleFactor"] = m.scale_factor;
  return j;
}

OrderedJson optional_monitor(const std::optional<Monitor>& m) { return m ? monitor_json(*m) : OrderedJson(nullptr); }

std::optional<double> number(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// Sizes and positions are logical unless the page says "physical": true.
bool physical(const Json& args) {
  auto it = args.find("physical");
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

Reply status_reply(const Status& s) {
  if (!s.ok()) return fail(s.error());
  return OrderedJson(nullptr);
}

template <class T>
Reply value_reply(const Result<T>& r) {
  if (!r.ok()) return fail(r.error());
  return OrderedJson(r.value());
}

}  // namespace

void register_window_operations(HostOperations& ops, WindowModel& w, const BuildConfig& config) {
  const Identity identity = config.identity;
  ops.add("app.version",
          [identity](const std::string&, const Json&) -> Reply { return OrderedJson(identity.version); });
  ops.add("app.identifier",
          [identity](const std::string&, const Json&) -> Reply { return OrderedJson(identity.identifier); });
  ops.add("app.host_version", [](const std::string&, const Json&) -> Reply { return OrderedJson("1.0.0"); });
  ops.add("app.bundle_type", [](const std::string&, const Json&) -> Reply { return OrderedJson(nullptr); });

  auto simple = [&](const char* op, Status (WindowModel::*fn)(std::string_view)) {
    ops.add(op, [&w, fn](const std::string& label, const Json&) -> Reply { return status_reply((w.*fn)(label)); });
  };
  simple("window.close", &WindowModel::close);
  simple("window.hide", &WindowModel::hide);
  simple("window.show", &WindowModel::show);
  simple("window.set_focus", &WindowModel::set_focus);
  simple("window.minimize", &WindowModel::minimize);
  simple("window.reset_microphone", &WindowModel::reset_microphone);
  // A Chromium app window moves and maximises under its own title bar;
  // these have nothing to do here.
  ops.add("window.start_dragging", [](const std::string&, const Json&) -> Reply { return OrderedJson(nullptr); });
  ops.add("window.internal_toggle_maximize",
          [](const std::string&, const Json&) -> Reply { return OrderedJson(nullptr); });

  ops.add("window.set_size", [&w](const std::string& label, const Json& args) -> Reply {
    auto width = number(args, "width");
    auto height = number(args, "height");
    if (!width || !height || *width < 0 || *height < 0) {
      return fail("Host operation window.set_size needs a width and a height.");
    }
    if (physical(args)) {
      return status_reply(w.set_size(label, PhysicalSize{static_cast<std::uint32_t>(std::min(*width, 1e9)),
                                                         static_cast<std::uint32_t>(std::min(*height, 1e9))}));
    }
    return status_reply(w.set_size(label, LogicalSize{*width, *height}));
  });
  ops.add("window.set_position", [&w](const std::string& label, const Json& args) -> Reply {
    auto x = number(args, "x");
    auto y = number(args, "y");
    if (!x || !y) return fail("Host operation window.set_position needs x and y.");
    if (physical(args)) {
      return status_reply(
          w.set_position(label, PhysicalPosition{static_cast<std::int32_t>(std::clamp(*x, -1e9, 1e9)),
                                                 static_cast<std::int32_t>(std::clamp(*y, -1e9, 1e9))}));
    }
    return status_reply(w.set_position(label, LogicalPosition{*x, *y}));
  });
  auto flag_op = [&](const char* op, const char* key, Status (WindowModel::*fn)(std::string_view, bool)) {
    ops.add(op, [&w, op, key, fn](const std::string& label, const Json& args) -> Reply {
      auto it = args.find(key);
      if (it == args.end() || !it->is_boolean()) {
        return fail(std::string("Host operation ") + op + " needs " + key + ": true or false.");
      }
      return status_reply((w.*fn)(label, it->get<bool>()));
    });
  };
  flag_op("window.set_always_on_top", "on", &WindowModel::set_always_on_top);
  flag_op("window.set_skip_taskbar", "skip", &WindowModel::set_skip_taskbar);

  // --- reads ---
  auto read_bool = [&](const char* op, Result<bool> (WindowModel::*fn)(std::string_view) const) {
    ops.add(op, [&w, fn](const std::string& label, const Json&) -> Reply { return value_reply((w.*fn)(label)); });
  };
  read_bool("window.is_visible", &WindowModel::is_visible);
  read_bool("window.is_focused", &WindowModel::is_focused);
  read_bool("window.is_minimized", &WindowModel::is_minimized);
  read_bool("window.is_maximized", &WindowModel::is_maximized);
  auto state_flag = [&](const char* op, bool WindowState::*field) {
    ops.add(op, [&w, field](const std::string& label, const Json&) -> Reply {
      auto s = w.state(label);
      if (!s) return fail("window not found: " + label);
      return OrderedJson((*s).*field);
    });
  };
  state_flag("window.is_always_on_top", &WindowState::always_on_top);
  state_flag("window.is_closable", &WindowState::closable);
  state_flag("window.is_decorated", &WindowState::decorations);
  state_flag("window.is_maximizable", &WindowState::maximizable);
  state_flag("window.is_minimizable", &WindowState::minimizable);
  state_flag("window.is_resizable", &WindowState::resizable);
  ops.add("window.is_enabled", [](const std::string&, const Json&) -> Reply { return OrderedJson(true); });
  ops.add("window.is_fullscreen", [](const std::string&, const Json&) -> Reply { return OrderedJson(false); });
  ops.add("window.theme", [](const std::string&, const Json&) -> Reply { return OrderedJson(nullptr); });
  ops.add("window.title", [&w](const std::string& label, const Json&) -> Reply {
    auto s = w.state(label);
    if (!s) return fail("window not found: " + label);
    return OrderedJson(s->title);
  });
  ops.add("window.get_all", [&w](const std::string&, const Json&) -> Reply { return OrderedJson(w.labels()); });
  auto size_op = [&](const char* op, Result<PhysicalSize> (WindowModel::*fn)(std::string_view) const) {
    ops.add(op, [&w, fn](const std::string& label, const Json&) -> Reply {
      auto r = (w.*fn)(label);
      if (!r) return fail(r.error());
      return OrderedJson{{"width", r->width}, {"height", r->height}};
    });
  };
  size_op("window.inner_size", &WindowModel::inner_size);
  size_op("window.outer_size", &WindowModel::outer_size);
  auto position_op = [&](const char* op, Result<PhysicalPosition> (WindowModel::*fn)(std::string_view) const) {
    ops.add(op, [&w, fn](const std::string& label, const Json&) -> Reply {
      auto r = (w.*fn)(label);
      if (!r) return fail(r.error());
      return OrderedJson{{"x", r->x}, {"y", r->y}};
    });
  };
  position_op("window.inner_position", &WindowModel::inner_position);
  position_op("window.outer_position", &WindowModel::outer_position);
  ops.add("window.scale_factor",
          [&w](const std::string& label, const Json&) -> Reply { return value_reply(w.scale_factor(label)); });
  ops.add("window.current_monitor", [&w](const std::string& label, const Json&) -> Reply {
    auto r = w.current_monitor(label);
    if (!r) return fail(r.error());
    return optional_monitor(*r);
  });
  ops.add("window.primary_monitor", [&w](const std::string&, const Json&) -> Reply {
    auto r = w.primary_monitor();
    if (!r) return fail(r.error());
    return optional_monitor(*r);
  });
  ops.add("window.available_monitors", [&w](const std::string&, const Json&) -> Reply {
    auto r = w.available_monitors();
    if (!r) return fail(r.error());
    OrderedJson list = OrderedJson::array();
    for (const Monitor& m : *r) list.push_back(monitor_json(m));
    return list;
  });
  ops.add("window.monitor_from_point", [&w](const std::string&, const Json& args) -> Reply {
    auto x = number(args, "x");
    auto y = number(args, "y");
    if (!x || !y) return fail("Host operation window.monitor_from_point needs x and y.");
    auto r = w.monitor_from_point(*x, *y);
    if (!r) return fail(r.error());
    return optional_monitor(*r);
  });
}

}  // namespace twk::host
