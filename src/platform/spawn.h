// Starts a helper program (the opener, the notifier, the browser) with an
// argument vector, never through a shell, its standard streams on
// /dev/null. spawn_detached does not wait: the process is reaped in the
// background whenever it ends; spawn_and_wait waits for its end.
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

// Starts the program the same way and blocks the calling thread until it
// ends; answers its exit code (-1 when it was ended by a signal).
Result<int> spawn_and_wait(const std::vector<std::string>& argv);

// The same, telling `started` the process's id once it runs and `ending`
// once it ended but before it is reaped: between the two the id names that
// process and no other, so a signal sent to it then cannot reach a stranger.
Result<int> spawn_and_wait(const std::vector<std::string>& argv, const std::function<void(int pid)>& started,
                           const std::function<void()>& ending);

}  // namespace twk::platform
