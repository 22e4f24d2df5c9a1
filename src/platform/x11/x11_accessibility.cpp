#include "platform/x11/x11_accessibility.h"

namespace twk::platform::x11 {

Result<std::unique_ptr<X11Accessibility>> X11Accessibility::open() { return fail("accessibility is not built yet"); }

}  // namespace twk::platform::x11
