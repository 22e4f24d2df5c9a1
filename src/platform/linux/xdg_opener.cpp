#include "platform/opener.h"
#include "platform/spawn.h"

namespace twk::platform {

Status XdgOpener::open(const std::string& target) {
  // xdg-open does not understand "--": a target that starts with "-" would
  // be read as an option, so it is refused instead.
  if (target.empty() || target[0] == '-') return fail("nothing to open");
  return spawn_detached({"xdg-open", target});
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
