// What the action runs that drive another application need: the capture
// services (desktop, clock, threads, shared state, our windows, the input
// lock), the action-error context, the streaming result task, and the calls
// into delivery and the windows that the composition wires. Made once and
// kept for the whole run of the program.
//
// Every call member may be left unset in tests; each use says what an
// unset call means.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "actions/report.h"
#include "ai/stream_tasks.h"
#include "capture/capture_services.h"
#include "capture/delivery_env.h"
#include "platform/worker_pool.h"

namespace twk::actions {

using capture::WindowHandle;

// Our own windows, as the runs use them.
struct WindowCalls {
  // Hides the window with this label when it exists; true when it existed.
  std::function<bool(std::string_view label)> hide_window;
  // Shows a typed trigger's result in the result window (the text it was
  // made from, the result, the mode), without waiting.
  std::function<void(const std::string& source, const std::string& result, const std::string& mode)>
      show_trigger_result;
  // Shows the "Text replaced" notification naming the undo shortcut,
  // without waiting.
  std::function<void(const std::string& undo_accelerator)> notify_text_replaced;
};

struct ActionRuns {
  const capture::CaptureServices& capture;
  ActionContext app;
  platform::WorkerPool& tasks;
  ai::StreamTaskContext& streams;
  // The verified delivery's fallbacks: the result window instead of a
  // paste, the report of a paste that did not arrive.
  const capture::DeliveryEnv& delivery;
  WindowCalls windows;
  // Called with the state locked just before the request is made; tests
  // use it to act at that moment (the user switching windows, closing the
  // target). Unset: nothing.
  std::function<void(const core::AppState&)> before_request;
};

// Reports through the action-error path (report.h).
inline void report(const ActionRuns& r, ActionError error) { report_action_error(r.app, std::move(error)); }

}  // namespace twk::actions

namespace twk::actions {

// The sign-in token, the own-key settings and the shared HTTP client, copied
// out of the state for one request (the caller holds the lock).
ai::AiRequest request_credentials(const core::AppState& state);

// Whether a request may go out: a sign-in token, or, with the own key
// switched on, the token or the key.
bool may_send_request(const ai::AiRequest& credentials);

// The typing pop-up's outcome line that a run announces (see popups.h).
enum class TypingOutcome : std::uint8_t { kNone = 0, kReplacesAbove = 1, kReplacesSelection = 2, kAddsBelow = 3 };
void set_typing_outcome(TypingOutcome outcome);

// {"credits": balance} as the pages read it (a signed number).
OrderedJson credits_payload(std::uint32_t credits);

}  // namespace twk::actions
