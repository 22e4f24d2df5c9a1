#include "platform/x11/x11_clipboard.h"

namespace twk::platform::x11 {

Result<std::unique_ptr<Clipboard>> open_x11_clipboard(const std::string& /*display_name*/) {
  return fail("the X11 clipboard is not built yet");
}

}  // namespace twk::platform::x11
