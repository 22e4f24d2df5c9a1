// The desktop's own windows of the browser's app windows: matching each to
// its label, setting what the DevTools protocol cannot (hidden, always on
// top, skip-taskbar, decorations, the focus), and the screen reports that
// come back from them (focus, moves, resizes, maps and unmaps, closes).
#include <chrono>
#include <string>
#include <utility>

#include "core/log.h"
#include "host/browser_driver.h"
#include "host/browser_driver_parts.h"
#include "host/held_keys.h"

namespace twk::host {
namespace {

using Clock = std::chrono::steady_clock;

// No window is active (1 would be another program's window).
constexpr NativeId kNoActiveWindow = 0;

// A screen report's place for bounds we gave: equal but for the rounding of
// a scaled window's bounds to the browser's units.
bool same_place(PhysicalPosition a, PhysicalPosition b) {
  const auto near = [](std::int32_t u, std::int32_t v) { return (u > v ? u - v : v - u) <= 2; };
  return near(a.x, b.x) && near(a.y, b.y);
}

}  // namespace

void BrowserDriver::note_no_native(const std::string& why) {
  {
    std::lock_guard g(m_);
    if (native_noted_) return;
    native_noted_ = true;
  }
  core::write_log_line("[window] " + why +
                       ": hiding a window closes its page, and always-on-top, skip-taskbar, decorations and the "
                       "focus are not set");
}

void BrowserDriver::apply_native(Win& w) {
  // Called with m_ held; the native calls only queue work.
  const NativeFlags flags{w.want.always_on_top, w.want.skip_taskbar, w.want.decorations};
  w.flags = flags;
  native_->set_flags(w.native, flags);
  if (!w.want.visible) {
    native_->hide(w.native);
  } else if (w.want.focus_on_show || std::exchange(w.focus_pending, false)) {
    native_->activate(w.native);
  } else {
    // Made before its show reached the display (it may have started
    // iconic): on the screen, without the focus.
    native_->show(w.native, false);
  }
}

void BrowserDriver::set_native_binder(NativeBinder binder) {
  std::lock_guard g(m_);
  binder_ = std::move(binder);
}

void BrowserDriver::set_held_keys(HeldKeys held) {
  std::lock_guard g(m_);
  held_keys_ = std::move(held);
}

bool BrowserDriver::type_held_keys(const std::string& session, const std::vector<platform::HeldKey>& keys,
                                   const DevToolsPipe::ReplyFn& last) {
  DevToolsPipe* pipe = nullptr;
  {
    std::lock_guard g(m_);
    if (quitting_ || !browser_ || !browser_->pipe || browser_->ended) return false;
    pipe = browser_->pipe.get();
  }
  std::vector<Json> events;
  for (const platform::HeldKey& key : keys) {
    for (Json& e : held_key_events(key)) events.push_back(std::move(e));
  }
  for (std::size_t i = 0; i < events.size(); ++i) {
    pipe->send("Input.dispatchKeyEvent", std::move(events[i]), i + 1 == events.size() ? last : nullptr, session);
  }
  return !events.empty();
}

void BrowserDriver::give_held_keys(const std::string& session) {
  HeldKeys held;
  {
    std::lock_guard g(m_);
    if (quitting_ || !held_keys_.take || !held_keys_.end) return;
    held = held_keys_;
  }
  if (auto first = held.take()) pass_held_keys(session, held, *first, 0);
}

void BrowserDriver::pass_held_keys(const std::string& session, const HeldKeys& held,
                                   const std::vector<platform::HeldKey>& keys, std::size_t given) {
  given += keys.size();
  std::weak_ptr<int> alive = alive_;
  auto next = [this, alive, session, held, given](const Result<Json>&) {
    loop_.post([this, alive, session, held, given] {
      if (!alive.lock()) return;
      if (auto more = held.take(); more && !more->empty()) {
        pass_held_keys(session, held, *more, given);
        return;
      }
      // None came since the last look: the keyboard is let go, and the few
      // the desktop reads as it does follow, whenever it has read them.
      held.end([this, alive, session, given](std::optional<std::vector<platform::HeldKey>> last) {
        loop_.post([this, alive, session, given, last = std::move(last)] {
          if (!alive.lock()) return;
          if (last) type_held_keys(session, *last, nullptr);
          if (const std::size_t all = given + (last ? last->size() : 0); all > 0) {
            core::write_log_line("[keys] " + std::to_string(all) + " key(s) typed for a pop-up given to its page");
          }
        });
      });
    });
  };
  if (!type_held_keys(session, keys, next)) next(Json::object());
}

void BrowserDriver::native_found(const std::string& instance, NativeId id) {
  NativeBinder binder;
  platform::WindowHandle handle = platform::kNoWindow;
  bool spare = false;
  {
    std::lock_guard g(m_);
    for (auto& s : spares_) {
      if (s->name.empty() || s->native != 0 || instance_of(s->name) != instance) continue;
      s->native = id;
      spare = true;
    }
    for (auto& [label, w] : windows_) {
      if (spare || !w->page_open || instance_of(label) != instance) continue;
      w->native = id;
      apply_native(*w);
      binder = binder_;
      handle = w->want.handle;
      break;
    }
  }
  if (spare) {
    // Off the screen and out of the task list until a window takes it.
    native_->set_flags(id, NativeFlags{false, true, false});
    native_->hide(id);
    give_ready_window();
    return;
  }
  // Outside our lock: the desktop answers the window's handle from now on.
  if (binder && handle != platform::kNoWindow) binder(handle, id);
}

void BrowserDriver::native_active(NativeId id) {
  std::string active;
  std::vector<std::string> ours;
  bool unasked = false;
  bool give_back = false;
  std::string unasked_label;
  std::string focus_label;
  {
    std::lock_guard g(m_);
    active_native_ = id;
    if (id != kNoActiveWindow) {
      for (auto& [label, w] : windows_) {
        if (w->native != id) ++w->focus_round;
      }
    }
    for (auto& [label, w] : windows_) {
      if (w->native == 0) continue;
      if (w->native == id) {
        if (std::exchange(w->page_focus_pending, false)) focus_label = label;
        if (!w->focus_given) {
          // The browser activated a window nobody asked to focus (a pop-up
          // built hidden or shown without the focus: the typing pop-up, a
          // notification, the quick actions while they capture). The person
          // goes on typing where they were, so the focus goes back there.
          unasked = true;
          give_back = !(w->want.visible && w->want.focus_on_show);
          unasked_label = label;
          break;
        }
        active = label;
      }
      ours.push_back(label);
    }
  }
  if (!focus_label.empty()) focus_page(focus_label, id, kPageFocusTries);
  if (unasked) {
    if (give_back && native_ && native_->available()) {
      // Keys typed meanwhile went to it: the one trace of that in the log.
      core::write_log_line("[window] " + unasked_label + " took the focus unasked: given back");
      native_->return_focus();
    }
    return;
  }

  if (!active.empty()) {
    post([active](WindowModel& m) { (void)m.screen_focus(active, true); });
    return;
  }
  // No active window at all is what withdrawing the focused window leaves
  // for a moment: only another program's window takes the focus away.
  if (id == kNoActiveWindow) return;
  post([ours](WindowModel& m) {
    for (const std::string& label : ours) (void)m.screen_focus(label, false);
  });
}

void BrowserDriver::focus_page(const std::string& label, NativeId id, int tries, bool activate,
                               std::optional<std::uint64_t> round) {
  std::string target;
  std::string session;
  DevToolsPipe* pipe = nullptr;
  {
    std::lock_guard g(m_);
    auto it = windows_.find(label);
    // A window put away is never brought forward again by its page (the
    // quick actions hide as their answer is pasted into the window behind),
    // nor one another window was active over since this began (it may be
    // active again only by an ask of ours that was on its way).
    if (quitting_ || it == windows_.end() || it->second->native != id || active_native_ != id ||
        !it->second->want.visible || it->second->target.empty() || !browser_ || !browser_->pipe || browser_->ended ||
        (round && *round != it->second->focus_round)) {
      return;
    }
    if (!round) round = it->second->focus_round;
    target = it->second->target;
    pipe = browser_->pipe.get();
    if (auto s = sessions_.find(target); s != sessions_.end()) session = s->second;
    if (tries == kPageFocusTries) it->second->page_state.clear();
    // Out of tries without the page's focus (a page focused but not yet
    // ready, "focused", is the page's own doing and not logged).
    if (tries <= 1) it->second->opening.reset();
    if (tries <= 1 && it->second->page_state != "focused") {
      core::write_log_line("[window] " + label +
                           ": its page did not get the focus in time (last: " + it->second->page_state + ")");
    }
  }
  // What the browser does when a page asks to be in front: the window is
  // active already, so its page takes the focus within it.
  if (activate) {
    Json p = Json::object();
    p["targetId"] = target;
    pipe->send("Target.activateTarget", std::move(p));
  }
  if (tries <= 1) return;
  std::weak_ptr<int> alive = alive_;
  auto again = [this, alive, label, id, tries, round](bool activate_next) {
    loop_.post_after(options_.page_focus_every, [this, alive, label, id, tries, round, activate_next] {
      if (auto still = alive.lock()) focus_page(label, id, tries - 1, activate_next, round);
    });
  };
  if (session.empty()) {
    note_page_state(label, "no page");
    again(true);
    return;
  }
  // Focused, with its field focused where it has one: keys held for the
  // pop-up go in now.
  Json ask = Json::object();
  ask["expression"] = kPageFocusState;
  ask["returnByValue"] = true;
  pipe->send(
      "Runtime.evaluate", std::move(ask),
      [this, alive, again, label, session](const Result<Json>& r) {
        const std::string state = r && r->contains("result") ? get_string((*r)["result"], "value").value_or("") : "";
        if (state != "keys") {
          if (alive.lock()) note_page_state(label, state.empty() ? "no answer" : state);
          again(state != "focused");
          return;
        }
        loop_.post([this, alive, label, session] {
          if (!alive.lock()) return;
          {
            std::lock_guard g(m_);
            if (auto it = windows_.find(label); it != windows_.end()) it->second->opening.reset();
          }
          give_held_keys(session);
        });
      },
      session);
}

void BrowserDriver::note_page_state(const std::string& label, const std::string& state) {
  std::lock_guard g(m_);
  if (auto it = windows_.find(label); it != windows_.end()) it->second->page_state = state;
}

bool BrowserDriver::on_screen_at(NativeId id, PhysicalPosition at, PhysicalSize size) const {
  const auto it = seen_.find(id);
  if (id == 0 || it == seen_.end() || !it->second.mapped || !it->second.geometry) return false;
  const auto& [shown_at, shown] = *it->second.geometry;
  return same_place(shown_at, at) && reported_size(shown, size) == size;
}

void BrowserDriver::native_geometry(NativeId id, std::int32_t x, std::int32_t y, std::uint32_t width,
                                    std::uint32_t height) {
  std::string label;
  PhysicalSize reported;
  {
    std::lock_guard g(m_);
    seen_[id].geometry.emplace(PhysicalPosition{x, y}, PhysicalSize{width, height});
    for (auto& [l, w] : windows_) {
      if (w->native != id) continue;
      // Until the browser has our bounds, the window is where it opened.
      if (!w->placed) return;
      const PhysicalPosition at{x, y};
      const PhysicalSize size = reported_size(PhysicalSize{width, height}, w->size);
      // (Also a window the window manager is taking as it maps: inside its
      // new frame before the frame is at its place, it is at the screen's
      // corner for a moment.)
      if (w->settling) {
        if (size != w->size || !same_place(at, w->position)) {
          w->held_report.emplace(at, size);
          return;
        }
        w->held_report.reset();
        // Shown from off the screen, it is at our place before its map (the
        // host put it there), and the browser may still move it back to a
        // place it knew as it maps: only the browser's own bounds settle it.
        if (!w->place_settles) {
          w->settling = false;
          w->placements_again = 0;
        }
      }
      w->position = at;
      w->size = size;
      reported = size;
      label = l;
      break;
    }
  }
  if (label.empty()) return;
  report_geometry(label, PhysicalPosition{x, y}, reported);
}

void BrowserDriver::settled(const std::string& label, std::int64_t window_id, std::uint64_t placement) {
  DevToolsPipe* pipe = nullptr;
  std::uint64_t given = 0;
  {
    std::lock_guard g(m_);
    auto it = windows_.find(label);
    if (it == windows_.end() || it->second->window_id != window_id || !it->second->settling ||
        it->second->placements != placement || !browser_ || !browser_->pipe || browser_->ended) {
      return;
    }
    it->second->settling = false;
    given = it->second->bounds_given;
    pipe = browser_->pipe.get();
  }
  // The browser answers bounds it then drops (given while the window was on
  // its way to the screen, they lose to the size it maps at): what it has
  // now says whether the window is where we put it.
  Json p = Json::object();
  p["windowId"] = window_id;
  std::weak_ptr<int> alive = alive_;
  // An answer that comes after newer bounds went is about older ones: the
  // newer bounds' own settling asks again.
  pipe->send("Browser.getWindowBounds", std::move(p), [this, alive, label, window_id, given](const Result<Json>& r) {
    if (!alive.lock()) return;
    std::optional<std::pair<PhysicalPosition, PhysicalSize>> held;
    bool again = false;
    {
      std::lock_guard g(m_);
      auto it = windows_.find(label);
      if (it == windows_.end() || it->second->window_id != window_id || it->second->settling ||
          it->second->bounds_given != given) {
        return;
      }
      Win& w = *it->second;
      held = std::exchange(w.held_report, std::nullopt);
      const Json* b = r && r->contains("bounds") ? &(*r)["bounds"] : nullptr;
      const double s = w.want.scale_factor;
      const auto near = [](const Json& v, double want) {
        return v.is_number() && std::abs(v.get<double>() - want) <= 1;
      };
      // Unknown (no answer), or not a size of ours to compare: the screen's
      // last report counts, as it does for a maximised or minimised window.
      const bool known = b != nullptr && !w.want.maximized && !w.want.minimized;
      // A window shown from off the screen: its place counts as its size
      // does (the browser may move it back to the place it knew before the
      // host moved it).
      const bool place_too = w.place_settles;
      const bool ours = known && near(b->value("width", Json()), std::round(dip(w.want.inner_size.width, s))) &&
                        near(b->value("height", Json()), std::round(dip(w.want.inner_size.height, s))) &&
                        (!place_too || (near(b->value("left", Json()), std::round(dip(w.want.outer_position.x, s))) &&
                                        near(b->value("top", Json()), std::round(dip(w.want.outer_position.y, s)))));
      if (known && !ours && w.placements_again < kPlacementTries) {
        ++w.placements_again;
        again = true;
        held.reset();
      } else {
        w.placements_again = 0;
        w.place_settles = false;
        // The browser has our bounds: a report of another size (or place,
        // for a window shown from off the screen) was an older one.
        if (ours && held && (held->second != w.size || (place_too && !same_place(held->first, w.position)))) {
          held.reset();
        }
        if (held) {
          w.position = held->first;
          w.size = held->second;
        }
      }
    }
    if (again) {
      core::write_log_line("[window] " + label + " placed again: the browser kept other bounds");
      loop_.post([this, alive, label] {
        if (alive.lock()) place(label);
      });
      return;
    }
    if (held) report_geometry(label, held->first, held->second);
  });
}

void BrowserDriver::report_geometry(const std::string& label, PhysicalPosition at, PhysicalSize size) {
  post([label, at, size](WindowModel& m) { (void)m.screen_geometry(label, at, size, 0); });
}

void BrowserDriver::native_mapped(NativeId id, bool mapped) {
  if (!mapped) {
    std::lock_guard g(m_);
    seen_[id].mapped = false;
    return;
  }
  std::string label;
  std::string first_map;
  double ms = 0;
  {
    std::lock_guard g(m_);
    seen_[id].mapped = true;
    for (auto& [l, w] : windows_) {
      if (w->native == id && !w->mapped_once) {
        w->mapped_once = true;
        if (w->window_id) first_map = l;
      }
      if (w->native != id || !w->show_started) continue;
      ms = std::chrono::duration<double, std::milli>(Clock::now() - *w->show_started).count();
      w->show_started.reset();
      show_latency_ms_ = ms;
      label = l;
      break;
    }
  }
  // The browser gives a window it opens again for the same page the size
  // it remembers from the last one (and the window manager may place it
  // its own way), and bounds it took while the window was on its way to
  // the screen may be undone by the map (it answers them, then keeps the
  // size it mapped at): our bounds go once more once it is on the screen,
  // the first time and after each show.
  if (!first_map.empty()) {
    place(first_map);
  } else if (!label.empty()) {
    place(label);
  }
  if (!label.empty()) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", ms);
    core::write_log_line("[window] " + label + " on screen " + buf + " ms after show");
  }
}

void BrowserDriver::native_gone(NativeId id) {
  NativeBinder binder;
  std::vector<platform::WindowHandle> unbound;
  {
    std::lock_guard g(m_);
    seen_.erase(id);
    std::erase_if(spares_, [&](const auto& s) { return s->native == id; });
    for (auto& [_, w] : windows_) {
      if (w->native != id) continue;
      w->native = 0;
      unbound.push_back(w->want.handle);
    }
    binder = binder_;
  }
  if (!binder) return;
  for (platform::WindowHandle h : unbound) binder(h, 0);
}

void BrowserDriver::native_lost() {
  {
    std::lock_guard g(m_);
    seen_.clear();
    for (auto& [_, w] : windows_) w->native = 0;
  }
  // Without its display no window of ours can be shown again: the program
  // ends, as it does when the desktop's own connection finds the loss.
  if (options_.on_display_lost) {
    options_.on_display_lost();
    return;
  }
  note_no_native("the X11 display went away");
}

std::optional<NativeId> BrowserDriver::native_window(const std::string& label) const {
  std::lock_guard g(m_);
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second->native == 0) return std::nullopt;
  return it->second->native;
}

}  // namespace twk::host
