// Where the platform layer reports its own failures (a thread body that
// threw, a thread that could not start). Start-up points it at the
// diagnostic log; until then lines go to standard error. The boundary guard
// (platform/guard.h) writes its crash lines here.
#pragma once

#include <string_view>

namespace twk::platform {

using DiagSink = void (*)(std::string_view line);

void set_diag_sink(DiagSink sink);
void diag(std::string_view line);

}  // namespace twk::platform
