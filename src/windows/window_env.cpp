#include "windows/window_env.h"

namespace twk::windows {
namespace {

constexpr const char* kLoopGone = "The window host has stopped.";

}  // namespace

std::optional<WindowRef> WindowRef::find(WindowEnv& env, std::string_view label) {
  auto s = env.model.state(label);
  if (!s) return std::nullopt;
  return WindowRef(env, std::string(label), s->handle);
}

template <class T, class F>
Result<T> WindowRef::act(F&& f) const {
  host::WindowModel& model = env_->model;
  auto r = env_->loop.call([&]() -> Result<T> {
    // On the loop: the check and the operation cannot be split by a rebuild.
    auto s = model.state(label_);
    if (!s || s->handle != handle_) return fail("window not found: " + label_);
    return f(model);
  });
  if (!r) return fail(kLoopGone);
  return std::move(*r);
}

Status WindowRef::show() const {
  return act<void>([&](host::WindowModel& m) { return m.show(label_); });
}
Status WindowRef::hide() const {
  return act<void>([&](host::WindowModel& m) { return m.hide(label_); });
}
Status WindowRef::close() const {
  return act<void>([&](host::WindowModel& m) { return m.close(label_); });
}
Status WindowRef::set_focus() const {
  return act<void>([&](host::WindowModel& m) { return m.set_focus(label_); });
}
Status WindowRef::unminimize() const {
  return act<void>([&](host::WindowModel& m) { return m.unminimize(label_); });
}
Status WindowRef::set_always_on_top(bool on) const {
  return act<void>([&](host::WindowModel& m) { return m.set_always_on_top(label_, on); });
}
Status WindowRef::set_skip_taskbar(bool skip) const {
  return act<void>([&](host::WindowModel& m) { return m.set_skip_taskbar(label_, skip); });
}
Status WindowRef::set_shadow(bool on) const {
  return act<void>([&](host::WindowModel& m) { return m.set_shadow(label_, on); });
}
Status WindowRef::set_size(host::Size size) const {
  return act<void>([&](host::WindowModel& m) { return m.set_size(label_, size); });
}
Status WindowRef::set_position(host::Position position) const {
  return act<void>([&](host::WindowModel& m) { return m.set_position(label_, position); });
}
Status WindowRef::center() const {
  return act<void>([&](host::WindowModel& m) { return m.center(label_); });
}
Status WindowRef::set_background(host::Rgba colour) const {
  return act<void>([&](host::WindowModel& m) { return m.set_background(label_, colour); });
}
Status WindowRef::call_page(std::string_view name, const OrderedJson& args) const {
  return act<void>([&](host::WindowModel& m) { return m.call_page(label_, name, args); });
}

Result<bool> WindowRef::is_visible() const {
  return act<bool>([&](host::WindowModel& m) { return m.is_visible(label_); });
}
Result<bool> WindowRef::is_focused() const {
  return act<bool>([&](host::WindowModel& m) { return m.is_focused(label_); });
}
Result<bool> WindowRef::is_minimized() const {
  return act<bool>([&](host::WindowModel& m) { return m.is_minimized(label_); });
}
Result<host::PhysicalSize> WindowRef::inner_size() const {
  return act<host::PhysicalSize>([&](host::WindowModel& m) { return m.inner_size(label_); });
}
Result<host::PhysicalPosition> WindowRef::outer_position() const {
  return act<host::PhysicalPosition>([&](host::WindowModel& m) { return m.outer_position(label_); });
}
Result<double> WindowRef::scale_factor() const {
  return act<double>([&](host::WindowModel& m) { return m.scale_factor(label_); });
}
Result<std::optional<host::Monitor>> WindowRef::current_monitor() const {
  return act<std::optional<host::Monitor>>([&](host::WindowModel& m) { return m.current_monitor(label_); });
}
Result<platform::WindowHandle> WindowRef::native_handle() const {
  return act<platform::WindowHandle>([&](host::WindowModel& m) { return m.native_handle(label_); });
}

}  // namespace twk::windows
