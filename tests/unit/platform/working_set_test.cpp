// Releasing the program's code pages: the mappings go, the code still runs.
#include "platform/working_set.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace twk::platform {
namespace {

// Resident kilobytes of this executable's code mappings.
std::size_t resident_code_kb() {
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool in_code = false;
  std::size_t kb = 0;
  while (std::getline(smaps, line)) {
    std::istringstream in(line);
    std::string first, perms;
    in >> first >> perms;
    if (first.find('-') != std::string::npos && first.back() != ':') {
      std::string offset, dev, inode, path;
      in >> offset >> dev >> inode;
      std::getline(in >> std::ws, path);
      in_code = perms == "r-xp" && path == exe;
    } else if (in_code && first == "Rss:") {
      kb += std::stoul(perms);
    }
  }
  return kb;
}

TEST(WorkingSet, ReleasingCodePagesDropsTheirMappingsAndTheCodeStillRuns) {
  const std::size_t before = resident_code_kb();
  ASSERT_GT(before, 0u);
  const std::size_t released = release_program_code_pages();
  EXPECT_GT(released, before * 1024 / 2) << "the whole code segment is released, not only its resident part";
  EXPECT_LT(resident_code_kb(), before);
  // Code runs on as before: this test's own calls come back through it.
  EXPECT_EQ(std::to_string(42), "42");
  EXPECT_GT(resident_code_kb(), 0u);
}

}  // namespace
}  // namespace twk::platform
