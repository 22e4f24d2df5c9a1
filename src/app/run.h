// The program from its first instruction to its end.
#pragma once

#include <string>
#include <vector>

#include "core/startup.h"

namespace twk::app {

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitStartupFailure = core::kExitStartupFailure;
inline constexpr int kExitUsage = 2;

int run(const std::vector<std::string>& args);

}  // namespace twk::app
