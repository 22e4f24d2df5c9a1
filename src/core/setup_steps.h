// The setup step: what the host runs once while it is built, after the main
// window exists and before the event loop runs. It is an ordered list of
// named steps, each registered by the subsystem that owns it, in any order; a
// step whose owner is not built is simply absent. The order in which they
// run is fixed (kSetupStepOrder):
// the banner is the first line of the run's log after start-up's own, the
// crash filter follows at once, the workers start in their order, and the
// pages are told that the back end is ready last.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/events.h"
#include "platform/process.h"

namespace twk::core {

inline constexpr std::array<std::string_view, 15> kSetupStepOrder = {
    "banner",                 // the "=== session start ===" line
    "crash_filter",           // the crash filter, then "[crash] handler installed"
    "main_window",            // rounded corners and the position repair of the main window (windows)
    "clipboard_prewarm",      // builds the clipboard panel in advance (windows)
    "usage_scheduler",        // the six-hourly usage event of a running instance (AI clients)
    "blank_window_watchdog",  // the fallback when the main page never renders (core)
    "links",                  // the listener of the host's link service (core)
    "tray",                   // tray menu and icon (core)
    "global_shortcuts",       // the built-in global shortcuts (triggers)
    "clipboard_monitor",      // the clipboard history recorder (clipboard)
    "app_context_tracker",    // the foreground application's context (capture)
    "trigger_engine",         // typed triggers: engine, listener, indicator, consumer (triggers)
    "taskbar_style",          // the main window's taskbar style (windows)
    "foreground_tracker",     // the last foreground window of another process (capture)
    "model_ready",            // tells the pages that the back end is ready
};

// A step's worker that could not be started ends start-up (exit 101):
// "could not start the {thread} thread".
inline Status thread_started(bool started, std::string_view thread) {
  if (started) return {};
  return fail("could not start the " + std::string(thread) + " thread");
}

class SetupSteps {
 public:
  using Step = std::function<Status()>;

  // Adds a step at its place in the fixed order, whatever the order of the
  // calls. A name that is not a setup step, or one added twice, throws
  // std::logic_error (a wiring fault, caught at start-up and by the
  // composition's tests).
  void add(std::string_view name, Step step);

  // The steps added, in the order they run.
  std::vector<std::string> names() const;

  // Runs the steps in order; the first error (or exception) stops the setup
  // and is answered. After the last step, logs "[app] setup steps run in
  // order: {names}".
  Status run() const;

 private:
  struct Entry {
    std::string name;
    std::size_t position;
    Step step;
  };
  std::vector<Entry> steps_;
};

// The subsystem that owns each step of kSetupStepOrder (its source folder).
inline constexpr std::array<std::string_view, kSetupStepOrder.size()> kSetupStepOwners = {
    "core",     "core",      "windows", "windows",  "ai",      "core",    "core", "core",
    "triggers", "clipboard", "capture", "triggers", "windows", "capture", "core",
};

// Position of `name` in kSetupStepOrder; kSetupStepOrder.size() when none.
std::size_t setup_step_position(std::string_view name);
// The owner of the step `name`; empty when it is not a setup step.
std::string_view setup_step_owner(std::string_view name);

// --- steps owned by the core ---

// banner: "=== session start ===" with the package version. `version` is
// read when the step runs (the context is built after the steps are
// installed) and must outlive the steps.
void add_banner_step(SetupSteps& steps, const std::string& version, const platform::ProcessInfo& process);
// crash_filter: the process's fatal-error filter.
void add_crash_filter_step(SetupSteps& steps);
// model_ready: emit_model_ready, its result ignored.
void add_model_ready_step(SetupSteps& steps, EventSink& events);

// Emits "model-ready" with a null payload to every window.
void emit_model_ready(EventSink& events);

}  // namespace twk::core
