// The window model's inner parts, shared by its source files: a window's
// record and the state kept on the event loop. Private to the model.
#pragma once

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "host/window_model.h"

namespace twk::host {

using platform::WindowHandle;

struct WindowModel::Record {
  WindowState s;
  std::string url;  // carries the secret
  PageLoadHook hook;
  std::vector<PhysicalSize> scripted_sizes;
};

struct WindowModel::Impl {
  static constexpr const char* kLoopGone = "The window host has stopped.";
  // Handles are opaque and never reused; starting far from zero keeps them
  // apart from small integers a test might confuse them with.
  static constexpr WindowHandle kFirstHandle = 0x10000;

  static std::string no_window(std::string_view label) { return "window not found: " + std::string(label); }

  static std::uint32_t to_device(double logical, double scale) {
    const double v = std::round(logical * scale);
    if (v <= 0) return 0;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(v);
  }

  static std::int32_t to_device_signed(double logical, double scale) {
    const double v = std::round(logical * scale);
    return static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
  }

  static bool contains(const Monitor& m, std::int64_t x, std::int64_t y) {
    return x >= m.position.x && y >= m.position.y && x < std::int64_t{m.position.x} + m.size.width &&
           y < std::int64_t{m.position.y} + m.size.height;
  }

  Impl(WindowModel& o, platform::EventLoop& l, PageChannel& p, WindowDriver& d)
      : owner(o), loop(l), pages(p), driver(d) {}

  WindowModel& owner;
  platform::EventLoop& loop;
  PageChannel& pages;
  WindowDriver& driver;
  std::vector<WindowDriver*> observers;
  MonitorSource monitors = [] {
    return std::vector<Monitor>{Monitor{"primary", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0}};
  };
  HandleAllocator allocate;
  WindowHandle next_handle = kFirstHandle;
  FrameInsets insets;
  std::map<std::string, Record, std::less<>> windows;
  std::map<std::uint64_t, std::shared_ptr<EventHandler>> handlers;
  std::uint64_t next_handler = 1;
  std::map<std::string, std::vector<Fault>, std::less<>> faults;

  // --- helpers, all on the loop thread ---
  template <class R, class F>
  Result<R> on_loop(F&& f) {
    auto r = loop.call([&]() -> Result<R> { return f(); });
    if (!r) return fail(kLoopGone);
    return std::move(*r);
  }

  std::optional<std::string> take_fault(std::string_view op, std::string_view label) {
    auto it = faults.find(op);
    if (it == faults.end()) return std::nullopt;
    for (auto f = it->second.begin(); f != it->second.end(); ++f) {
      if (f->label && *f->label != label) continue;
      std::string error = f->error;
      if (f->remaining > 0 && --f->remaining == 0) it->second.erase(f);
      return error;
    }
    return std::nullopt;
  }

  Record* find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : &it->second;
  }

  std::optional<Monitor> primary() {
    auto list = monitors();
    if (list.empty()) return std::nullopt;
    return list.front();
  }

  std::optional<Monitor> monitor_at(std::int64_t x, std::int64_t y) {
    for (const Monitor& m : monitors()) {
      if (contains(m, x, y)) return m;
    }
    return std::nullopt;
  }

  // The monitor whose logical rectangle (its device rectangle over its own
  // scale) holds a logical point. With mixed scales these rectangles
  // overlap (a 150 % monitor right of a 100 % one starts at logical 1280,
  // inside the first); the one that starts nearest before the point wins,
  // which is the monitor a position computed as "its origin / scale +
  // offset" was meant for.
  std::optional<Monitor> monitor_at_logical(double x, double y) {
    std::optional<Monitor> best;
    for (const Monitor& m : monitors()) {
      const double s = m.scale_factor;
      const double left = m.position.x / s;
      const double top = m.position.y / s;
      if (x >= left && y >= top && x < (m.position.x + double(m.size.width)) / s &&
          y < (m.position.y + double(m.size.height)) / s) {
        if (!best || left > best->position.x / best->scale_factor ||
            (left == best->position.x / best->scale_factor && top > best->position.y / best->scale_factor)) {
          best = m;
        }
      }
    }
    return best;
  }

  FrameInsets frame(const WindowState& s) const {
    if (!s.decorations) return {0, 0, 0, 0};
    const double k = s.scale_factor;
    return {to_device_signed(insets.left, k), to_device_signed(insets.top, k), to_device_signed(insets.right, k),
            to_device_signed(insets.bottom, k)};
  }

  PhysicalSize outer_size(const WindowState& s) const {
    const FrameInsets f = frame(s);
    return {s.inner_size.width + static_cast<std::uint32_t>(f.left + f.right),
            s.inner_size.height + static_cast<std::uint32_t>(f.top + f.bottom)};
  }

  std::optional<Monitor> monitor_of(const WindowState& s) {
    const PhysicalSize o = outer_size(s);
    const std::int64_t cx = std::int64_t{s.outer_position.x} + o.width / 2;
    const std::int64_t cy = std::int64_t{s.outer_position.y} + o.height / 2;
    if (auto m = monitor_at(cx, cy)) return m;
    return primary();
  }

  PhysicalSize clamp_size(const WindowState& s, PhysicalSize size) const {
    if (s.min_inner_size) {
      size.width = std::max(size.width, to_device(s.min_inner_size->width, s.scale_factor));
      size.height = std::max(size.height, to_device(s.min_inner_size->height, s.scale_factor));
    }
    if (s.max_inner_size) {
      size.width = std::min(size.width, to_device(s.max_inner_size->width, s.scale_factor));
      size.height = std::min(size.height, to_device(s.max_inner_size->height, s.scale_factor));
    }
    return size;
  }

  PhysicalPosition to_device_position(const Position& p, double fallback_scale) {
    if (const auto* d = std::get_if<PhysicalPosition>(&p)) return *d;
    const auto& l = std::get<LogicalPosition>(p);
    auto m = monitor_at_logical(l.x, l.y);
    const double s = m ? m->scale_factor : fallback_scale;
    return {to_device_signed(l.x, s), to_device_signed(l.y, s)};
  }

  void emit(const WindowEvent& e, CloseRequest* close = nullptr) {
    std::vector<std::shared_ptr<EventHandler>> list;
    for (const auto& [_, h] : handlers) list.push_back(h);
    for (const auto& h : list) (*h)(e, close);
  }

  template <class F>
  void tell(F&& f) {
    f(driver);
    for (WindowDriver* o : observers) f(*o);
  }

  void update_launcher_flag() {
    const Record* p = find("palette");
    owner.launcher_visible_.store(p != nullptr && p->s.visible);
  }

  void changed(Record& r) {
    const WindowState s = r.s;
    tell([&](WindowDriver& d) { d.changed(s); });
  }

  // Moves the focus to `label` (or to nothing), with the events.
  void move_focus(const std::string* label, bool tell_driver = true) {
    std::string previous;
    for (auto& [l, r] : windows) {
      if (r.s.focused && (label == nullptr || l != *label)) {
        r.s.focused = false;
        previous = l;
      }
    }
    if (!previous.empty()) {
      const Record& r = windows.at(previous);
      emit({WindowEventKind::kBlurred, previous, r.s.handle, {}, {}, r.s.scale_factor});
    }
    if (label == nullptr) return;
    Record* r = find(*label);
    if (r == nullptr || r->s.focused) return;
    r->s.focused = true;
    const WindowState s = r->s;
    if (tell_driver) {
      tell([&](WindowDriver& d) { d.focused(s); });
    } else {
      for (WindowDriver* o : observers) o->focused(s);
    }
    emit({WindowEventKind::kFocused, s.label, s.handle, {}, {}, s.scale_factor});
  }

  void blur_if_focused(Record& r) {
    if (!r.s.focused) return;
    r.s.focused = false;
    emit({WindowEventKind::kBlurred, r.s.label, r.s.handle, {}, {}, r.s.scale_factor});
  }

  Status show(Record& r) {
    const std::string label = r.s.label;
    r.s.visible = true;
    const WindowState s = r.s;
    tell([&](WindowDriver& d) { d.shown(s); });
    update_launcher_flag();
    if (s.focus_on_show) move_focus(&label);
    return {};
  }

  void resize(Record& r, PhysicalSize size) {
    size = clamp_size(r.s, size);
    if (size == r.s.inner_size) return;
    r.s.inner_size = size;
    changed(r);
    emit({WindowEventKind::kResized, r.s.label, r.s.handle, size, {}, r.s.scale_factor});
  }

  void move(Record& r, PhysicalPosition p) {
    const std::string label = r.s.label;
    const double old_scale = r.s.scale_factor;
    r.s.outer_position = p;
    auto m = monitor_of(r.s);
    const double new_scale = m ? m->scale_factor : old_scale;
    changed(r);
    emit({WindowEventKind::kMoved, label, r.s.handle, {}, p, old_scale});
    if (find(label) == nullptr || new_scale == old_scale) return;
    // Crossing to a monitor of another scale keeps the logical size.
    Record& again = windows.at(label);
    again.s.scale_factor = new_scale;
    const PhysicalSize scaled{to_device(again.s.inner_size.width / old_scale, new_scale),
                              to_device(again.s.inner_size.height / old_scale, new_scale)};
    emit({WindowEventKind::kScaleChanged, label, again.s.handle, scaled, {}, new_scale});
    if (Record* still = find(label)) resize(*still, scaled);
  }

  Status destroy(const std::string label) {  // a copy: callers pass the record's own label
    auto it = windows.find(label);
    if (it == windows.end()) return fail(no_window(label));
    const WindowState s = it->second.s;
    windows.erase(it);
    // The secret dies with the window: a page that kept its URL cannot
    // reconnect to a rebuilt window of the same label.
    pages.revoke(label);
    tell([&](WindowDriver& d) { d.destroyed(label, s.handle); });
    update_launcher_flag();
    if (s.focused) emit({WindowEventKind::kBlurred, label, s.handle, {}, {}, s.scale_factor});
    emit({WindowEventKind::kDestroyed, label, s.handle, {}, {}, s.scale_factor});
    return {};
  }

  template <class F>
  Status mutate(std::string_view op, std::string_view label, F&& f) {
    return on_loop<void>([&]() -> Status {
      if (auto e = take_fault(op, label)) return fail(*e);
      Record* r = find(label);
      if (r == nullptr) return fail(no_window(label));
      return f(*r);
    });
  }

  template <class T, class F>
  Result<T> query(std::string_view op, std::string_view label, F&& f) {
    return on_loop<T>([&]() -> Result<T> {
      if (auto e = take_fault(op, label)) return fail(*e);
      Record* r = find(label);
      if (r == nullptr) return fail(no_window(label));
      return f(*r);
    });
  }
};

}  // namespace twk::host
