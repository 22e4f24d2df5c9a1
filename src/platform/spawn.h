// Starts a helper program (the opener, the notifier, the browser) with an
// argument vector, never through a shell, its standard streams on
// /dev/null. The caller does not wait: the process is reaped in the
// background whenever it ends.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace twk::platform {

// `argv[0]` is the program: looked up on PATH unless it holds a "/". The
// error text is "could not start {program}: {reason}".
// `on_exit`, when given, runs on the reaping thread once the process ended
// (only when it was started).
Status spawn_detached(const std::vector<std::string>& argv, std::function<void()> on_exit = nullptr);

}  // namespace twk::platform
