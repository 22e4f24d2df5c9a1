#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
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

std::string exec_program(const std::filesystem::path& program, const std::vector<std::string>& args) {
  // Descriptors opened without close-on-exec (sockets, pipes of helpers)
  // must not live on in the new program.
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    std::error_code ec;
    std::vector<int> open;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
      int fd = -1;
      const std::string name = entry.path().filename().string();
      std::from_chars(name.data(), name.data() + name.size(), fd);
      if (fd > 2) open.push_back(fd);
    }
    for (int fd : open) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  std::vector<char*> argv;
  std::string name = program.string();
  argv.push_back(name.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(name.c_str(), argv.data());
  return std::generic_category().message(errno);
}

}  // namespace twk::platform
