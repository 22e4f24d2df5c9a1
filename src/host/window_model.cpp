// The window model's requests and queries: what its callers ask of a
// window, answered on the event loop.
#include "host/window_model.h"

#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "host/window_model_impl.h"

namespace twk::host {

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
    s.focused_later = recipe.focused_later;
    s.built_in_advance = recipe.built_in_advance;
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
    s.inner_size = m.clamp_size(s, {Impl::to_device(recipe.inner_size.width, s.scale_factor),
                                    Impl::to_device(recipe.inner_size.height, s.scale_factor)});
    if (recipe.position) {
      s.outer_position = m.to_device_position(*recipe.position, s.scale_factor);
    } else if (primary) {
      // Centred on the monitor. Where the monitor's work area is too small
      // for the window, it is made to fit (never below its minimum) and kept
      // inside: a window never opens under a panel or past the screen's
      // edge, whatever the window manager would make of it.
      PhysicalPosition at = primary->work_position;
      PhysicalSize area = primary->work_size;
      if (area.width == 0 || area.height == 0) {
        at = primary->position;
        area = primary->size;
      }
      const PhysicalSize outer = m.outer_size(s);
      const std::uint32_t frame_w = outer.width - s.inner_size.width;
      const std::uint32_t frame_h = outer.height - s.inner_size.height;
      if (area.width > frame_w && area.height > frame_h) {
        s.inner_size = m.clamp_size(s, {std::min(s.inner_size.width, area.width - frame_w),
                                        std::min(s.inner_size.height, area.height - frame_h)});
      }
      const PhysicalSize o = m.outer_size(s);
      const auto inside = [](std::int64_t p, std::int64_t length, std::int64_t start, std::int64_t room) {
        return length > room ? start : std::clamp(p, start, start + room - length);
      };
      s.outer_position = {
          static_cast<std::int32_t>(inside(primary->position.x + (std::int64_t{primary->size.width} - o.width) / 2,
                                           o.width, at.x, area.width)),
          static_cast<std::int32_t>(inside(primary->position.y + (std::int64_t{primary->size.height} - o.height) / 2,
                                           o.height, at.y, area.height))};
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

Status WindowModel::reset_microphone(std::string_view label) {
  return impl_->mutate("reset_microphone", label, [&](Record& r) -> Status {
    const WindowState s = r.s;
    impl_->tell([&](WindowDriver& d) { d.reset_microphone(s); });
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
      p = {Impl::to_device(l->width, r.s.scale_factor), Impl::to_device(l->height, r.s.scale_factor)};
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

Status WindowModel::set_page_theme(PageTheme theme) {
  return impl_->on_loop<void>([&]() -> Status {
    impl_->tell([&](WindowDriver& d) { d.page_theme(theme); });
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

}  // namespace twk::host
