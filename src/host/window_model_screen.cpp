// What comes back into the window model: event handlers, page loads, the
// screen's reports of the real windows (focus, moves and resizes, closes),
// and the faults and scripted sizes tests inject.
#include "host/window_model.h"
#include "host/window_model_impl.h"

namespace twk::host {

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
