// Facts about this process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

// Replaces this process by `program` run with `args` (after the program
// name), keeping the process id, standard streams and signal mask; every
// other descriptor closes. Returns only on failure, with the reason.
std::string exec_program(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace twk::platform
