#include "host/window_model.h"

#include <algorithm>
#include <cmath>

#include "core/log.h"

namespace twk::host {

using platform::WindowHandle;

namespace {

constexpr const char* kLoopGone = "The window host has stopped.";
// Handles are opaque and never reused; starting far from zero keeps them
// apart from small integers a test might confuse them with.
constexpr WindowHandle kFirstHandle = 0x10000;

std::string no_window(std::string_view label) { return "window not found: " + std::string(label); }

std::uint32_t to_device(double logical, double scale) {
  const double v = std::round(logical * scale);
  if (v <= 0) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

std::int32_t to_device_signed(double logical, double scale) {
  const double v = std::round(logical * scale);
  return static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

bool contains(const Monitor& m, std::int64_t x, std::int64_t y) {
  return x >= m.position.x && y >= m.position.y && x < std::int64_t{m.position.x} + m.size.width &&
         y < std::int64_t{m.position.y} + m.size.height;
}

}  // namespace

struct WindowModel::Record {
  WindowState s;
  std::string url;  // carries the secret
  PageLoadHook hook;
  std::vector<PhysicalSize> scripted_sizes;
};

struct WindowModel::Impl {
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

WindowModel::WindowModel(platform::EventLoop& loop, PageChannel& pages, WindowDriver& driver)
    : impl_(std::make_unique<Impl>(*this, loop, pages, driver)) {
  driver.attach(*this);
}

WindowModel::~WindowModel() = default;

void WindowModel::set_monitor_source(MonitorSource source) { impl_->monitors = std::move(source); }
void WindowModel::set_handle_allocator(HandleAllocator allocator) { impl_->allocate = std::move(allocator); }
void WindowModel::add_observer(WindowDriver* observer) { impl_->observers.push_back(observer); }
void WindowModel::set_frame_insets(FrameInsets insets) { impl_->insets = insets; }

Result<WindowHandle> WindowModel::build(WindowRecipe recipe) {
  Impl& m = *impl_;
  return m.on_loop<WindowHandle>([&]() -> Result<WindowHandle> {
    if (auto e = m.take_fault("build", recipe.label)) return fail(*e);
    if (!valid_label(recipe.label)) return fail("invalid window label `" + recipe.label + "`");
    if (m.find(recipe.label) != nullptr) return fail("a window with label `" + recipe.label + "` already exists");
    Record r;
    WindowState& s = r.s;
    s.label = recipe.label;
    s.handle = m.allocate ? m.allocate(recipe) : m.next_handle++;
    s.page = recipe.page;
    s.title = recipe.title;
    s.always_on_top = recipe.always_on_top;
    s.skip_taskbar = recipe.skip_taskbar;
    s.shadow = recipe.shadow;
    s.decorations = recipe.decorations;
    s.resizable = recipe.resizable;
    s.minimizable = recipe.minimizable;
    s.maximizable = recipe.maximizable;
    s.closable = recipe.closable;
    s.transparent = recipe.transparent;
    s.focus_on_show = recipe.focused;
    s.min_inner_size = recipe.min_inner_size;
    s.max_inner_size = recipe.max_inner_size;
    s.window_background = recipe.window_background;
    s.page_background = recipe.page_background;
    s.init_scripts = recipe.init_scripts;
    r.hook = std::move(recipe.on_page_load);

    // The scale is that of the monitor the window opens on.
    auto primary = m.primary();
    std::optional<Monitor> target = primary;
    if (recipe.position) {
      if (const auto* l = std::get_if<LogicalPosition>(&*recipe.position)) {
        if (auto at = m.monitor_at_logical(l->x, l->y)) target = at;
      } else {
        const auto& d = std::get<PhysicalPosition>(*recipe.position);
        if (auto at = m.monitor_at(d.x, d.y)) target = at;
      }
    }
    s.scale_factor = target ? target->scale_factor : 1.0;
    s.inner_size = m.clamp_size(
        s, {to_device(recipe.inner_size.width, s.scale_factor), to_device(recipe.inner_size.height, s.scale_factor)});
    if (recipe.position) {
      s.outer_position = m.to_device_position(*recipe.position, s.scale_factor);
    } else if (primary) {
      const PhysicalSize o = m.outer_size(s);
      s.outer_position = {
          static_cast<std::int32_t>(primary->position.x + (std::int64_t{primary->size.width} - o.width) / 2),
          static_cast<std::int32_t>(primary->position.y + (std::int64_t{primary->size.height} - o.height) / 2)};
    }

    const std::string secret = m.pages.issue_secret(s.label);
    const char joiner = recipe.page.find('#') == std::string::npos ? '#' : '&';
    r.url = m.pages.page_origin() + "/" + recipe.page + joiner + "twk=" + secret;

    const std::string label = s.label;
    const WindowHandle handle = s.handle;
    const std::string url = r.url;
    m.windows.emplace(label, std::move(r));
    const WindowState snapshot = m.windows.at(label).s;
    m.tell([&](WindowDriver& d) { d.built(snapshot, url); });
    if (recipe.visible) {
      if (Record* again = m.find(label)) (void)m.show(*again);
    }
    return handle;
  });
}

bool WindowModel::exists(std::string_view label) const {
  return impl_->on_loop<bool>([&]() -> Result<bool> { return impl_->find(label) != nullptr; }).value_or(false);
}

std::optional<WindowState> WindowModel::state(std::string_view label) const {
  auto r = impl_->on_loop<std::optional<WindowState>>([&]() -> Result<std::optional<WindowState>> {
    const Record* rec = impl_->find(label);
    if (rec == nullptr) return std::optional<WindowState>();
    return std::optional<WindowState>(rec->s);
  });
  return r ? *r : std::nullopt;
}

std::vector<std::string> WindowModel::labels() const {
  auto r = impl_->on_loop<std::vector<std::string>>([&]() -> Result<std::vector<std::string>> {
    std::vector<std::string> out;
    for (const auto& [l, _] : impl_->windows) out.push_back(l);
    return out;
  });
  return r ? *r : std::vector<std::string>{};
}

Result<std::string> WindowModel::page_url(std::string_view label) const {
  return impl_->query<std::string>("page_url", label, [](Record& r) -> Result<std::string> { return r.url; });
}

Status WindowModel::show(std::string_view label) {
  return impl_->mutate("show", label, [&](Record& r) { return impl_->show(r); });
}

Status WindowModel::hide(std::string_view label) {
  return impl_->mutate("hide", label, [&](Record& r) -> Status {
    r.s.visible = false;
    const WindowState s = r.s;
    impl_->tell([&](WindowDriver& d) { d.hidden(s); });
    impl_->update_launcher_flag();
    if (Record* again = impl_->find(s.label)) impl_->blur_if_focused(*again);
    return {};
  });
}

Status WindowModel::close(std::string_view label) {
  return impl_->mutate("close", label, [&](Record& r) -> Status {
    const std::string l = r.s.label;
    CloseRequest request;
    impl_->emit({WindowEventKind::kCloseRequested, l, r.s.handle, {}, {}, r.s.scale_factor}, &request);
    if (request.prevented() || impl_->find(l) == nullptr) return {};
    return impl_->destroy(l);
  });
}

Status WindowModel::destroy(std::string_view label) {
  return impl_->mutate("destroy", label, [&](Record& r) { return impl_->destroy(r.s.label); });
}

Status WindowModel::set_focus(std::string_view label) {
  return impl_->mutate("set_focus", label, [&](Record& r) -> Status {
    // A hidden window cannot take the focus; the call still succeeds.
    if (!r.s.visible) return {};
    const std::string l = r.s.label;
    impl_->move_focus(&l);
    return {};
  });
}

Status WindowModel::minimize(std::string_view label) {
  return impl_->mutate("minimize", label, [&](Record& r) -> Status {
    if (r.s.minimized) return {};
    r.s.minimized = true;
    impl_->changed(r);
    if (Record* again = impl_->find(r.s.label)) impl_->blur_if_focused(*again);
    return {};
  });
}

Status WindowModel::unminimize(std::string_view label) {
  return impl_->mutate("unminimize", label, [&](Record& r) -> Status {
    if (!r.s.minimized) return {};
    r.s.minimized = false;
    impl_->changed(r);
    return {};
  });
}

Status WindowModel::maximize(std::string_view label) {
  return impl_->mutate("maximize", label, [&](Record& r) -> Status {
    r.s.maximized = true;
    impl_->changed(r);
    return {};
  });
}

Status WindowModel::unmaximize(std::string_view label) {
  return impl_->mutate("unmaximize", label, [&](Record& r) -> Status {
    r.s.maximized = false;
    impl_->changed(r);
    return {};
  });
}

#define TWK_FLAG_SETTER(fn, field)                              \
  Status WindowModel::fn(std::string_view label, bool on) {     \
    return impl_->mutate(#fn, label, [&](Record& r) -> Status { \
      if (r.s.field != on) {                                    \
        r.s.field = on;                                         \
        impl_->changed(r);                                      \
      }                                                         \
      return {};                                                \
    });                                                         \
  }
TWK_FLAG_SETTER(set_always_on_top, always_on_top)
TWK_FLAG_SETTER(set_skip_taskbar, skip_taskbar)
TWK_FLAG_SETTER(set_shadow, shadow)
TWK_FLAG_SETTER(set_resizable, resizable)
TWK_FLAG_SETTER(set_minimizable, minimizable)
TWK_FLAG_SETTER(set_maximizable, maximizable)
TWK_FLAG_SETTER(set_closable, closable)
#undef TWK_FLAG_SETTER

Status WindowModel::set_decorations(std::string_view label, bool on) {
  // The inner area keeps its place and size; the frame grows around it.
  return impl_->mutate("set_decorations", label, [&](Record& r) -> Status {
    if (r.s.decorations == on) return {};
    const FrameInsets before = impl_->frame(r.s);
    r.s.decorations = on;
    const FrameInsets after = impl_->frame(r.s);
    r.s.outer_position.x += before.left - after.left;
    r.s.outer_position.y += before.top - after.top;
    impl_->changed(r);
    return {};
  });
}

Status WindowModel::set_title(std::string_view label, std::string title) {
  return impl_->mutate("set_title", label, [&](Record& r) -> Status {
    r.s.title = std::move(title);
    impl_->changed(r);
    return {};
  });
}

Status WindowModel::set_size(std::string_view label, Size size) {
  return impl_->mutate("set_size", label, [&](Record& r) -> Status {
    PhysicalSize p;
    if (const auto* l = std::get_if<LogicalSize>(&size)) {
      p = {to_device(l->width, r.s.scale_factor), to_device(l->height, r.s.scale_factor)};
    } else {
      p = std::get<PhysicalSize>(size);
    }
    impl_->resize(r, p);
    return {};
  });
}

Status WindowModel::set_min_size(std::string_view label, std::optional<LogicalSize> size) {
  return impl_->mutate("set_min_size", label, [&](Record& r) -> Status {
    r.s.min_inner_size = size;
    impl_->changed(r);
    if (Record* again = impl_->find(label)) impl_->resize(*again, again->s.inner_size);
    return {};
  });
}

Status WindowModel::set_position(std::string_view label, Position position) {
  return impl_->mutate("set_position", label, [&](Record& r) -> Status {
    impl_->move(r, impl_->to_device_position(position, r.s.scale_factor));
    return {};
  });
}

Status WindowModel::center(std::string_view label) {
  return impl_->mutate("center", label, [&](Record& r) -> Status {
    auto mon = impl_->monitor_of(r.s);
    if (!mon) return {};
    const PhysicalSize o = impl_->outer_size(r.s);
    impl_->move(r, {static_cast<std::int32_t>(mon->position.x + (std::int64_t{mon->size.width} - o.width) / 2),
                    static_cast<std::int32_t>(mon->position.y + (std::int64_t{mon->size.height} - o.height) / 2)});
    return {};
  });
}

Status WindowModel::set_background(std::string_view label, Rgba colour) {
  return impl_->mutate("set_background", label, [&](Record& r) -> Status {
    r.s.window_background = colour;
    r.s.page_background = colour;
    impl_->changed(r);
    return {};
  });
}

Status WindowModel::call_page(std::string_view label, std::string_view name, const OrderedJson& args) {
  return impl_->mutate("call_page", label, [&](Record& r) { return impl_->pages.call_page(r.s.label, name, args); });
}

Result<bool> WindowModel::is_visible(std::string_view label) const {
  return impl_->query<bool>("is_visible", label, [](Record& r) -> Result<bool> { return r.s.visible; });
}
Result<bool> WindowModel::is_focused(std::string_view label) const {
  return impl_->query<bool>("is_focused", label, [](Record& r) -> Result<bool> { return r.s.focused; });
}
Result<bool> WindowModel::is_minimized(std::string_view label) const {
  return impl_->query<bool>("is_minimized", label, [](Record& r) -> Result<bool> { return r.s.minimized; });
}
Result<bool> WindowModel::is_maximized(std::string_view label) const {
  return impl_->query<bool>("is_maximized", label, [](Record& r) -> Result<bool> { return r.s.maximized; });
}

Result<PhysicalSize> WindowModel::inner_size(std::string_view label) const {
  return impl_->query<PhysicalSize>("inner_size", label, [](Record& r) -> Result<PhysicalSize> {
    if (!r.scripted_sizes.empty()) {
      const PhysicalSize next = r.scripted_sizes.front();
      r.scripted_sizes.erase(r.scripted_sizes.begin());
      return next;
    }
    return r.s.inner_size;
  });
}

Result<PhysicalSize> WindowModel::outer_size(std::string_view label) const {
  return impl_->query<PhysicalSize>("outer_size", label,
                                    [&](Record& r) -> Result<PhysicalSize> { return impl_->outer_size(r.s); });
}

Result<PhysicalPosition> WindowModel::inner_position(std::string_view label) const {
  return impl_->query<PhysicalPosition>("inner_position", label, [&](Record& r) -> Result<PhysicalPosition> {
    const FrameInsets f = impl_->frame(r.s);
    return PhysicalPosition{r.s.outer_position.x + f.left, r.s.outer_position.y + f.top};
  });
}

Result<PhysicalPosition> WindowModel::outer_position(std::string_view label) const {
  return impl_->query<PhysicalPosition>("outer_position", label,
                                        [](Record& r) -> Result<PhysicalPosition> { return r.s.outer_position; });
}

Result<double> WindowModel::scale_factor(std::string_view label) const {
  return impl_->query<double>("scale_factor", label, [](Record& r) -> Result<double> { return r.s.scale_factor; });
}

Result<std::optional<Monitor>> WindowModel::current_monitor(std::string_view label) const {
  return impl_->query<std::optional<Monitor>>(
      "current_monitor", label, [&](Record& r) -> Result<std::optional<Monitor>> {
        const PhysicalSize o = impl_->outer_size(r.s);
        return impl_->monitor_at(std::int64_t{r.s.outer_position.x} + o.width / 2,
                                 std::int64_t{r.s.outer_position.y} + o.height / 2);
      });
}

Result<WindowHandle> WindowModel::native_handle(std::string_view label) const {
  return impl_->query<WindowHandle>("native_handle", label,
                                    [](Record& r) -> Result<WindowHandle> { return r.s.handle; });
}

Result<std::vector<Monitor>> WindowModel::available_monitors() const {
  return impl_->on_loop<std::vector<Monitor>>([&]() -> Result<std::vector<Monitor>> {
    if (auto e = impl_->take_fault("available_monitors", "")) return fail(*e);
    return impl_->monitors();
  });
}

Result<std::optional<Monitor>> WindowModel::primary_monitor() const {
  return impl_->on_loop<std::optional<Monitor>>([&]() -> Result<std::optional<Monitor>> {
    if (auto e = impl_->take_fault("primary_monitor", "")) return fail(*e);
    return impl_->primary();
  });
}

Result<std::optional<Monitor>> WindowModel::monitor_from_point(double x, double y) const {
  return impl_->on_loop<std::optional<Monitor>>([&]() -> Result<std::optional<Monitor>> {
    if (auto e = impl_->take_fault("monitor_from_point", "")) return fail(*e);
    return impl_->monitor_at(static_cast<std::int64_t>(std::floor(x)), static_cast<std::int64_t>(std::floor(y)));
  });
}

std::uint64_t WindowModel::on_window_event(EventHandler handler) {
  auto r = impl_->on_loop<std::uint64_t>([&]() -> Result<std::uint64_t> {
    const std::uint64_t id = impl_->next_handler++;
    impl_->handlers[id] = std::make_shared<EventHandler>(std::move(handler));
    return id;
  });
  return r ? *r : 0;
}

void WindowModel::remove_window_event_handler(std::uint64_t id) {
  (void)impl_->on_loop<void>([&]() -> Status {
    impl_->handlers.erase(id);
    return {};
  });
}

void WindowModel::page_load(const std::string& label, PageLoadEvent event) {
  (void)impl_->on_loop<void>([&]() -> Status {
    Record* r = impl_->find(label);
    if (r == nullptr) return {};
    if (event == PageLoadEvent::kStarted) {
      r->s.page_started = true;
    } else {
      r->s.page_finished = true;
    }
    // The hook may build, show or close windows: call it on a copy.
    PageLoadHook hook = r->hook;
    if (hook) hook(*this, label, event);
    return {};
  });
}

void WindowModel::inject_fault(std::string operation, Fault fault) {
  (void)impl_->on_loop<void>([&]() -> Status {
    impl_->faults[std::move(operation)].push_back(std::move(fault));
    return {};
  });
}

void WindowModel::clear_faults() {
  (void)impl_->on_loop<void>([&]() -> Status {
    impl_->faults.clear();
    return {};
  });
}

void WindowModel::script_inner_sizes(std::string label, std::vector<PhysicalSize> sizes) {
  (void)impl_->on_loop<void>([&]() -> Status {
    if (Record* r = impl_->find(label)) r->scripted_sizes = std::move(sizes);
    return {};
  });
}

Status WindowModel::user_move(std::string_view label, PhysicalPosition position) {
  return impl_->mutate("user_move", label, [&](Record& r) -> Status {
    impl_->move(r, position);
    return {};
  });
}

Status WindowModel::screen_focus(std::string_view label, bool focused) {
  return impl_->mutate("screen_focus", label, [&](Record& r) -> Status {
    if (focused && !r.s.visible) return {};  // a late report of a window hidden since
    if (focused == r.s.focused) return {};
    if (!focused) {
      impl_->blur_if_focused(r);
      return {};
    }
    const std::string l = r.s.label;
    impl_->move_focus(&l, false);
    return {};
  });
}

Status WindowModel::screen_geometry(std::string_view label, PhysicalPosition position, PhysicalSize size,
                                    double scale) {
  return impl_->mutate("screen_geometry", label, [&](Record& r) -> Status {
    const std::string l = r.s.label;
    const bool moved = position != r.s.outer_position;
    const bool resized = size != r.s.inner_size;
    const bool rescaled = scale > 0 && scale != r.s.scale_factor;
    if (!moved && !resized && !rescaled) return {};
    r.s.outer_position = position;
    r.s.inner_size = size;
    if (rescaled) r.s.scale_factor = scale;
    const WindowState s = r.s;
    for (WindowDriver* o : impl_->observers) o->changed(s);
    // Each handler may close the window: look it up again before the next.
    if (moved) impl_->emit({WindowEventKind::kMoved, l, s.handle, {}, position, s.scale_factor});
    if (resized && impl_->find(l) != nullptr) {
      impl_->emit({WindowEventKind::kResized, l, s.handle, size, {}, s.scale_factor});
    }
    if (rescaled && impl_->find(l) != nullptr) {
      impl_->emit({WindowEventKind::kScaleChanged, l, s.handle, size, {}, s.scale_factor});
    }
    return {};
  });
}

Status WindowModel::screen_closed(std::string_view label) {
  return impl_->mutate("screen_closed", label, [&](Record& r) -> Status {
    const std::string l = r.s.label;
    CloseRequest request;
    impl_->emit({WindowEventKind::kCloseRequested, l, r.s.handle, {}, {}, r.s.scale_factor}, &request);
    Record* again = impl_->find(l);
    if (again == nullptr) return {};
    if (!request.prevented()) return impl_->destroy(l);
    // Kept: what is left of it on screen is a hidden window.
    if (again->s.visible) {
      again->s.visible = false;
      const WindowState s = again->s;
      for (WindowDriver* o : impl_->observers) o->hidden(s);
      impl_->update_launcher_flag();
    }
    if (Record* still = impl_->find(l)) impl_->blur_if_focused(*still);
    return {};
  });
}

}  // namespace twk::host
