#include "platform/working_set.h"

#include <sys/mman.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace twk::platform {

namespace {

bool being_traced() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("TracerPid:", 0) == 0) return std::stoi(line.substr(10)) != 0;
  }
  return false;
}

}  // namespace

std::size_t release_program_code_pages() {
  if (being_traced()) return 0;
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return 0;
  std::ifstream maps("/proc/self/maps");
  std::size_t released = 0;
  std::string line;
  while (std::getline(maps, line)) {
    // "lo-hi perms offset dev inode path"
    std::istringstream in(line);
    std::string range, perms, offset, dev, inode, path;
    in >> range >> perms >> offset >> dev >> inode;
    std::getline(in >> std::ws, path);
    // Private, read and execute only: code that is never written, so the
    // file holds every byte of it.
    if (perms != "r-xp" || path != exe.string()) continue;
    const std::size_t dash = range.find('-');
    if (dash == std::string::npos) continue;
    const std::uintptr_t lo = std::stoull(range.substr(0, dash), nullptr, 16);
    const std::uintptr_t hi = std::stoull(range.substr(dash + 1), nullptr, 16);
    if (hi <= lo) continue;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the address comes from the kernel's map of this process
    if (::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_DONTNEED) == 0) released += hi - lo;
  }
  return released;
}

}  // namespace twk::platform
