#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

#include "platform/opener.h"

extern char** environ;

namespace twk::platform {

Status XdgOpener::open(const std::string& target) {
  // "--" is not understood by xdg-open; a target that starts with "-" would
  // be read as an option, so it is refused instead.
  if (target.empty() || target[0] == '-') return fail("nothing to open");
  std::string program = "xdg-open";
  std::string arg = target;
  char* argv[] = {program.data(), arg.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(std::string("could not start xdg-open: ") + std::strerror(rc));
  // The handler may run for as long as the browser does: reap it elsewhere.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return {};
}

Status RecordingOpener::open(const std::string& target) {
  std::lock_guard g(m_);
  opened_.push_back(target);
  if (!error_.empty()) return fail(error_);
  return {};
}

std::vector<std::string> RecordingOpener::opened() const {
  std::lock_guard g(m_);
  return opened_;
}

void RecordingOpener::fail_with(std::string error) {
  std::lock_guard g(m_);
  error_ = std::move(error);
}

}  // namespace twk::platform
