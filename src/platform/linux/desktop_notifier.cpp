#include "platform/diag.h"
#include "platform/notifier.h"
#include "platform/spawn.h"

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
  // "--": a title that starts with "-" is not an option.
  if (auto started = spawn_detached({"notify-send", "--", title, body}); !started) {
    log_instead(title, body, started.error());
    return started;
  }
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
