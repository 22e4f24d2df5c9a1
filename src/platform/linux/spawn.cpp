#include "platform/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace twk::platform {

namespace {

Result<pid_t> start_program(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("could not start a program: none given");
  std::vector<std::string> args = argv;  // posix_spawn wants mutable strings
  std::vector<char*> raw;
  raw.reserve(args.size() + 1);
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The helper starts with no signal blocked or ignored (the program blocks
  // its quit signals and ignores SIGPIPE).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, raw[0], &actions, &attr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail("could not start " + argv[0] + ": " + std::generic_category().message(rc));
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

Status spawn_detached(const std::vector<std::string>& argv, std::function<void()> on_exit) {
  auto started = start_program(argv);
  if (!started) return fail(started.error());
  const pid_t pid = *started;
  std::thread([pid, on_exit = std::move(on_exit)] {
    (void)wait_for(pid);
    if (on_exit) on_exit();
  }).detach();
  return {};
}

Result<int> spawn_and_wait(const std::vector<std::string>& argv) { return spawn_and_wait(argv, nullptr, nullptr); }

Result<int> spawn_and_wait(const std::vector<std::string>& argv, const std::function<void(int pid)>& started,
                           const std::function<void()>& ending) {
  auto pid = start_program(argv);
  if (!pid) return fail(pid.error());
  if (started) started(*pid);
  if (ending) {
    // Wait for the end without reaping it, so the id stays this process's.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(*pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    ending();
  }
  const int status = wait_for(*pid);
  if (status < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace twk::platform
