// Delivery's view of our windows (capture::DeliveryUi) over the window
// subsystem: label look-ups, show, hide, close, focus, placement and the
// result window.
#pragma once

#include <memory>

#include "capture/delivery_env.h"
#include "windows/window_env.h"

namespace twk::app {

// `env` must outlive the answer.
std::unique_ptr<capture::DeliveryUi> make_delivery_ui(windows::WindowEnv& env);

}  // namespace twk::app
