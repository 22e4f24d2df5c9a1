// The capture services over a simulated desktop on a fake clock.
#pragma once

#include <optional>
#include <string_view>

#include "capture/capture_services.h"
#include "capture/input_lock.h"
#include "core/state/app_state.h"
#include "platform/sim/fixture_apps.h"
#include "support/sim_env.h"

namespace twk::capture {

struct CaptureEnv : testing::SimEnv {
  core::SharedState state;
  InputLock input_lock{clock};
  platform::sim::apps::OwnWindows own;
  CaptureServices services{
      desk.desktop(), clock, threads, state, [this](std::string_view label) { return own.lookup(label); }, input_lock};

  // Threads that outlived their callers end before the members they use.
  ~CaptureEnv() {
    clock.shutdown();
    threads.wait_all_ended();
  }
  std::vector<std::string> lines(std::initializer_list<platform::sim::JournalKind> kinds) {
    return desk.journal().lines(kinds);
  }
};

}  // namespace twk::capture
