// The program itself, run as a child process with a temporary data folder.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/composition.h"
#include "base/json.h"
#include "platform/sim/fake_clock.h"
#include "support/temp_dir.h"
#include "unit/host/support/raw_ws.h"

extern char** environ;

namespace twk::app {
namespace {

using namespace std::chrono_literals;

struct Child {
  pid_t pid = -1;
  int out_fd = -1;  // the child's standard output
};

// Runs the program on a free port with no browser, so runs side by side (and
// beside a person's own instance) never meet.
Child spawn_program(const std::vector<std::string>& args) {
  std::vector<std::string> all = {TWK_PROGRAM, "--port=0", "--no-browser"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  Child child;
  EXPECT_EQ(posix_spawn(&child.pid, TWK_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  child.out_fd = pipe_fds[0];
  return child;
}

// Reads the child's output to its end and waits for its exit code.
int finish(Child& child, std::string* out = nullptr) {
  char buf[4096];
  std::string text;
  for (;;) {
    const ssize_t n = ::read(child.out_fd, buf, sizeof(buf));
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(child.out_fd);
  if (out != nullptr) *out = text;
  int status = 0;
  EXPECT_EQ(::waitpid(child.pid, &status, 0), child.pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits (real time, bounded) for the child to end; a child still running at
// the deadline is killed and nullopt returned. Its output is not read.
std::optional<int> exit_within(Child& child, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(child.pid, &status, WNOHANG);
    if (done == child.pid) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(child.pid, SIGKILL);
      ::waitpid(child.pid, &status, 0);
      ::close(child.out_fd);
      return std::nullopt;
    }
    std::this_thread::sleep_for(5ms);
  }
  ::close(child.out_fd);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The next line of the child's output that starts with `prefix` (rest of
// the line), reading at most until the deadline.
std::optional<std::string> output_line(Child& child, const std::string& prefix, std::chrono::seconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string line;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{child.out_fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char c = 0;
    if (::read(child.out_fd, &c, 1) != 1) return std::nullopt;
    if (c != '\n') {
      line.push_back(c);
      continue;
    }
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    line.clear();
  }
}

std::string log_of(const testing::TempDir& dir) {
  return testing::read_all(dir.path() / "tarnwick-ai" / "logs" / "tarnwick.log");
}

std::vector<std::string> messages(const std::string& log) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < log.size()) {
    const std::size_t nl = log.find('\n', start);
    const std::string line = log.substr(start, nl - start);
    out.push_back(line.size() > 21 ? line.substr(21) : line);  // without the time stamp
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

TEST(Program, StartsRunsTheSetupStepsInOrderAndQuitsCleanly) {
  testing::TempDir dir;
  Child child = spawn_program({"--data-root=" + dir.path().string(), "--quit-after=0"});
  EXPECT_EQ(finish(child), 0);
  const auto lines = messages(log_of(dir));
  // The seven built-in shortcuts of the default set, one line each.
  constexpr std::size_t kShortcutLines = 7;
  ASSERT_EQ(lines.size(), 7u + kShortcutLines) << log_of(dir);
  EXPECT_EQ(lines[0].rfind("=== session start === app=", 0), 0u);
  EXPECT_EQ(lines[1], "[crash] handler installed");
  for (std::size_t i = 0; i < kShortcutLines; ++i) EXPECT_EQ(lines[2 + i].rfind("[hotkey] registered ", 0), 0u);
  EXPECT_EQ(lines[2 + kShortcutLines].rfind("[app] setup steps run in order: banner, crash_filter", 0), 0u);
  EXPECT_EQ(lines[3 + kShortcutLines].rfind("[host] serving pages on 127.0.0.1:", 0), 0u);
  EXPECT_EQ(lines[4 + kShortcutLines].rfind("[host] no browser window will open", 0), 0u);
  EXPECT_EQ(lines[5 + kShortcutLines].rfind("[app] host services: single-instance, clipboard", 0), 0u);
  EXPECT_EQ(lines[6 + kShortcutLines], "[app] quitting after the requested run time");
}

TEST(Program, SigtermEndsTheRunWithExitCodeZero) {
  testing::TempDir dir;
  Child child = spawn_program({"--data-root=" + dir.path().string()});
  // Wait (real time, bounded) until start-up is done, then ask it to end.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (log_of(dir).find("[app] host services:") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
  EXPECT_EQ(finish(child), 0);
  EXPECT_NE(log_of(dir).find("[app] quit requested by signal SIGTERM"), std::string::npos);
}

// Real time, bounded: until the log shows that start-up finished.
bool wait_for_startup(const testing::TempDir& dir) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (log_of(dir).find("[app] host services:") == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST(Program, SighupEndsTheRunLikeSigtermWithALogLine) {
  testing::TempDir dir;
  Child child = spawn_program({"--data-root=" + dir.path().string()});
  ASSERT_TRUE(wait_for_startup(dir)) << log_of(dir);
  ASSERT_EQ(::kill(child.pid, SIGHUP), 0);
  EXPECT_EQ(exit_within(child, 20s), std::optional<int>(0));
  EXPECT_NE(log_of(dir).find("[app] quit requested by signal SIGHUP"), std::string::npos) << log_of(dir);
}

TEST(Program, FifosPlacedAsSettingsFilesAreKeptAsideAndStartUpCompletes) {
  testing::TempDir dir;
  const auto data = dir.path() / "tarnwick-ai";
  std::filesystem::create_directories(data);
  // Files read during start-up; a FIFO without a writer blocks any reader
  // that opens it the ordinary way.
  const char* names[] = {"render-mode.json", "byok.json", "builtin-shortcuts.json", "triggers-enabled.txt",
                         "trigger-prompt.txt"};
  for (const char* name : names) ASSERT_EQ(::mkfifo((data / name).c_str(), 0600), 0) << name;
  Child child = spawn_program({"--data-root=" + dir.path().string(), "--quit-after=0"});
  EXPECT_EQ(exit_within(child, 20s), std::optional<int>(0)) << "start-up hung on a FIFO";
  const std::string log = log_of(dir);
  EXPECT_NE(log.find("[app] quitting after the requested run time"), std::string::npos) << log;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::string n = name;
    EXPECT_NE(log.find("[config] " + n + " could not be read; kept as " + n + ".bad"), std::string::npos) << log;
    struct stat st {};
    ASSERT_EQ(::lstat((data / (n + ".bad")).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(data / n)));
  }
}

TEST(Program, ALogPathThatIsASymbolicLinkIsNotWrittenThrough) {
  testing::TempDir dir;
  const auto logs = dir.path() / "tarnwick-ai" / "logs";
  std::filesystem::create_directories(logs);
  testing::write_all(dir.path() / "elsewhere.txt", "untouched\n");
  std::filesystem::create_symlink(dir.path() / "elsewhere.txt", logs / "tarnwick.log");
  Child child = spawn_program({"--data-root=" + dir.path().string(), "--quit-after=0"});
  EXPECT_EQ(exit_within(child, 20s), std::optional<int>(0));
  EXPECT_EQ(testing::read_all(dir.path() / "elsewhere.txt"), "untouched\n");
  // The link is kept aside and the log is a file of its own again.
  EXPECT_TRUE(std::filesystem::is_symlink(logs / "tarnwick.log.bad"));
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(logs / "tarnwick.log")));
  const std::string log = log_of(dir);
  EXPECT_NE(log.find("=== session start ==="), std::string::npos) << log;
  EXPECT_NE(log.find("[log] tarnwick.log was not a regular file; kept as tarnwick.log.bad"), std::string::npos) << log;
}

// A program in test mode with a bridge connection of its main window.
struct BridgedProgram {
  Child child;
  testing::RawWs ws;
};

std::optional<BridgedProgram> start_bridged(const testing::TempDir& dir) {
  BridgedProgram p;
  p.child = spawn_program({"--test-mode", "--data-root=" + dir.path().string()});
  const auto port = output_line(p.child, "TWK_HOST port=");
  const auto url = output_line(p.child, "TWK_WINDOW main ");
  if (!port || !url || url->find("#twk=") == std::string::npos) return std::nullopt;
  const auto n = static_cast<std::uint16_t>(std::stoi(*port));
  const std::string secret = url->substr(url->find("#twk=") + 5);
  p.ws = testing::RawWs::connect(n, "/__twk/bridge?s=" + secret, "http://127.0.0.1:" + *port);
  if (p.ws.status() != 101 || !p.ws.read_text()) return std::nullopt;  // the hello
  return p;
}

TEST(Program, TwoRunningProgramsSavingOneSettingsFileAtOnceBothSucceedAndReadersSeeWholeFiles) {
  testing::TempDir dir;
  // One instance runs per runtime folder and data folder: two sessions of
  // the user (each with a runtime folder of its own) share the data folder.
  testing::TempDir runtime_one, runtime_two;
  const char* old_runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> saved_runtime =
      old_runtime != nullptr ? std::optional<std::string>(old_runtime) : std::nullopt;
  ::chmod(runtime_one.path().c_str(), 0700);
  ::chmod(runtime_two.path().c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime_one.path().c_str(), 1);
  auto one = start_bridged(dir);
  ::setenv("XDG_RUNTIME_DIR", runtime_two.path().c_str(), 1);
  auto two = start_bridged(dir);
  if (saved_runtime) {
    ::setenv("XDG_RUNTIME_DIR", saved_runtime->c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  ASSERT_TRUE(one && two) << log_of(dir);
  const auto file = dir.path() / "tarnwick-ai" / "byok.json";

  std::atomic<bool> saving{true};
  std::atomic<int> partial_reads{0};
  std::thread reader([&] {
    while (saving) {
      std::error_code ec;
      if (!std::filesystem::exists(file, ec)) continue;
      if (!parse_json(testing::read_all(file))) ++partial_reads;
      std::this_thread::yield();
    }
  });

  constexpr int kSaves = 150;
  for (int i = 0; i < kSaves; ++i) {
    for (auto* p : {&*one, &*two}) {
      const std::string model = std::string(p == &*one ? "one-" : "two-") + std::to_string(i);
      p->ws.send_text(R"({"kind":"call","id":)" + std::to_string(i + 1) +
                      R"(,"cmd":"save_byok_config","args":{"provider":"openai","model":")" + model + R"("}})");
    }
  }
  int failures = 0;
  std::string first_failure;
  for (auto* p : {&*one, &*two}) {
    for (int i = 0; i < kSaves; ++i) {
      const auto reply = p->ws.read_text(std::chrono::milliseconds(20000));
      ASSERT_TRUE(reply) << "reply " << i;
      if (*reply != R"({"id":)" + std::to_string(i + 1) + R"(,"ok":null})") {
        if (failures++ == 0) first_failure = *reply;
      }
    }
  }
  saving = false;
  reader.join();
  EXPECT_EQ(failures, 0) << first_failure;
  EXPECT_EQ(partial_reads.load(), 0);
  const auto saved = parse_json(testing::read_all(file));
  ASSERT_TRUE(saved.has_value());
  const std::string model = get_string(*saved, "model").value_or("");
  EXPECT_TRUE(model == "one-" + std::to_string(kSaves - 1) || model == "two-" + std::to_string(kSaves - 1)) << model;
  // No temporary file is left behind.
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
    EXPECT_EQ(entry.path().extension(), entry.is_directory() ? "" : ".json") << entry.path();
  }
  for (auto* p : {&*one, &*two}) {
    ::kill(p->child.pid, SIGTERM);
    EXPECT_EQ(exit_within(p->child, 20s), std::optional<int>(0));
  }
}

TEST(Program, ListsTheCommandsNotRegisteredYet) {
  Child child = spawn_program({"--unregistered-commands"});
  std::string out;
  EXPECT_EQ(finish(child, &out), 0);
  // The same list as the composition gives in this process, one per line.
  platform::FakeClock clock;
  platform::ThreadSpawner threads(clock);
  platform::EventLoop loop(clock);
  platform::WorkerPool tasks(threads, "task", 1), blocking(threads, "blocking-sync", 1);
  platform::RecordingOpener opener;
  platform::LinuxProcessInfo process;
  Runtime runtime{clock, threads, loop, tasks, blocking, opener, process};
  std::string want;
  auto lines = unregistered_command_lines(runtime);
  ASSERT_TRUE(lines.ok()) << lines.error();
  for (const std::string& line : *lines) want += line + "\n";
  EXPECT_EQ(out, want);
  EXPECT_GT(out.size(), 0u);
}

TEST(Program, AnUnknownOptionIsAUsageError) {
  Child child = spawn_program({"--no-such-option"});
  EXPECT_EQ(finish(child), 2);
}

}  // namespace
}  // namespace twk::app
