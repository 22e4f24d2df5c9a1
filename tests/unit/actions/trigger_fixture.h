// The typed-trigger runner over the simulated desktop and the loopback
// peer, with a recording opener, notifier and usage sink; and matches made
// by the trigger engine itself from what the user typed.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "actions/trigger_runner.h"
#include "base/utf8.h"
#include "platform/notifier.h"
#include "platform/opener.h"
#include "triggers/trigger_engine.h"
#include "unit/actions/run_env.h"

namespace twk::testing {

struct TriggerRunEnv : RunEnv {
  platform::RecordingOpener opener;
  platform::RecordingNotifier notifier;
  mutable std::mutex usage_m;
  std::vector<std::string> usage;  // "event surface mode"
  actions::TriggerRunDeps deps{runs, opener, notifier, [this](std::string_view event, Json p) {
                                 std::lock_guard g(usage_m);
                                 usage.push_back(std::string(event) + " " + p["surface"].get<std::string>() + " " +
                                                 p["mode"].get<std::string>());
                               }};
  std::vector<std::string> usage_lines() const {
    std::lock_guard g(usage_m);
    return usage;
  }
};

// The match the engine fires when `typed` is typed with `list` configured
// (the last character fires it); an empty match when nothing fired.
inline std::optional<triggers::TriggerMatch> fire_typed(const triggers::TriggerList& list, std::string_view typed,
                                                        bool space_twice = true) {
  triggers::TriggerState state(list, platform::Instant{});
  state.space_twice = space_twice;
  std::optional<triggers::TriggerMatch> fired;
  for (std::size_t i = 0; i < typed.size();) {
    const char32_t ch = utf8::decode(typed, i);
    if (ch == U'\n') {
      fired = triggers::trigger_on_enter(state);
    } else {
      fired = triggers::trigger_push_char(state, ch, platform::Instant{});
    }
    if (fired) return fired;
  }
  return std::nullopt;
}

inline triggers::TriggerConfig builtin_trigger(std::string_view id) {
  for (auto& t : triggers::default_triggers()) {
    if (t.id == id) return t;
  }
  return {};
}

}  // namespace twk::testing
