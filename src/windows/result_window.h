// The result window (label "ai-result"): an AI answer shown in a window of
// its own. Every call records the result first; an open window is focused
// and sent the new result, otherwise the window is built on the monitor
// under the cursor and its page reads the pending result when it loads.
#pragma once

#include <string>

#include "base/result.h"
#include "core/state/records.h"
#include "windows/placement.h"
#include "windows/window_env.h"

namespace twk::windows {

inline constexpr host::LogicalSize kResultWindowSize{820, 660};
inline constexpr host::LogicalSize kResultWindowMinSize{400, 300};
// The window's top edge stays at least this far below the monitor's top.
inline constexpr double kResultWindowTopMargin = 20;
inline constexpr host::Rgba kResultPlainBackground{19, 19, 22, 255};

// Centred on the monitor, its top edge kept 20 pixels below the monitor's.
host::LogicalPosition result_window_position(const LogicalRect& monitor);

// The (prompt, mode) pair the page's Insert action uses.
void store_ai_result(WindowEnv& env, const std::string& prompt, const std::string& mode);

// Stores the record as the pending result and the insert pair (one write of
// the shared state, so a reader never sees the record of one call beside the
// pair of another), then focuses the open window and sends every page
// "ai-result-data", or builds the window. A failed build keeps what was
// stored and answers "Failed to create AI result window: {error}". Runs off
// the event loop.
Status show_ai_result_window(WindowEnv& env, const core::AiResultData& data);

// The typed trigger's result, shown on a thread of its own; errors dropped.
void show_trigger_result_task(WindowEnv& env, core::AiResultData data);

}  // namespace twk::windows
