#include "app/desktop_windows.h"

#include <algorithm>

namespace twk::app {

std::vector<host::Monitor> host_monitors(platform::Screen& screen) {
  std::vector<platform::MonitorInfo> list = screen.monitors();
  std::stable_partition(list.begin(), list.end(), [](const platform::MonitorInfo& m) { return m.primary; });
  std::vector<host::Monitor> out;
  out.reserve(list.size());
  for (const platform::MonitorInfo& m : list) {
    host::Monitor h;
    h.position = {m.rect.left, m.rect.top};
    h.size = {static_cast<std::uint32_t>(std::max(0, m.rect.width())),
              static_cast<std::uint32_t>(std::max(0, m.rect.height()))};
    h.work_position = {m.work.left, m.work.top};
    h.work_size = {static_cast<std::uint32_t>(std::max(0, m.work.width())),
                   static_cast<std::uint32_t>(std::max(0, m.work.height()))};
    h.scale_factor = m.scale;
    out.push_back(h);
  }
  return out;
}

void DesktopWindowMirror::connect(host::WindowModel& model) {
  model_ = &model;
  platform::OwnWindows* own = &own_;
  platform::Screen* screen = &screen_;
  model.set_handle_allocator([own](const host::WindowRecipe& recipe) { return own->add_own_window(recipe.title); });
  model.set_monitor_source([screen] { return host_monitors(*screen); });
  model.add_observer(this);
}

// Runs on the event loop, inside the model's own call: the model answers
// the outer size inline.
void DesktopWindowMirror::place(const host::WindowState& w) {
  host::PhysicalSize outer = w.inner_size;
  if (model_ != nullptr) {
    if (auto o = model_->outer_size(w.label)) outer = *o;
  }
  (void)windows_.set_window_rect(w.handle, platform::Rect::from_size(w.outer_position.x, w.outer_position.y,
                                                                     static_cast<std::int32_t>(outer.width),
                                                                     static_cast<std::int32_t>(outer.height)));
}

void DesktopWindowMirror::built(const host::WindowState& w, const std::string& /*url*/) {
  place(w);
  own_.set_window_visible(w.handle, w.visible);
}

void DesktopWindowMirror::shown(const host::WindowState& w) { own_.set_window_visible(w.handle, true); }

void DesktopWindowMirror::hidden(const host::WindowState& w) { own_.set_window_visible(w.handle, false); }

void DesktopWindowMirror::focused(const host::WindowState& w) { own_.bring_to_front(w.handle); }

void DesktopWindowMirror::changed(const host::WindowState& w) {
  place(w);
  own_.set_title(w.handle, w.title);
}

void DesktopWindowMirror::destroyed(const std::string& /*label*/, platform::WindowHandle handle) {
  own_.close_window(handle);
}

}  // namespace twk::app
