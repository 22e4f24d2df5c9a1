// Usage events for the signed-in account, posted to the own service: which
// action ran from which surface, which feature was first used in this
// process, and that the application runs with an account (once after
// sign-in and every six hours). Fire-and-forget: each post has a short-lived
// thread of its own, nothing is sent while signed out, and every outcome is
// ignored.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/json.h"
#include "core/state/app_state.h"
#include "platform/threads.h"

namespace twk::ai {

inline constexpr std::chrono::seconds kSessionEventPeriod{21600};

class UsageEvents {
 public:
  // One per process. `app_version` is the build's major.minor.patch.
  UsageEvents(core::SharedState& state, platform::ThreadSpawner& threads, std::string app_version);
  UsageEvents(const UsageEvents&) = delete;
  UsageEvents& operator=(const UsageEvents&) = delete;

  // `action_used` with {mode, surface}, each time.
  void send_action_used(std::string_view surface, std::string_view mode);
  // `feature_used` with {feature}, the first time a name is reported in this
  // process (signed in or not: a name first seen while signed out is never sent).
  void send_feature_used(std::string_view feature);
  // `app_session_start` once per process, when a token is present.
  void send_session_start_once();
  // Any other event with its properties (the window layer's repair and
  // viewport reports), each time.
  void send_event(std::string_view event, Json properties);
  // The six-hourly `app_session_start`, on a thread of its own for the life
  // of the process (until its clock shuts down). Starts once; false when its
  // thread could not be started.
  bool start_scheduler();

  // The request body, compact with sorted keys (tests and the posting thread).
  std::string body_of(std::string_view event, const std::optional<Json>& properties) const;

 private:
  void post(std::string event, std::optional<Json> properties);

  core::SharedState& state_;
  platform::ThreadSpawner& threads_;
  std::string app_version_;
  std::mutex features_mutex_;
  std::set<std::string, std::less<>> features_;
  std::once_flag scheduler_started_;
};

}  // namespace twk::ai
