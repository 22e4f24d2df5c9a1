// The small shared state of workflow runs: the run generation (each run's
// id), the cancel flag that applies to the newest run only, the source text
// of the latest run (a step rerun falls back to it), and the readiness slot
// through which a freshly opened results page tells the waiting run that it
// listens. Also the two emits shared by the runner and the rerun: a new
// credit balance and a finished step.
//
// Every state access takes the AppState lock for a few field accesses only;
// nothing here emits while holding it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/events.h"
#include "core/state/app_state.h"
#include "core/state/records.h"
#include "platform/clock.h"
#include "platform/future.h"

namespace twk::workflows {

// How long a run waits for a new results page to report that it listens.
inline constexpr platform::Millis kResultsReadyWait{2500};

// The next generation (stays at the largest value once reached), and the
// cancel flag cleared; returns the new generation, the run's id.
std::uint64_t begin_workflow_run(core::SharedState& state);
// True when a cancel was asked for and `run_id` is the newest run.
bool workflow_run_cancelled(core::SharedState& state, std::uint64_t run_id);
// cancel_workflow: sets the flag and emits "workflow-cancelled" {}.
void cancel_workflow(core::SharedState& state, core::EventSink& events);
// Stores the balance and emits "credits-update" {"credits": balance}.
void update_credits(core::SharedState& state, core::EventSink& events, std::int32_t credits);
// "workflow-step-complete" {run_id, label, text, step_index}; a rerun's
// step goes out with run id 0, which no run has.
void emit_workflow_step_complete(core::EventSink& events, std::uint64_t run_id, const core::WorkflowStepResult& result);

enum class Readiness { kReady, kTimedOut, kClosed };

// The one-message channel of the results page's readiness. At most one
// sender is held: arming again drops the one held before, and its waiter
// sees a closed channel at once.
class ResultsReadySlot {
 public:
  // The waiting end of one arming; `token` tells this arming apart from a
  // later one when the slot is cleared.
  struct Receiver {
    platform::Future<bool> signal;
    std::uint64_t token = 0;
  };

  Receiver arm(platform::Clock& clock);
  // workflow_results_ready: sends the message on the held sender, if any,
  // and empties the slot. A second call finds nothing and does nothing.
  void signal_ready();
  // Empties the slot after a wait, but only when it still holds the sender
  // of `receiver`: a later flow's arming is never dropped by an earlier
  // flow's clear.
  void clear(const Receiver& receiver);
  bool armed() const;

  // The newest run as its page saw it, for a page that comes after the
  // wait: every run event sent to the pages since that run's
  // "workflow-started" (a rerun's step, run id 0, is not the run's). Arming
  // forgets it: a new window's page has no earlier run to show.
  void record(std::string_view event, const OrderedJson& payload);
  // [{"event", "payload"}, ...] in the order they were sent.
  OrderedJson run_so_far() const;

 private:
  mutable std::mutex m_;
  std::unique_ptr<platform::Promise<bool>> sender_;
  std::uint64_t token_ = 0;
  OrderedJson run_events_ = OrderedJson::array();
};

// Waits at most `limit` on the receiver's clock: the message, a time-out or
// a channel whose sender was dropped.
Readiness wait_for_results_page(ResultsReadySlot::Receiver& receiver, platform::Nanos limit = kResultsReadyWait);

}  // namespace twk::workflows
