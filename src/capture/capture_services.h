// What the capture and delivery code needs from the rest of the system: the
// desktop services, the clock, the thread spawner, the shared state, the
// window layer's label look-up and the input lock. Made once by the
// composition root and passed by reference; every member outlives the
// threads the capture code starts.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "core/state/app_state.h"
#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/threads.h"
#include "platform/window_handle.h"

namespace twk::capture {

class InputLock;

using platform::WindowHandle;

struct CaptureServices {
  platform::Desktop desktop;
  platform::Clock& clock;
  platform::ThreadSpawner& threads;
  core::SharedState& state;
  // The native handle of the open window with this label; nullopt when no
  // such window exists now.
  std::function<std::optional<WindowHandle>(std::string_view label)> window_by_label;
  InputLock& input_lock;
};

}  // namespace twk::capture
