#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

#include "platform/diag.h"
#include "platform/notifier.h"

extern char** environ;

namespace twk::platform {
namespace {

void log_instead(const std::string& title, const std::string& body, const std::string& why) {
  diag("[notify] " + why + "; notification \"" + title + "\" (" + std::to_string(body.size()) +
       " bytes of text) not shown");
}

}  // namespace

Status DesktopNotifier::show(const std::string& title, const std::string& body) {
  if (!use_desktop_) {
    log_instead(title, body, "no desktop notifications in this mode");
    return {};
  }
  std::string program = "notify-send";
  std::string end_of_options = "--";  // a title that starts with "-" is not an option
  std::string t = title;
  std::string b = body;
  char* argv[] = {program.data(), end_of_options.data(), t.data(), b.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    const std::string why = std::string("could not start notify-send: ") + std::strerror(rc);
    log_instead(title, body, why);
    return fail(why);
  }
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return {};
}

Status RecordingNotifier::show(const std::string& title, const std::string& body) {
  std::lock_guard g(m_);
  shown_.push_back({title, body});
  if (!error_.empty()) return fail(error_);
  return {};
}

std::vector<RecordingNotifier::Shown> RecordingNotifier::shown() const {
  std::lock_guard g(m_);
  return shown_;
}

void RecordingNotifier::fail_with(std::string error) {
  std::lock_guard g(m_);
  error_ = std::move(error);
}

}  // namespace twk::platform
