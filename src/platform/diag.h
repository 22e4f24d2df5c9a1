// Where the platform layer reports its own failures (a thread body that
// threw, a thread that could not start). Start-up points it at the
// diagnostic log; until then lines go to standard error.
#pragma once

#include <functional>
#include <string_view>

namespace twk::platform {

using DiagSink = void (*)(std::string_view line);

void set_diag_sink(DiagSink sink);
void diag(std::string_view line);

// Runs `body`, logging "[crash] {name} failed: {what}" for any exception that
// escapes it; a ClockShutdown ends the body quietly. Every thread and task
// body runs inside this.
void run_guarded(std::string_view name, const std::function<void()>& body);

}  // namespace twk::platform
