// The road of a workflow run as the user meets it: settle the source text
// (the text handed in, else the selection of the application the user came
// from, copied with the clipboard given back afterwards), open or bring
// forward the results window, wait briefly for a new results page to listen,
// run the steps and tell the pages the outcome ("workflow-result" or
// "workflow-error").
//
// Started by the page command execute_workflow, by the launcher's "wf_"
// actions and by a workflow's global shortcut (the last two through
// `start_workflow`, which drops the outcome).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "capture/capture_services.h"
#include "platform/worker_pool.h"
#include "workflows/run_state.h"
#include "workflows/step_runner.h"

namespace twk::workflows {

// The pause between giving the foreground back and copying its selection.
inline constexpr std::chrono::milliseconds kCaptureRefocusSettle{500};

inline constexpr std::string_view kNoTextCaptured = "No text captured";
inline constexpr std::string_view kResultsWindowToastTitle = "Could not open the workflow window";

// What the flow needs of the results window. Each call runs off the event
// loop and waits for it.
struct ResultsWindowCalls {
  // True when the window exists now.
  std::function<bool()> exists;
  // Brings the existing window forward and focuses it.
  std::function<void()> focus_existing;
  // Builds the window; the error is the user-facing
  // "Failed to create workflow results window: {host error}".
  std::function<Status()> build;
};

struct FlowDeps {
  RunnerDeps runner;
  platform::Clock& clock;
  ResultsReadySlot& ready;
  // The source capture (blocking, run on the runner's request pool); unset:
  // nothing is captured.
  std::function<std::string()> capture_selection;
  ResultsWindowCalls window;
  // Shows the no-text failure to the user; unset: nothing shown.
  std::function<void()> report_no_text;
  // Queues a usage event; unset: dropped.
  std::function<void(std::string_view event, Json properties)> usage;
};

// The capture of the source: the application the user came from gets the
// foreground back when one of our windows is in front, then after 500 ms its
// selection is copied (all of the field when nothing is selected) and the
// user's clipboard is written back. The text is untrimmed.
std::string capture_workflow_source(const capture::CaptureServices& services);

// execute_workflow_flow: nothing on success, else the error text (also
// what the command execute_workflow answers).
Status execute_workflow_flow(const FlowDeps& deps, const std::string& workflow_id,
                             const std::optional<std::string>& text);

// Starts the flow as a task of `tasks` and returns at once; the outcome is
// dropped (the pages saw it as events). With no text the selection is
// captured (a workflow's shortcut); the launcher hands its text.
void start_workflow(platform::WorkerPool& tasks, const FlowDeps& deps, std::string workflow_id,
                    std::optional<std::string> text);

}  // namespace twk::workflows
