// Opens a URL or a folder with the user's default handler. The text travels
// as one argument to the handler; nothing is ever run through a shell.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/clock.h"

namespace twk::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Success once the handler was started; the error text otherwise.
  virtual Status open(const std::string& target) = 0;
};

// xdg-open started with posix_spawn and an argument vector. While one is
// still running for a target, the same target again starts no second one
// (for up to kOpenerCoalescing: an xdg-open that stays for as long as the
// browser it started does not block that target for good); the call then
// succeeds, the handler being on its way.
// Across all targets at most kOpenerBurst handlers start at once and
// kOpenersPerSecond a second after that (a token bucket): a page that asks
// for thousands of addresses must not start thousands of processes, each
// opening a browser tab. A call over the limit starts nothing and fails.
class XdgOpener final : public Opener {
 public:
  static constexpr std::chrono::seconds kOpenerCoalescing{5};
  static constexpr int kOpenerBurst = 4;
  static constexpr int kOpenersPerSecond = 2;
  explicit XdgOpener(Clock& clock = real_clock());
  Status open(const std::string& target) override;

 private:
  struct Running;
  Clock& clock_;
  std::shared_ptr<Running> running_;
};

// Records every call; can be told to fail.
class RecordingOpener final : public Opener {
 public:
  Status open(const std::string& target) override;
  std::vector<std::string> opened() const;
  void fail_with(std::string error);  // empty: succeed again

 private:
  mutable std::mutex m_;
  std::vector<std::string> opened_;
  std::string error_;
};

}  // namespace twk::platform
