// The processes of the desktop, read from /proc: the image path is the
// target of /proc/PID/exe (a process of another user, or one that ended,
// cannot be opened).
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

 private:
  std::filesystem::path root_;
};

}  // namespace twk::platform::x11
