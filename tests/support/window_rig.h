// Our windows on the simulated desktop: the event loop on a thread of the
// simulated time, the headless window model, the mirror of our windows into
// the simulated desktop, and the windows' environment (WindowEnv) over them.
// Every window operation is a real round trip to the loop, as in the program.
//
// The rig's threads end in end() (called by the destructor), before the
// loop, the model and the desktop go; an owner whose hooks or pools the
// loop's thread may still reach calls end() first in its own destructor.
#pragma once

#include <functional>
#include <utility>

#include "app/desktop_windows.h"
#include "core/events.h"
#include "core/state/app_state.h"
#include "core/state/process_values.h"
#include "host/headless_driver.h"
#include "host/window_model.h"
#include "platform/event_loop.h"
#include "platform/notifier.h"
#include "support/data_dir.h"
#include "support/recording_pages.h"
#include "support/sim_env.h"
#include "windows/window_env.h"

namespace twk::testing {

struct WindowRig {
  struct Options {
    // The constructing thread takes part in simulated time (time moves only
    // while it waits, sleeps or advances the clock); otherwise time runs on
    // whenever the rig's threads are idle.
    bool body_in_sim_time = true;
    // The shared state reads the fake clock.
    bool state_on_sim_clock = true;
    windows::UsageSender usage{};
    std::function<void()> fetch_credits{};
  };

  WindowRig() : WindowRig(Options{}) {}
  explicit WindowRig(Options options)
      : data(&sim.clock),
        loop(sim.clock),
        driver(loop),
        model(loop, pages, driver),
        mirror(sim.desk),
        env{model,
            loop,
            sim.threads,
            sim.desk.windows(),
            sim.desk.screen(),
            sim.desk.registry(),
            sim.desk.composition(),
            notifier,
            state,
            events,
            std::move(options.usage),
            std::move(options.fetch_credits)},
        body_attached_(options.body_in_sim_time) {
    core::reset_process_values_for_tests();
    if (options.state_on_sim_clock) state.set_clock(&sim.clock);
    mirror.connect(model);
    if (body_attached_) sim.clock.attach();
    sim.threads.spawn("event-loop", [this] { loop.run(); });
  }
  WindowRig(const WindowRig&) = delete;
  WindowRig& operator=(const WindowRig&) = delete;
  ~WindowRig() { end(); }

  // Ends the simulated time and the loop; `before_join` (the owner's worker
  // pools stopping, say) runs after that and before every thread is joined.
  void end(const std::function<void()>& before_join = {}) {
    if (ended_) return;
    ended_ = true;
    if (body_attached_) sim.clock.detach();
    sim.clock.shutdown();
    loop.quit(0);
    if (before_join) before_join();
    sim.threads.wait_all_ended();
  }

  bool visible(const char* label) { return model.is_visible(label).value_or(false); }

  SimEnv sim;
  DataDirScope data;
  platform::EventLoop loop;
  RecordingPages pages;
  host::HeadlessDriver driver;
  host::WindowModel model;
  app::DesktopWindowMirror mirror;
  platform::RecordingNotifier notifier;
  core::SharedState state;
  core::RecordingEventSink events;
  windows::WindowEnv env;

 private:
  bool body_attached_;
  bool ended_ = false;
};

}  // namespace twk::testing
