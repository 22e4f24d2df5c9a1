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
#include "support/wait.h"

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
    // A case that failed half-way leaves its programs running: they would
    // hold the test's output open, and the runner would wait for them.
    for (pid_t pid : spawned_) {
      if (::waitpid(pid, nullptr, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
    spawned_.clear();
    if (saved_) {
      ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }

  pid_t spawn(const std::vector<std::string>& args) { return spawn_in(data_.path(), args); }
  // The program on the data root given; `env`: its whole environment, or
  // this process's.
  static pid_t spawn_in(const fs::path& data_root, const std::vector<std::string>& args,
                        const std::vector<std::string>* env = nullptr) {
    std::vector<std::string> all = {TWK_PROGRAM, "--port=0", "--no-browser", "--data-root=" + data_root.string()};
    all.insert(all.end(), args.begin(), args.end());
    return run(all, env);
  }
  static pid_t run(std::vector<std::string> all, const std::vector<std::string>* env = nullptr) {
    const pid_t pid = start(std::move(all), env);
    if (pid > 0) spawned_.push_back(pid);
    return pid;
  }
  static pid_t start(std::vector<std::string> all, const std::vector<std::string>* env) {
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_copy = env != nullptr ? *env : std::vector<std::string>{};
    std::vector<char*> envp;
    for (auto& e : env_copy) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env != nullptr ? envp.data() : environ), 0)
        << argv[0];
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  static std::string log_in(const fs::path& data_root) {
    return testing::read_all(data_root / "tarnwick-ai" / "logs" / "tarnwick.log");
  }
  static bool wait_for_log(const fs::path& data_root, std::string_view line) {
    return testing::wait_for([&] { return log_in(data_root).find(line) != std::string::npos; });
  }
  // The exit code, or nullopt when it had to be killed.
  static std::optional<int> exit_within(pid_t pid, std::chrono::milliseconds limit = testing::kStateLimit) {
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
  fs::path socket() const { return paths().socket; }
  core::InstancePaths paths() const { return core::instance_paths(data_.path() / "tarnwick-ai"); }
  std::string log() const { return testing::read_all(data_.path() / "tarnwick-ai" / "logs" / "tarnwick.log"); }

  testing::TempDir runtime_;
  testing::TempDir data_;
  std::optional<std::string> saved_;
  static inline std::vector<pid_t> spawned_;
};

TEST_F(SecondLaunch, HandsItsArgumentsToTheRunningInstanceAndExitsZero) {
  // This test is the running instance.
  auto first = core::claim_single_instance(paths(), {{"first"}, "/"});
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
  EXPECT_EQ(exit_within(pid), std::optional<int>(0));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  RecordProperty("second_launch_ms", static_cast<int>(took.count()));

  // 1 MB of arguments, in pieces the kernel takes.
  std::vector<std::string> many(10, std::string(std::size_t{100} * 1024, 'm'));
  const pid_t big = spawn(many);
  EXPECT_EQ(exit_within(big), std::optional<int>(0));

  std::unique_lock g(m);
  cv.wait_for(g, testing::kStateLimit, [&] { return got.size() >= 2; });
  ASSERT_EQ(got.size(), 2u);
  ASSERT_EQ(got[0].args.size(), 2u) << "the program, then the arguments that are not options";
  EXPECT_EQ(fs::path(got[0].args[0]).filename(), fs::path(TWK_PROGRAM).filename());
  EXPECT_EQ(got[0].args[1], link);
  EXPECT_FALSE(got[0].cwd.empty());
  EXPECT_EQ(got[1].args.size(), 11u);
}

TEST_F(SecondLaunch, TheRealProgramAnswersASecondLaunchAndStaysUp) {
  const pid_t first = spawn({});
  // Start-up's last line, after the setup steps' line.
  ASSERT_TRUE(wait_for_log(data_.path(), "[app] host services: ")) << log();
  ASSERT_NE(log().find("[app] host services: single-instance, "), std::string::npos) << log();

  // Two second launches at once, one with a hostile link.
  const pid_t a = spawn({"zuvuzerero://auth?token=a%0D%0Ab"});
  const pid_t b = spawn({"/home/user/file.txt"});
  EXPECT_EQ(exit_within(a), std::optional<int>(0));
  EXPECT_EQ(exit_within(b), std::optional<int>(0));
  auto relaunches = [&] {
    const std::string text = log();
    std::size_t n = 0;
    for (auto at = text.find("[window] single-instance relaunch: summoning launcher"); at != std::string::npos;
         at = text.find("[window] single-instance relaunch", at + 1)) {
      ++n;
    }
    return n;
  };
  testing::wait_for([&] { return relaunches() >= 2; });
  EXPECT_EQ(relaunches(), 2u) << log();
  EXPECT_NE(log().find("[auth] sign-in link ignored: invalid token"), std::string::npos);

  // The first instance is unharmed: still running, and it ends normally.
  EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0);
  ::kill(first, SIGTERM);
  EXPECT_EQ(exit_within(first), std::optional<int>(0));
  // It removed its socket; the next launch is a first instance again.
  EXPECT_FALSE(fs::exists(socket()));
  auto next = core::claim_single_instance(paths(), {{"next"}, "/"});
  ASSERT_TRUE(next) << next.error();
  EXPECT_FALSE(next->handed_over());
}

TEST_F(SecondLaunch, OneInstancePerDataFolderWhateverTheRuntimeFolderOrTheFoldersName) {
  const pid_t first = spawn({});
  ASSERT_TRUE(wait_for_log(data_.path(), "[app] setup steps run in order")) << log();
  // The same data folder named through a link, by a launch whose runtime
  // folder is another private folder.
  testing::TempDir other;
  const fs::path linked = other.path() / "data-link";
  fs::create_directory_symlink(data_.path(), linked);
  const fs::path runtime = other.path() / "run";
  fs::create_directory(runtime);
  ::chmod(runtime.c_str(), 0700);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).rfind("XDG_RUNTIME_DIR=", 0) != 0) env.emplace_back(*e);
  }
  env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
  const pid_t second = spawn_in(linked, {"zuvuzerero://auth?token=linked"}, &env);
  EXPECT_EQ(exit_within(second), std::optional<int>(0)) << "handed over, not a second instance";
  EXPECT_TRUE(wait_for_log(data_.path(), std::string(core::kRelaunchLine))) << log();
  ::kill(first, SIGTERM);
  EXPECT_EQ(exit_within(first), std::optional<int>(0));
}

TEST_F(SecondLaunch, ALockOrSocketPathTakenByAnotherKindOfFileIsRefused) {
  const core::InstancePaths paths = core::instance_paths(data_.path() / "tarnwick-ai");
  const struct {
    const char* what;
    fs::path path;
    bool folder;  // else a link
  } cases[] = {
      {"a folder at the lock path", paths.lock, true},
      {"a link at the lock path", paths.lock, false},
      {"a folder at the socket path", paths.socket, true},
      {"a link at the socket path", paths.socket, false},
  };
  testing::TempDir elsewhere;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(c.path.parent_path());
    if (c.folder) {
      fs::create_directory(c.path);
    } else {
      fs::create_symlink(elsewhere.path() / "target", c.path);
    }
    const pid_t pid = spawn({});
    EXPECT_EQ(exit_within(pid), std::optional<int>(101)) << log();
    EXPECT_NE(log().find("[app] single-instance lock refused: "), std::string::npos);
    EXPECT_EQ(log().find("setup steps run in order"), std::string::npos) << "never started in full";
    fs::remove(c.path);
  }
}

TEST_F(SecondLaunch, AHandOverReportedAsFailedIsNeverActedOnLater) {
  const pid_t first = spawn({});
  ASSERT_TRUE(wait_for_log(data_.path(), "[app] setup steps run in order")) << log();
  ::kill(first, SIGSTOP);
  const pid_t second = spawn({"zuvuzerero://auth?token=late"});
  EXPECT_EQ(exit_within(second), std::optional<int>(101)) << "it reports the hand-over as failed";
  ::kill(first, SIGCONT);
  // The line ends the hand-over's reading: whatever it would act on, it
  // would have acted on before it.
  EXPECT_TRUE(wait_for_log(data_.path(), "[window] single-instance: a launch gave up")) << log();
  EXPECT_EQ(log().find(core::kRelaunchLine), std::string::npos) << "the resumed instance did not act on it";
  ::kill(first, SIGTERM);
  EXPECT_EQ(exit_within(first), std::optional<int>(0));
}

TEST_F(SecondLaunch, ALinkOpenedWithXdgOpenReachesTheRunningProgramFromAnAwkwardCheckoutPath) {
  if (::access("/usr/bin/xdg-open", X_OK) != 0) GTEST_SKIP() << "no xdg-open here";
  // A checkout whose path holds a space, quotes, $, ` and %.
  testing::TempDir root;
  const fs::path checkout = root.path() / "my check'out \"50%\" $x `y`";
  fs::create_directories(checkout / "scripts");
  fs::create_directories(checkout / "build");
  fs::copy_file(fs::path(TWK_SOURCE_DIR) / "scripts" / "install-desktop-entry.sh",
                checkout / "scripts" / "install-desktop-entry.sh");
  fs::create_symlink(TWK_PROGRAM, checkout / "build" / "tarnwick");
  // A desktop without a big environment: a display, the user's folders and
  // a short PATH, nothing that names a desktop.
  const fs::path runtime = root.path() / "run";
  fs::create_directory(runtime);
  ::chmod(runtime.c_str(), 0700);
  const std::vector<std::string> env = {
      "HOME=" + (root.path() / "home").string(),
      "XDG_CONFIG_HOME=" + (root.path() / "config").string(),
      "XDG_DATA_HOME=" + (root.path() / "share").string(),
      "XDG_RUNTIME_DIR=" + runtime.string(),
      "DISPLAY=:79",
      "PATH=/usr/local/bin:/usr/bin:/bin",
  };
  fs::create_directories(root.path() / "home");
  const pid_t install = run({"bash", (checkout / "scripts" / "install-desktop-entry.sh").string()}, &env);
  ASSERT_EQ(exit_within(install, 30s), std::optional<int>(0));

  // The running program on the user's own data folder (no --data-root).
  const fs::path data_root = root.path() / "config";
  const pid_t first = run({TWK_PROGRAM, "--port=0", "--no-browser"}, &env);
  ASSERT_TRUE(wait_for_log(data_root, "[app] setup steps run in order")) << log_in(data_root);
  const pid_t opener = run({"xdg-open", "zuvuzerero://auth?token=from-the-link"}, &env);
  EXPECT_EQ(exit_within(opener, 20s), std::optional<int>(0));
  EXPECT_TRUE(wait_for_log(data_root, std::string(core::kRelaunchLine))) << log_in(data_root);
  ::kill(first, SIGTERM);
  EXPECT_EQ(exit_within(first), std::optional<int>(0));
}

}  // namespace
}  // namespace twk::app
