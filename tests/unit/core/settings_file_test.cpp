#include "core/settings_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "support/data_dir.h"
#include "support/wait.h"

namespace twk::core {
namespace {

using testing::DataDirScope;
using testing::read_all;
using testing::write_all;

// The names in a folder: shows that no temporary file was left behind.
std::set<fs::path> names_in(const fs::path& dir) {
  std::set<fs::path> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename());
  return names;
}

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
  EXPECT_EQ(names_in(dir.path()), std::set<fs::path>{"byok.json"});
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
  EXPECT_EQ(names_in(dir.path()), std::set<fs::path>{"user-workflows.json"});
  EXPECT_TRUE(write_file_atomic(path, "{}").ok());  // the fault was one-shot
}

TEST(AtomicWrite, DoesNotFollowAPlantedTemporarySymlink) {
  testing::TempDir dir;
  write_all(dir / "victim", "precious");
  fs::create_symlink(dir / "victim", dir / "auto_triggers.json.tmp");
  // The write makes a temporary file of its own (created exclusively, never
  // through a link), so the planted name is neither used nor followed.
  EXPECT_TRUE(write_file_atomic(dir / "auto_triggers.json", "[]").ok());
  EXPECT_EQ(read_all(dir / "auto_triggers.json"), "[]");
  EXPECT_EQ(read_all(dir / "victim"), "precious");
}

TEST(AtomicWrite, AnotherWritersTemporaryFileIsLeftAlone) {
  testing::TempDir dir;
  const auto path = dir / "main-window.json";
  // What a second process saving the same file has written so far.
  write_all(dir / "main-window.json.tmp", "{\"width\":8");
  ASSERT_TRUE(write_file_atomic(path, "{}").ok());
  EXPECT_EQ(read_all(path), "{}");
  EXPECT_EQ(read_all(dir / "main-window.json.tmp"), "{\"width\":8");
}

TEST(AtomicWrite, OnlyOldUnfinishedTemporaryFilesAreSweptAway) {
  DataDirScope scope;
  testing::TempDir dir;
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
  struct Case {
    const char* name;
    bool old;
    bool removed;
  };
  const Case cases[] = {
      {"byok.json.0123456789abcdef.tmp", true, true},           // a crashed save
      {"byok.json.0123456789abcdef.tmp.keep", true, false},     // not ours
      {"main-window.json.fedcba9876543210.tmp", false, false},  // a save under way
      {"byok.json.tmp", true, false},                           // not this writer's form
      {"byok.json.0123456789ABCDEF.tmp", true, false},          // upper-case digits: not ours
      {"x.0123456789abcde.tmp", true, false},                   // 15 digits
      {".0123456789abcdef.tmp", true, false},                   // no name
      {"byok.json", true, false},
  };
  for (const Case& c : cases) {
    write_all(dir / c.name, "{");
    if (c.old) fs::last_write_time(dir / c.name, old_time);
  }
  // A link and a folder of the right form stay too.
  fs::create_directory(dir / "a.0000000000000000.tmp");
  fs::last_write_time(dir / "a.0000000000000000.tmp", old_time);
  fs::create_symlink(dir / "byok.json", dir / "b.1111111111111111.tmp");
  EXPECT_EQ(remove_stale_temporaries(dir.path()), 1u);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::exists(dir / "a.0000000000000000.tmp"));
  EXPECT_TRUE(fs::is_symlink(dir / "b.1111111111111111.tmp"));
  EXPECT_NE(scope.log().find("[settings] removed 1 unfinished temporary file(s)"), std::string::npos);
  EXPECT_EQ(remove_stale_temporaries(dir / "missing"), 0u);
}

TEST(AtomicWrite, WritersThatShareNoLockAllSucceedAndLeaveOneWholeFile) {
  // Two processes saving one file share no mutex; threads calling the
  // writer directly stand in for them.
  testing::TempDir dir;
  const auto path = dir / "byok.json";
  constexpr int kWriters = 4, kRounds = 60;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kWriters; ++t) {
    threads.emplace_back([&, t] {
      const std::string text = "{\"writer\":" + std::to_string(t) + ",\"pad\":\"" + std::string(4000, 'x') + "\"}";
      for (int i = 0; i < kRounds; ++i) {
        if (!write_file_atomic(path, text, /*owner_only=*/true).ok()) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  const auto j = parse_json(read_all(path));
  ASSERT_TRUE(j.has_value());
  EXPECT_EQ((*j)["pad"].get<std::string>().size(), 4000u);
  EXPECT_EQ(names_in(dir.path()), std::set<fs::path>{"byok.json"}) << "no temporary file is left behind";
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

TEST(SettingsFile, OnlySmallRegularFilesAreReadNeverThroughALinkAndNeverBlocking) {
  DataDirScope scope;
  const auto path = scope.root() / "byok.json";
  const auto bad = scope.root() / "byok.json.bad";
  write_all(scope.root() / "elsewhere.json", "{\"enabled\":true}");
  struct Case {
    const char* name;
    std::function<void()> make;
    bool readable;
    const char* problem;  // in the log line when kept aside
  } cases[] = {
      {"symbolic link", [&] { fs::create_symlink(scope.root() / "elsewhere.json", path); }, false, "a symbolic link"},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, false, "not a regular file"},
      {"folder", [&] { fs::create_directory(path); }, false, "not a regular file"},
      {"over the cap", [&] { write_all(path, std::string(kMaxSettingsFileBytes + 1, ' ')); }, false,
       "larger than 4194304 bytes"},
      {"at the cap", [&] { write_all(path, std::string(kMaxSettingsFileBytes - 2, ' ') + "{}"); }, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(path);
    fs::remove_all(bad);
    c.make();
    const std::string log_before = scope.log();
    SettingsFile file(path);
    auto read = std::async(std::launch::async, [&] { return file.read_json(); });
    if (read.wait_for(twk::testing::kStateLimit) != std::future_status::ready) {
      // Release a reader stuck in open() so the test can end.
      const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      ADD_FAILURE() << "the read blocked";
    }
    EXPECT_EQ(read.get().has_value(), c.readable);
    EXPECT_EQ(fs::exists(fs::symlink_status(bad)), !c.readable);
    if (!c.readable) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "kept aside, so the next save cannot destroy it";
      const std::string log = scope.log().substr(log_before.size());
      EXPECT_NE(log.find("[config] byok.json could not be read; kept as byok.json.bad and defaults used (" +
                         std::string(c.problem) + ")"),
                std::string::npos)
          << log;
    }
  }
  EXPECT_EQ(read_all(scope.root() / "elsewhere.json"), "{\"enabled\":true}");
}

TEST(SettingsFile, AnOwnerOnlyFileOpenToOthersIsNarrowedWhenRead) {
  DataDirScope scope;
  const auto path = scope.root() / "byok.json";
  write_all(path, "{}");
  ::chmod(path.c_str(), 0644);
  EXPECT_TRUE(SettingsFile(path, /*owner_only=*/true).read_json().has_value());
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_NE(scope.log().find("[config] byok.json was open to other users; narrowed to owner-only"), std::string::npos);

  // Files without secrets keep their mode.
  const auto plain = scope.root() / "main-window.json";
  write_all(plain, "{}");
  ::chmod(plain.c_str(), 0644);
  EXPECT_TRUE(SettingsFile(plain).read_json().has_value());
  EXPECT_EQ(mode_of(plain), 0644u);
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
