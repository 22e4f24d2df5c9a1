// The result window (label "ai-result"): shown with a result record, built
// on the monitor under the cursor when it does not exist yet.
#pragma once

#include "base/result.h"
#include "core/state/records.h"
#include "windows/window_env.h"

namespace twk::windows {

inline constexpr host::LogicalSize kResultWindowSize{820, 660};
inline constexpr host::LogicalSize kResultWindowMinSize{400, 300};

// Stores the record as the pending result, then shows the existing window and
// sends it "ai-result-data" with the record, or builds the window (its page
// reads the pending result when it loads). The build's error as
// "Failed to create AI result window: {error}". Runs off the event loop.
Status show_ai_result_window(WindowEnv& env, const core::AiResultData& data);

}  // namespace twk::windows
