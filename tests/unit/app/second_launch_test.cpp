// A second launch of the real program: its arguments reach the running
// instance over the per-user socket and it ends with exit code 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/single_instance.h"
#include "support/temp_dir.h"

extern char** environ;

namespace twk::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The runtime folder of this test's user, private, for this test alone.
class SecondLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    if (old != nullptr) saved_ = old;
    ::chmod(runtime_.path().c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }

  pid_t spawn(const std::vector<std::string>& args) {
    std::vector<std::string> all = {TWK_PROGRAM, "--port=0", "--no-browser", "--data-root=" + data_.path().string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, TWK_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  // The exit code, or nullopt when it had to be killed.
  static std::optional<int> exit_within(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) != pid) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return std::nullopt;
      }
      std::this_thread::sleep_for(2ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  fs::path socket() const { return core::instance_socket_path(data_.path() / "tarnwick-ai"); }
  std::string log() const { return testing::read_all(data_.path() / "tarnwick-ai" / "logs" / "tarnwick.log"); }

  testing::TempDir runtime_;
  testing::TempDir data_;
  std::optional<std::string> saved_;
};

TEST_F(SecondLaunch, HandsItsArgumentsToTheRunningInstanceAndExitsZero) {
  // This test is the running instance.
  auto first = core::claim_single_instance(socket(), {{"first"}, "/"});
  ASSERT_TRUE(first) << first.error();
  ASSERT_FALSE(first->handed_over());
  std::mutex m;
  std::condition_variable cv;
  std::vector<core::LaunchRequest> got;
  first->server->start([&](core::LaunchRequest r) {
    std::lock_guard g(m);
    got.push_back(std::move(r));
    cv.notify_all();
  });

  const std::string link = "zuvuzerero://auth?token=abc";
  const auto begin = std::chrono::steady_clock::now();
  const pid_t pid = spawn({link});
  EXPECT_EQ(exit_within(pid, 10s), std::optional<int>(0));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  RecordProperty("second_launch_ms", static_cast<int>(took.count()));

  // 1 MB of arguments, in pieces the kernel takes.
  std::vector<std::string> many(10, std::string(std::size_t{100} * 1024, 'm'));
  const pid_t big = spawn(many);
  EXPECT_EQ(exit_within(big, 10s), std::optional<int>(0));

  std::unique_lock g(m);
  cv.wait_for(g, 5s, [&] { return got.size() >= 2; });
  ASSERT_EQ(got.size(), 2u);
  ASSERT_EQ(got[0].args.size(), 2u) << "the program, then the arguments that are not options";
  EXPECT_EQ(fs::path(got[0].args[0]).filename(), fs::path(TWK_PROGRAM).filename());
  EXPECT_EQ(got[0].args[1], link);
  EXPECT_FALSE(got[0].cwd.empty());
  EXPECT_EQ(got[1].args.size(), 11u);
}

TEST_F(SecondLaunch, TheRealProgramAnswersASecondLaunchAndStaysUp) {
  const pid_t first = spawn({});
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (log().find("[app] setup steps run in order") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_NE(log().find("[app] host services: single-instance, "), std::string::npos) << log();

  // Two second launches at once, one with a hostile link.
  const pid_t a = spawn({"zuvuzerero://auth?token=a%0D%0Ab"});
  const pid_t b = spawn({"/home/user/file.txt"});
  EXPECT_EQ(exit_within(a, 10s), std::optional<int>(0));
  EXPECT_EQ(exit_within(b, 10s), std::optional<int>(0));
  const auto seen = std::chrono::steady_clock::now() + 10s;
  auto relaunches = [&] {
    const std::string text = log();
    std::size_t n = 0;
    for (auto at = text.find("[window] single-instance relaunch: summoning launcher"); at != std::string::npos;
         at = text.find("[window] single-instance relaunch", at + 1)) {
      ++n;
    }
    return n;
  };
  while (relaunches() < 2 && std::chrono::steady_clock::now() < seen) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(relaunches(), 2u) << log();
  EXPECT_NE(log().find("[auth] sign-in link ignored: invalid token"), std::string::npos);

  // The first instance is unharmed: still running, and it ends normally.
  EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0);
  ::kill(first, SIGTERM);
  EXPECT_EQ(exit_within(first, 10s), std::optional<int>(0));
  // The socket it leaves behind is stale: the next launch is a first
  // instance again.
  auto next = core::claim_single_instance(socket(), {{"next"}, "/"});
  ASSERT_TRUE(next) << next.error();
  EXPECT_FALSE(next->handed_over());
}

}  // namespace
}  // namespace twk::app
