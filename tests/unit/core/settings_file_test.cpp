#include "core/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "support/data_dir.h"

namespace twk::core {
namespace {

using testing::DataDirScope;
using testing::read_all;
using testing::write_all;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(AtomicWrite, ReplacesTheFileAndSetsOwnerOnlyMode) {
  testing::TempDir dir;
  const auto path = dir / "byok.json";
  write_all(path, "old");
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(write_file_atomic(path, "new", /*owner_only=*/true).ok());
  EXPECT_EQ(read_all(path), "new");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_FALSE(fs::exists(dir / "byok.json.tmp"));
}

TEST(AtomicWrite, AWriteThatFailsHalfWayLeavesTheOldFile) {
  testing::TempDir dir;
  const auto path = dir / "user-workflows.json";
  write_all(path, "{\"kept\":true}");
  set_write_fault_for_tests(5);
  auto st = write_file_atomic(path, "{\"replacement\":\"much longer content\"}");
  ASSERT_FALSE(st.ok());
  EXPECT_FALSE(st.error().empty());
  EXPECT_EQ(read_all(path), "{\"kept\":true}");
  EXPECT_FALSE(fs::exists(dir / "user-workflows.json.tmp"));
  EXPECT_TRUE(write_file_atomic(path, "{}").ok());  // the fault was one-shot
}

TEST(AtomicWrite, DoesNotFollowAPlantedTemporarySymlink) {
  testing::TempDir dir;
  write_all(dir / "victim", "precious");
  fs::create_symlink(dir / "victim", dir / "auto_triggers.json.tmp");
  EXPECT_FALSE(write_file_atomic(dir / "auto_triggers.json", "[]").ok());
  EXPECT_EQ(read_all(dir / "victim"), "precious");
}

TEST(SettingsFile, ReaderFallbacks) {
  DataDirScope scope;
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    bool parses;
    bool kept_aside;
  } cases[] = {
      {"missing", std::nullopt, false, false},
      {"empty", "", false, true},
      {"truncated", "{\"provider\":\"open", false, true},
      {"not json", "provider=openai", false, true},
      {"valid", "{\"provider\":\"openai\"}", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = scope.root() / "settings.json";
    fs::remove(path);
    fs::remove(scope.root() / "settings.json.bad");
    if (c.content) write_all(path, *c.content);
    SettingsFile file(path);
    auto j = file.read_json();
    EXPECT_EQ(j.has_value(), c.parses);
    EXPECT_EQ(fs::exists(scope.root() / "settings.json.bad"), c.kept_aside);
    if (c.kept_aside) {
      EXPECT_EQ(read_all(scope.root() / "settings.json.bad"), *c.content);
      EXPECT_NE(scope.log().find("[config] settings.json could not be read; kept as settings.json.bad"),
                std::string::npos);
    }
  }
}

TEST(SettingsFile, AnOlderBadFileIsReplaced) {
  DataDirScope scope;
  const auto path = scope.root() / "auto_triggers.json";
  write_all(scope.root() / "auto_triggers.json.bad", "older");
  write_all(path, "[garbage");
  EXPECT_FALSE(SettingsFile(path).read_json().has_value());
  EXPECT_EQ(read_all(scope.root() / "auto_triggers.json.bad"), "[garbage");
  ASSERT_TRUE(SettingsFile(path).write_text("[]").ok());
  EXPECT_EQ(read_all(path), "[]");
}

TEST(SettingsFile, ConcurrentLoadAndSaveLeaveOneCompleteFile) {
  testing::TempDir dir;
  const auto path = dir / "counter.json";
  write_all(path, "{\"n\":0}");
  constexpr int kThreads = 6, kRounds = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        SettingsFile file(path);  // separate objects share the lock of the path
        auto lock = file.lock();
        auto j = file.read_json();
        ASSERT_TRUE(j.has_value());
        (*j)["n"] = (*j)["n"].get<int>() + 1;
        ASSERT_TRUE(file.write_text(dump_compact(*j)).ok());
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(read_all(path), "{\"n\":" + std::to_string(kThreads * kRounds) + "}");
}

}  // namespace
}  // namespace twk::core
