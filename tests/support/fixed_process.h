// This process as the code under test sees it: a fixed id and executable
// path (none: the path could not be read).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

#include "platform/process.h"

namespace twk::testing {

class FixedProcess final : public platform::ProcessInfo {
 public:
  explicit FixedProcess(std::uint32_t pid = 4242,
                        std::optional<std::filesystem::path> exe = std::filesystem::path("/opt/tarnwick/tarnwick"))
      : pid_(pid), exe_(std::move(exe)) {}

  std::uint32_t pid() const override { return pid_; }
  std::optional<std::filesystem::path> exe_path() const override { return exe_; }

 private:
  std::uint32_t pid_;
  std::optional<std::filesystem::path> exe_;
};

}  // namespace twk::testing
