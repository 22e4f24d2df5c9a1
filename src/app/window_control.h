// The test control channel's reach into the windows (test mode only): a
// window's state from the model and from the browser driver, front-end
// commands run as a page would, and the browser's process.
#pragma once

#include "app/test_control.h"
#include "core/commands/dispatcher.h"
#include "host/host.h"

namespace twk::app {

WindowControl make_window_control(host::Host& host, core::commands::Dispatcher& dispatcher);

}  // namespace twk::app
