// Other processes of the desktop, looked up by process id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace twk::platform {

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // The full image path of the process, when the process can be opened for a
  // limited query and the path fits in `buffer_units` - 1 units.
  virtual std::optional<std::u16string> image_path(std::uint32_t pid, std::size_t buffer_units) = 0;
};

}  // namespace twk::platform
