// The messages of a log file, without their time stamps.
#pragma once

#include <string>
#include <vector>

namespace twk::core {

inline std::vector<std::string> log_messages(const std::string& text) {
  constexpr std::size_t kStamp = 21;  // "YYYY-MM-DD HH:MM:SSZ "
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    const std::string line = text.substr(start, nl - start);
    out.push_back(line.size() >= kStamp ? line.substr(kStamp) : line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

}  // namespace twk::core
