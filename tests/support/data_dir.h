// Points the data folder and the log at a temporary folder for one test, on
// a fake clock, and puts everything back afterwards.
#pragma once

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

 private:
  TempDir dir_;
};

}  // namespace twk::testing
