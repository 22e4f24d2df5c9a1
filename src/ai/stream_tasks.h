// The two tasks that stream an answer into a window and then record it: the
// quick-actions pop-up (`actions`) and the result window (`ai-result`). They
// announce the start, stream, and on success store the answer (last input,
// undo entry, credit balance, pending result), then announce the end; on
// failure they report the error through the action-error path. Neither
// returns anything: everything goes to the shared state and to events.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "ai/cloud_ai.h"
#include "base/result.h"
#include "core/events.h"
#include "core/state/app_state.h"
#include "platform/clock.h"
#include "platform/worker_pool.h"

namespace twk::ai {

// What the tasks need of the windows, the actions and the capture
// subsystems. Every member may be left empty in tests; the program wires all.
struct StreamTaskServices {
  // Hides the window with this label when it exists ("typing").
  std::function<void(std::string_view label)> hide_window;
  // Shows the result window with this data (creating it when needed).
  std::function<Status(const core::AiResultData& data)> show_ai_result_window;
  // Classifies a failure text and reports it as an action error (logs,
  // clears the running flag, tells the pages, shows a notification). Must
  // take the shared-state lock itself: it is never called under it.
  // `own_key`: the request went to the provider of the user's own key.
  std::function<void(const std::string& failure, bool own_key)> report_failure;
  // The done text of an action mode ("Done" when it has none).
  std::function<std::string(std::string_view mode)> action_done_text;
};

struct StreamTaskContext {
  core::SharedState& state;
  core::EventSink& events;
  platform::Clock& clock;
  StreamTaskServices services;
};

// The quick-actions pop-up's stream. `request.text` is the text sent to the
// model (for a custom instruction "[instruction: …]\n\n" and the selection,
// formed by the caller); `source_text` is what the pop-up works on.
struct ActionsStreamInput {
  AiRequest request;
  std::string source_text;
};

// The result window's stream of a captured text (`request.text`).
struct ResultStreamInput {
  AiRequest request;
  // Called on failure before the error is reported, when the capture removed
  // the selection from the target: it refocuses the target and pastes the
  // removed text back.
  std::function<void()> put_back_removed_text;
};

inline constexpr platform::Millis kResultWindowSettle{300};

void run_actions_ai_stream(StreamTaskContext& ctx, ActionsStreamInput input);
void run_result_ai_stream(StreamTaskContext& ctx, const ResultStreamInput& input);

// Start the tasks on the task pool; the caller does not wait. `ctx` must
// outlive them.
void start_actions_ai_stream(platform::WorkerPool& tasks, StreamTaskContext& ctx, ActionsStreamInput input);
void start_result_ai_stream(platform::WorkerPool& tasks, StreamTaskContext& ctx, ResultStreamInput input);

}  // namespace twk::ai
