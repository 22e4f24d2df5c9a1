#include "platform/x11/x11_processes.h"

#include "base/utf8.h"

namespace twk::platform::x11 {

std::optional<std::u16string> ProcProcessTable::image_path(std::uint32_t pid, std::size_t buffer_units) {
  if (pid == 0) return std::nullopt;
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::read_symlink(root_ / std::to_string(pid) / "exe", ec);
  if (ec || target.empty()) return std::nullopt;
  std::string text = target.string();
  // An image replaced while it runs is named "PATH (deleted)": still its path.
  constexpr std::string_view kDeleted = " (deleted)";
  if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
  // File names are bytes; one that is no UTF-8 is shown with replacement characters.
  const std::u16string units = utf8::to_utf16(utf8::sanitize(text));
  if (buffer_units == 0 || units.size() + 1 > buffer_units) return std::nullopt;
  return units;
}

}  // namespace twk::platform::x11
