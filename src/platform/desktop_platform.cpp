#include "platform/desktop_platform.h"

#include "platform/sim/sim_desktop.h"

namespace twk::platform {

std::unique_ptr<DesktopPlatform> make_desktop_platform(Clock& clock) {
  return std::make_unique<sim::SimDesktop>(clock);
}

}  // namespace twk::platform
