// Facts about this process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace twk::platform {

class ProcessInfo {
 public:
  virtual ~ProcessInfo() = default;
  virtual std::uint32_t pid() const = 0;
  // Full path of the running executable, when it can be found.
  virtual std::optional<std::filesystem::path> exe_path() const = 0;
};

class LinuxProcessInfo final : public ProcessInfo {
 public:
  std::uint32_t pid() const override;
  std::optional<std::filesystem::path> exe_path() const override;
};

}  // namespace twk::platform
