#include "platform/x11/x11_processes.h"

#include <charconv>
#include <fstream>
#include <sstream>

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

std::optional<std::uint32_t> ProcProcessTable::parent_of(std::uint32_t pid) const {
  std::ifstream in(root_ / std::to_string(pid) / "stat");
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  // "PID (COMM) STATE PPID ...": COMM may hold spaces and parentheses, so
  // the fields start after the last ')'.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos || close + 4 > line.size()) return std::nullopt;
  std::string_view rest(line);
  rest.remove_prefix(close + 2);
  const std::size_t space = rest.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(space + 1);
  std::uint32_t ppid = 0;
  auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), ppid);
  if (ec != std::errc()) return std::nullopt;
  return ppid;
}

bool ProcProcessTable::descends_from(std::uint32_t pid, std::uint32_t ancestor) const {
  constexpr int kMaxDepth = 32;  // a process tree deeper than this is not ours to walk
  for (int i = 0; i < kMaxDepth && pid > 1; ++i) {
    if (pid == ancestor) return true;
    auto parent = parent_of(pid);
    if (!parent) return false;
    pid = *parent;
  }
  return pid == ancestor;
}

}  // namespace twk::platform::x11
