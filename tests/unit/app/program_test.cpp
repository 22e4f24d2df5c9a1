// The program itself, run as a child process with a temporary data folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/composition.h"
#include "platform/sim/fake_clock.h"
#include "support/temp_dir.h"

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
  ASSERT_EQ(lines.size(), 7u) << log_of(dir);
  EXPECT_EQ(lines[0].rfind("=== session start === app=", 0), 0u);
  EXPECT_EQ(lines[1], "[crash] handler installed");
  EXPECT_EQ(lines[2].rfind("[app] setup steps run in order: banner, crash_filter", 0), 0u);
  EXPECT_EQ(lines[3].rfind("[host] serving pages on 127.0.0.1:", 0), 0u);
  EXPECT_EQ(lines[4].rfind("[host] no browser window will open", 0), 0u);
  EXPECT_EQ(lines[5].rfind("[app] host services: single-instance", 0), 0u);
  EXPECT_EQ(lines[6], "[app] quitting after the requested run time");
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
