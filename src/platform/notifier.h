// System notifications (toasts): a title and a body shown by the desktop's
// notification service. Nothing else is set (no icon, sound or actions).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"

namespace twk::platform {

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Success once the desktop took the notification; the error text otherwise.
  virtual Status show(const std::string& title, const std::string& body) = 0;
};

// Linux: `notify-send` started with posix_spawn and an argument vector
// (never a shell). Where it cannot be started, or when `use_desktop` is
// false (page tests), the notification becomes a diagnostic line that names
// its title and the length of its body, never the body itself (a reminder
// carries the user's text).
class DesktopNotifier final : public Notifier {
 public:
  explicit DesktopNotifier(bool use_desktop = true) : use_desktop_(use_desktop) {}
  Status show(const std::string& title, const std::string& body) override;

 private:
  bool use_desktop_;
};

// Records every notification asked for (also those it fails); can be told
// to fail.
class RecordingNotifier final : public Notifier {
 public:
  struct Shown {
    std::string title;
    std::string body;
    bool operator==(const Shown&) const = default;
  };
  Status show(const std::string& title, const std::string& body) override;
  std::vector<Shown> shown() const;
  void fail_with(std::string error);  // empty: succeed again

 private:
  mutable std::mutex m_;
  std::vector<Shown> shown_;
  std::string error_;
};

}  // namespace twk::platform
