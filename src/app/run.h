// The program from its first instruction to its end.
#pragma once

#include <string>
#include <vector>

namespace twk::app {

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitStartupFailure = 101;
inline constexpr int kExitUsage = 2;

int run(const std::vector<std::string>& args);

}  // namespace twk::app
