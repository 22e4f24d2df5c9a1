#include <unistd.h>

#include <system_error>

#include "platform/process.h"

namespace twk::platform {

std::uint32_t LinuxProcessInfo::pid() const { return static_cast<std::uint32_t>(::getpid()); }

std::optional<std::filesystem::path> LinuxProcessInfo::exe_path() const {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

}  // namespace twk::platform
