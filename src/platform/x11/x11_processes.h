// The processes of the desktop, read from /proc: the image path is the
// target of /proc/PID/exe (a process of another user, or one that ended,
// cannot be opened), and a process's parent, to tell the browser we drive
// (our descendant) from other programs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/processes.h"

namespace twk::platform::x11 {

class ProcProcessTable final : public ProcessTable {
 public:
  // `proc_root`: /proc, or a made-up tree in tests.
  explicit ProcProcessTable(std::filesystem::path proc_root = "/proc") : root_(std::move(proc_root)) {}
  std::optional<std::u16string> image_path(std::uint32_t pid, std::size_t buffer_units) override;

  // The parent of `pid`; nullopt when the process is gone or unreadable.
  std::optional<std::uint32_t> parent_of(std::uint32_t pid) const;
  // Whether `pid` is `ancestor` or runs below it (a bounded walk up).
  bool descends_from(std::uint32_t pid, std::uint32_t ancestor) const;

 private:
  std::filesystem::path root_;
};

}  // namespace twk::platform::x11
