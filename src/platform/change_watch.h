// Change notices from the desktop. A worker that polls something the desktop
// can announce (the foreground window, the clipboard) registers a listener
// and rests while nothing changes, instead of waking every period to find
// the same answer (see resting_poll.h).
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/clock.h"

namespace twk::platform {

// Called after each change, on the thread that made it, possibly with the
// desktop's own locks held: it must be quick and must not call the desktop.
using ChangeListener = std::function<void()>;

// A listener's registration; dropping it ends the calls.
class ChangeWatch {
 public:
  virtual ~ChangeWatch() = default;
  // The instant by which the watcher must look again even without a notice:
  // a change already under way that shows only to a caller that looks (the
  // simulated desktop's delayed effects). None: every change is announced.
  virtual std::optional<Instant> look_by() const { return std::nullopt; }
};

}  // namespace twk::platform
