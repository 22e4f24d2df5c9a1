// The capture services over a simulated desktop on a fake clock.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "capture/capture_services.h"
#include "capture/input_lock.h"
#include "core/commands/command_table.h"
#include "core/commands/dispatcher.h"
#include "core/state/app_state.h"
#include "platform/future.h"
#include "platform/sim/fixture_apps.h"
#include "platform/worker_pool.h"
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

// Commands registered on a table by the test, called through the dispatcher
// as a page calls them.
struct CommandRig {
  CaptureEnv env;
  platform::WorkerPool tasks{env.threads, "tasks", 2};
  platform::WorkerPool blocking{env.threads, "blocking-sync", 1};
  core::commands::CommandTable table;
  core::commands::Dispatcher dispatcher{table, tasks, blocking};
  ~CommandRig() {
    tasks.stop();
    blocking.stop();
  }
  core::commands::Reply call(const char* name, const Json& args = Json::object()) {
    platform::Promise<OrderedJson> promise(env.clock);
    auto future = promise.future();
    EXPECT_TRUE(dispatcher.invoke(name, args, [&](core::commands::Reply r) { promise.set(std::move(r)); }));
    return future.get();
  }
};

}  // namespace twk::capture
