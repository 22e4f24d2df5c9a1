// Points the data folder and the log at a temporary folder for one test, on
// a fake clock, and puts everything back afterwards.
#pragma once

#include <string>
#include <vector>

#include "core/log.h"
#include "core/paths.h"
#include "platform/diag.h"
#include "platform/sim/fake_clock.h"
#include "support/temp_dir.h"

namespace twk::testing {

class DataDirScope {
 public:
  explicit DataDirScope(const platform::Clock* log_clock = nullptr) {
    core::reset_log_for_tests();
    core::set_roaming_root(dir_.path() / "roaming");
    core::set_log_clock(log_clock);
    platform::set_diag_sink(&core::write_log_line);
  }
  ~DataDirScope() {
    core::reset_log_for_tests();
    core::set_log_clock(nullptr);
    platform::set_diag_sink(nullptr);
  }

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path data_dir() const { return dir_.path() / "roaming" / "tarnwick-ai"; }
  std::filesystem::path log_file() const { return data_dir() / "logs" / "tarnwick.log"; }
  std::string log() const { return read_all(log_file()); }
  // The log's lines without their time stamps ("YYYY-MM-DD HH:MM:SSZ ").
  std::vector<std::string> messages() const {
    constexpr std::size_t kStampLength = 21;
    std::vector<std::string> out;
    const std::string text = log();
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t nl = text.find('\n', start);
      const std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      out.push_back(line.size() > kStampLength ? line.substr(kStampLength) : line);
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    return out;
  }

 private:
  TempDir dir_;
};

}  // namespace twk::testing
