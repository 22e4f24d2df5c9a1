#include <algorithm>
#include <optional>

#include "platform/opener.h"
#include "platform/spawn.h"

namespace twk::platform {

// Shared with the reaping threads, which may outlive the opener.
struct XdgOpener::Running {
  struct Started {
    Instant at;
    std::uint64_t number = 0;
  };
  std::mutex m;
  std::map<std::string, Started, std::less<>> by_target;
  std::uint64_t next = 0;
  // The token bucket: starts left, as of `refilled`.
  double tokens = XdgOpener::kOpenerBurst;
  std::optional<Instant> refilled;

  // Takes one start when the bucket holds one (under m).
  bool take_start(Instant now) {
    if (refilled) {
      const double seconds = std::chrono::duration<double>(now - *refilled).count();
      tokens = std::min<double>(XdgOpener::kOpenerBurst, tokens + seconds * XdgOpener::kOpenersPerSecond);
    }
    refilled = now;
    if (tokens < 1.0) return false;
    tokens -= 1.0;
    return true;
  }
};

XdgOpener::XdgOpener(Clock& clock) : clock_(clock), running_(std::make_shared<Running>()) {}

Status XdgOpener::open(const std::string& target) {
  // xdg-open does not understand "--": a target that starts with "-" would
  // be read as an option, so it is refused instead.
  if (target.empty() || target[0] == '-') return fail("nothing to open");
  const Instant now = clock_.now();
  std::uint64_t number = 0;
  {
    std::lock_guard g(running_->m);
    auto it = running_->by_target.find(target);
    if (it != running_->by_target.end() && now - it->second.at < kOpenerCoalescing) return {};
    if (!running_->take_start(now)) return fail("too many links opened at once; try again in a moment");
    number = ++running_->next;
    running_->by_target[target] = {now, number};
  }
  auto forget = [running = running_, target, number] {
    std::lock_guard g(running->m);
    auto it = running->by_target.find(target);
    if (it != running->by_target.end() && it->second.number == number) running->by_target.erase(it);
  };
  Status started = spawn_detached({"xdg-open", target}, forget);
  if (!started) forget();
  return started;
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
