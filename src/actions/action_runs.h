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
#include "platform/worker_pool.h"

namespace twk::actions {

using capture::WindowHandle;

// The verified delivery and its fallbacks.
struct DeliveryCalls {
  // True for a null handle, else the window exists and is in front. Unset:
  // the window exists and is the foreground window.
  std::function<bool(WindowHandle)> is_target_foreground;
  // What the target field holds once a paste has settled; unset: nothing read.
  std::function<std::optional<std::string>()> read_focused_text_after_delay;
  // Whether the read-back text shows the pasted text. Unset: equal after
  // trimming.
  std::function<bool(std::string_view read, std::string_view expected)> texts_match;
  // The result window instead of a paste (result, the text it was made
  // from, the mode). Unset: nothing is shown.
  std::function<void(const std::string& result, const std::string& source, const std::string& mode)>
      show_result_fallback;
  // A paste that did not arrive (result, preview of the source, mode).
  std::function<void(const std::string& result, const std::string& preview, const std::string& mode)>
      report_palette_paste_failed;
  // The manual-paste hint of a mode. Unset: none.
  std::function<std::string(const std::string& mode)> manual_paste_hint;
  // The foreground application takes WM_PASTE before Ctrl+V; unset: none does.
  std::function<bool()> target_needs_wm_paste;
  std::function<void()> wm_paste_to_target;
};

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
  DeliveryCalls delivery;
  WindowCalls windows;
  // The display name of the foreground application's category ("Messaging",
  // ...); none when no context is known. Unset: none.
  std::function<std::optional<std::string>(const core::AppState&)> app_category;
};

// Reports through the action-error path (report.h).
inline void report(const ActionRuns& r, ActionError error) { report_action_error(r.app, std::move(error)); }

}  // namespace twk::actions

namespace twk::actions {

// The sign-in token, the own-key settings and the shared HTTP client, copied
// out of the state for one request (the caller holds the lock).
ai::AiRequest request_credentials(const core::AppState& state);

// {"credits": balance} as the pages read it (a signed number).
OrderedJson credits_payload(std::uint32_t credits);

}  // namespace twk::actions
