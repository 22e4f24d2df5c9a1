// What the windows subsystem works with: the host's window model, the
// desktop services of the platform, the shared state, the pages' event sink
// and the notifier; plus WindowRef, the handle of one built window.
//
// Window operations run on the event loop (inline when called there, else
// posted and awaited), so code that queries a window from a delay thread
// waits for the loop's answer and must never run on a thread the loop waits
// for.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "core/events.h"
#include "core/state/app_state.h"
#include "host/window_model.h"
#include "platform/composition.h"
#include "platform/event_loop.h"
#include "platform/notifier.h"
#include "platform/registry.h"
#include "platform/screen.h"
#include "platform/threads.h"
#include "platform/windows.h"

namespace twk::windows {

// Sends one usage event with its properties to the own service (dropped
// there while nobody is signed in).
using UsageSender = std::function<void(std::string_view event, Json properties)>;

struct WindowEnv {
  host::WindowModel& model;
  platform::EventLoop& loop;
  platform::ThreadSpawner& threads;
  platform::WindowSystem& system;            // extended styles, foreground, rectangles
  platform::Screen& screen;                  // cursor
  platform::Registry& registry;              // build number, text scale
  platform::WindowComposition& composition;  // backdrop, corners
  platform::Notifier& notifier;
  core::SharedState& state;
  core::EventSink& events;
  UsageSender usage;                    // unset: usage events are dropped
  std::function<void()> fetch_credits;  // refreshes the credit balance in the background; may be unset
  // Starts the typing pop-up's time-out for one show (the longer one in hint
  // mode); set by the action layer, which reports a stale pop-up. Unset: none.
  std::function<void(bool hint)> arm_typing_timeout{};

  platform::Clock& clock() const { return threads.clock(); }
  void send_usage(std::string_view event, Json properties) const {
    if (usage) usage(event, std::move(properties));
  }
};

// One built window: its label and the native handle it was built with.
// Every operation first checks that the label still names that very window,
// so a delay thread that outlives its window never reaches a window built
// later under the same label; such an operation fails like one on a
// closed window.
class WindowRef {
 public:
  WindowRef(WindowEnv& env, std::string label, platform::WindowHandle handle)
      : env_(&env), label_(std::move(label)), handle_(handle) {}

  // The window that has the label now; nullopt when there is none.
  static std::optional<WindowRef> find(WindowEnv& env, std::string_view label);

  const std::string& label() const { return label_; }
  platform::WindowHandle handle() const { return handle_; }

  Status show() const;
  Status hide() const;
  Status close() const;
  Status set_focus() const;
  Status unminimize() const;
  Status set_always_on_top(bool on) const;
  Status set_skip_taskbar(bool skip) const;
  Status set_shadow(bool on) const;
  Status set_size(host::Size size) const;
  Status set_position(host::Position position) const;
  Status center() const;
  Status set_background(host::Rgba colour) const;
  Status call_page(std::string_view name, const OrderedJson& args) const;

  Result<bool> is_visible() const;
  Result<bool> is_focused() const;
  Result<bool> is_minimized() const;
  Result<host::PhysicalSize> inner_size() const;
  Result<host::PhysicalPosition> outer_position() const;
  Result<double> scale_factor() const;
  Result<std::optional<host::Monitor>> current_monitor() const;
  // The host's native-handle query (it may fail like any query).
  Result<platform::WindowHandle> native_handle() const;

 private:
  template <class T, class F>
  Result<T> act(F&& f) const;

  WindowEnv* env_;
  std::string label_;
  platform::WindowHandle handle_;
};

}  // namespace twk::windows
