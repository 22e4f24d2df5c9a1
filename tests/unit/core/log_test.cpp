#include "core/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <map>
#include <regex>
#include <thread>

#include "support/data_dir.h"
#include "support/wait.h"

namespace twk::core {
namespace {

using testing::DataDirScope;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

TEST(LogTimestamp, FormatsUtcAndClampsBefore1970) {
  struct Case {
    std::int64_t ms;
    const char* want;
  } cases[] = {
      {1741071909800, "2025-03-04 07:05:09Z"},  // fractions dropped
      {0, "1970-01-01 00:00:00Z"},
      {-1, "1970-01-01 00:00:00Z"},
      {-86400000LL * 400, "1970-01-01 00:00:00Z"},
      {951782400000, "2000-02-29 00:00:00Z"},  // leap day
      {253402300799000, "9999-12-31 23:59:59Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(log_timestamp(c.ms), c.want) << c.ms;
}

TEST(Log, FirstLineCreatesTheFoldersAndUsesTheLineFormat) {
  platform::FakeClock clock(1741071909800);
  DataDirScope scope(&clock);
  write_log_line("[capture] uia 12ch");
  EXPECT_TRUE(std::filesystem::is_directory(scope.data_dir() / "logs"));
  EXPECT_EQ(scope.log(), "2025-03-04 07:05:09Z [capture] uia 12ch\n");
  struct stat st {};
  ASSERT_EQ(::stat(scope.data_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Log, ControlCharactersAreEscapedSoOneCallIsOneLine) {
  platform::FakeClock clock(0);
  DataDirScope scope(&clock);
  diag_note("a\n=== session start ===\r\t\x01\x7f");
  EXPECT_EQ(scope.log(), "1970-01-01 00:00:00Z [ui] a\\n=== session start ===\\r\\t\\x01\\x7F\n");
}

TEST(Log, TagFunctionsWriteTheirMessages) {
  platform::FakeClock clock(0);
  DataDirScope scope(&clock);
  log_capture("clipboard", 42);
  log_ai_request("OpenAI", "gpt-4.1-nano", "fix", 7);
  log_ai_response("OpenAI", 1234, "ok", 9);
  log_deliver("paste", 9);
  log_frontend_booted("main");
  log_frontend_booted("main");
  const auto lines = lines_of(scope.log());
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].substr(21), "[capture] clipboard 42ch");
  EXPECT_EQ(lines[1].substr(21), "[ai] -> OpenAI model=gpt-4.1-nano mode=fix in=7ch");
  EXPECT_EQ(lines[2].substr(21), "[ai] <- OpenAI 1234ms ok out=9ch");
  EXPECT_EQ(lines[3].substr(21), "[deliver] paste 9ch");
  EXPECT_EQ(lines[4].substr(21), "[window] main frontend booted");
}

TEST(Log, SessionBannerNamesVersionPidAndExe) {
  DataDirScope scope;
  platform::LinuxProcessInfo process;
  log_session_start("1.2.3", process);
  install_crash_filter();
  const auto lines = lines_of(scope.log());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(
      lines[0],
      std::regex(
          R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\dZ === session start === app=1\.2\.3 os=linux arch=\S+ webview2=unavailable \(.*\) pid=\d+ exe=/.+)")))
      << lines[0];
  EXPECT_EQ(lines[1].substr(21), "[crash] handler installed");
  signal(SIGSEGV, SIG_DFL);  // leave the test process with its own handlers
  signal(SIGABRT, SIG_DFL);
}

TEST(Log, DiagNoteKeeps300CharactersNeverCuttingOne) {
  DataDirScope scope;
  diag_note(std::string(301, 'x'));
  std::string multi;
  for (int i = 0; i < 301; ++i) multi += "é";
  diag_note(multi);
  const auto lines = lines_of(scope.log());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(21), "[ui] " + std::string(300, 'x'));
  EXPECT_EQ(lines[1].substr(21), "[ui] " + multi.substr(0, 600));
}

TEST(Log, RotatesOnlyBeyond512KiBReplacingThePreviousLog) {
  DataDirScope scope;
  const auto logs = scope.data_dir() / "logs";
  testing::write_all(logs / "tarnwick.prev.log", "old previous\n");
  testing::write_all(logs / "tarnwick.log", std::string(kLogRotateBytes, 'a'));
  write_log_line("at the limit");  // exactly 512 KiB: still appended to
  EXPECT_EQ(testing::read_all(logs / "tarnwick.prev.log"), "old previous\n");
  const auto size_after = std::filesystem::file_size(logs / "tarnwick.log");
  EXPECT_GT(size_after, kLogRotateBytes);
  write_log_line("next file");  // now larger: rotate before writing
  EXPECT_EQ(std::filesystem::file_size(logs / "tarnwick.prev.log"), size_after);
  const auto fresh = testing::read_all(logs / "tarnwick.log");
  EXPECT_EQ(lines_of(fresh).size(), 1u);
  EXPECT_NE(fresh.find("next file"), std::string::npos);
}

TEST(Log, ManyThreadsLoseAndInterleaveNoLines) {
  DataDirScope scope;
  constexpr int kThreads = 8, kLines = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        write_log_line("[test] thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                       std::string(50, 'p'));
    });
  }
  for (auto& th : threads) th.join();
  const auto lines = lines_of(scope.log());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  std::map<int, int> next;
  const std::regex re(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\dZ \[test\] thread (\d+) line (\d+) p{50})");
  for (const auto& l : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, re)) << l;
    const int t = std::stoi(m[1]), i = std::stoi(m[2]);
    EXPECT_EQ(next[t], i);  // each thread's lines in its own order
    next[t] = i + 1;
  }
}

TEST(Log, AnUnwritableLogFolderDoesNotFailTheCaller) {
  DataDirScope scope;
  // A file where the logs folder should be: every open fails.
  testing::write_all(scope.data_dir() / "logs", "not a folder");
  write_log_line("lost");
  write_log_line("also lost");
  std::filesystem::remove(scope.data_dir() / "logs");
  write_log_line("found");  // the next write tries again
  EXPECT_NE(scope.log().find("found"), std::string::npos);
}

TEST(Log, ALogPathThatIsALinkIsKeptAsideAndNeverWrittenThrough) {
  platform::FakeClock clock(0);
  DataDirScope scope(&clock);
  const auto logs = scope.data_dir() / "logs";
  std::filesystem::create_directories(logs);
  testing::write_all(scope.root() / "target.txt", "untouched\n");
  std::filesystem::create_symlink(scope.root() / "target.txt", logs / "tarnwick.log");
  write_log_line("[test] first");
  EXPECT_EQ(testing::read_all(scope.root() / "target.txt"), "untouched\n");
  EXPECT_TRUE(std::filesystem::is_symlink(logs / "tarnwick.log.bad"));
  EXPECT_FALSE(std::filesystem::is_symlink(logs / "tarnwick.log"));
  EXPECT_EQ(scope.log(),
            "1970-01-01 00:00:00Z [log] tarnwick.log was not a regular file; kept as tarnwick.log.bad\n"
            "1970-01-01 00:00:00Z [test] first\n");
  // Reading the log for the page does not go through a link either.
  std::filesystem::remove(logs / "tarnwick.log");
  reset_log_for_tests();
  std::filesystem::create_symlink(scope.root() / "target.txt", logs / "tarnwick.log");
  EXPECT_EQ(read_diagnostics_log().error(), "No diagnostics have been recorded yet.");
}

TEST(Log, AFifoAtTheLogPathDoesNotBlockTheCaller) {
  DataDirScope scope;
  const auto logs = scope.data_dir() / "logs";
  std::filesystem::create_directories(logs);
  const auto fifo = logs / "tarnwick.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto wrote = std::async(std::launch::async, [] { write_log_line("[test] after the fifo"); });
  if (wrote.wait_for(twk::testing::kStateLimit) != std::future_status::ready) {
    // Release a writer stuck in open() so the test can end.
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    wrote.wait();
    if (fd >= 0) ::close(fd);
    FAIL() << "writing a log line blocked on a FIFO";
  }
  struct stat st {};
  ASSERT_EQ(::lstat((logs / "tarnwick.log.bad").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_NE(scope.log().find("[test] after the fifo"), std::string::npos);
}

TEST(Log, ReadDiagnosticsKeepsTheLast200Lines) {
  DataDirScope scope;
  EXPECT_EQ(read_diagnostics_log().error(), "No diagnostics have been recorded yet.");
  std::string content;
  for (int i = 1; i <= 250; ++i) content += "line " + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
  testing::write_all(scope.data_dir() / "logs/tarnwick.log", content);
  auto r = read_diagnostics_log();
  ASSERT_TRUE(r.ok());
  const auto lines = lines_of(*r);
  ASSERT_EQ(lines.size(), 200u);
  EXPECT_EQ(lines.front(), "line 51");
  EXPECT_EQ(lines.back(), "line 250");
  testing::write_all(scope.data_dir() / "logs/tarnwick.log", "");
  EXPECT_EQ(*read_diagnostics_log(), "");
  testing::write_all(scope.data_dir() / "logs/tarnwick.log", "bad \xff utf8\n");
  EXPECT_EQ(read_diagnostics_log().error(), "No diagnostics have been recorded yet.");
}

TEST(Log, OpenDiagnosticsOpensTheLogFolderOrSaysWhy) {
  DataDirScope scope;
  platform::RecordingOpener opener;
  EXPECT_TRUE(open_diagnostics_log(opener).ok());
  EXPECT_EQ(opener.opened(), std::vector<std::string>{(scope.data_dir() / "logs").string()});
  opener.fail_with("no file manager");
  EXPECT_EQ(open_diagnostics_log(opener).error(), "Couldn't open the log folder: no file manager");
}

TEST(CrashFilter, LineForEachCode) {
  EXPECT_EQ(crash_line(0xC0000005, 0x1A2B),
            "[crash] code=0xC0000005 (access violation (bad memory access, often an injected DLL)) address=0x1A2B - "
            "process is terminating");
  EXPECT_EQ(crash_line(0x80000003, 0x10), "[crash] code=0x80000003 (breakpoint) address=0x10 - process is terminating");
  EXPECT_EQ(crash_line(0xC000001D, 0),
            "[crash] code=0xC000001D (illegal instruction) address=0x0 - process is terminating");
  EXPECT_EQ(crash_line(0xC000041D, 0xFF),
            "[crash] code=0xC000041D (exception in a window callback (typically injected software)) address=0xFF - "
            "process is terminating");
  EXPECT_EQ(crash_line(0x1234, 0xABC),
            "[crash] code=0x00001234 (unhandled exception) address=0xABC - process is terminating");
  EXPECT_NE(crash_line(0xC0000409, 1).find("code=0xC0000409 (process aborted or failed a stack check"),
            std::string::npos);
}

// The sanitizers would stop at the null store before the signal; this test is
// about what happens when it reaches the signal.
__attribute__((no_sanitize("undefined", "address"))) void crash_by_null_dereference() {
  install_crash_filter();
  volatile int* p = nullptr;
  *p = 1;  // NOLINT: the point of the test
}

void crash_while_holding_the_log_lock() {
  install_crash_filter();
  log_mutex_for_tests().lock();
  raise(SIGSEGV);
}

TEST(CrashFilterDeathTest, ANullDereferenceLeavesItsCrashLine) {
  ::testing::GTEST_FLAG(death_test_style) = "fast";
  DataDirScope scope;
  write_log_line("before");
  EXPECT_DEATH(crash_by_null_dereference(), "");
  const auto log = scope.log();
  EXPECT_TRUE(std::regex_search(
      log,
      std::regex(
          R"(\[crash\] code=0xC0000005 \(access violation[^\n]*\) address=0x[0-9A-F]+ - process is terminating\n)")))
      << log;
}

TEST(CrashFilterDeathTest, NeverWaitsForALogLockTheCrashingThreadHolds) {
  ::testing::GTEST_FLAG(death_test_style) = "fast";
  DataDirScope scope;
  write_log_line("before");
  EXPECT_DEATH(crash_while_holding_the_log_lock(), "");
  EXPECT_NE(scope.log().find("[crash] code=0xC0000005"), std::string::npos) << scope.log();
}

}  // namespace
}  // namespace twk::core
