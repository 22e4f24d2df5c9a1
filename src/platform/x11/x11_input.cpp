#include "platform/x11/x11_input.h"

namespace twk::platform::x11 {

Result<std::unique_ptr<X11Input>> X11Input::open(const std::string& /*display_name*/) {
  return fail("X11 keys are not built yet");
}

}  // namespace twk::platform::x11
