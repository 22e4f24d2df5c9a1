// Reporting a failed action, and the watchdog that ends a typing pop-up that
// has stayed up too long.
//
// report_action_error is the one way a failed action is reported: one log
// line, then, for every kind but busy, the typing pop-up closed and its
// outcome line cleared, AppState.action_running cleared, "action-error"
// emitted to every window and the error notification started; busy only logs
// and emits.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "actions/errors.h"
#include "core/events.h"
#include "core/state/app_state.h"
#include "platform/threads.h"

namespace twk::actions {

// What the error report and the watchdog need of the windows: the typing
// pop-up and the error notification pop-up. The window layer implements it.
// Every operation returns at once and swallows its own failures.
class ActionUi {
 public:
  virtual ~ActionUi() = default;
  // Sets the typing pop-up's outcome line (typing_outcome) to none.
  virtual void clear_typing_outcome() = 0;
  // True while a window labelled `typing` exists.
  virtual bool typing_popup_exists() = 0;
  // Asks the host to close (destroy, not hide) the `typing` window when it
  // exists; the pop-up builds it again at its next show.
  virtual void close_typing_popup() = 0;
  // Starts the task that shows the error notification pop-up with this title
  // and message (it shows nothing while notifications are off) and returns
  // without waiting for it.
  virtual void show_error_notification(std::string title, std::string message) = 0;
};

// The parts of the application handle that actions use. All of them live for
// the whole process; watchdog threads keep a copy of this handle.
struct ActionContext {
  core::SharedState& state;
  core::EventSink& events;
  ActionUi& ui;
  platform::ThreadSpawner& threads;  // its clock times the watchdog
};

// Reports `error` once. Runs on the caller's thread from any thread or task
// and never waits for the notification. For busy it takes no lock at all, so
// a busy guard may report while it holds the AppState lock; every other kind
// takes the lock for the single write of action_running, so the caller must
// not hold it. Never fails.
void report_action_error(const ActionContext& app, ActionError error);

// The log line of a report: "[action] {kind} failed: {message}", or, when the
// message quotes the user's text, "[action] {kind} failed: {n} chars" with
// the message's length in characters.
std::string action_error_log_line(const ActionError& error, const std::string& message);

// --- typing pop-up watchdog ---

inline constexpr std::chrono::seconds kTypingWatchdogDelay{90};
inline constexpr std::chrono::seconds kTypingHintWatchdogDelay{180};  // the pending-trigger hint waits longer

// Process-wide show counter of the typing pop-up; starts at 0, only ever
// incremented. Only the watchdog holding the latest value may fire.
std::uint64_t typing_watchdog_generation();

// Called by the typing pop-up at every show: takes the next generation and
// starts one watchdog thread with it; returns at once.
void arm_typing_popup_watchdog(const ActionContext& app, bool is_trigger_hint);

// The watchdog's body: sleeps `delay` on the spawner's clock, then, only when
// no later show happened and the `typing` window still exists, closes it and
// reports a network error.
void typing_popup_watchdog_thread(ActionContext app, platform::Nanos delay, std::uint64_t generation);

}  // namespace twk::actions
