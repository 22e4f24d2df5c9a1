// The screen-text overlay (label "ocr-overlay"): a transparent window laid
// exactly over the whole virtual screen, in device pixels, on which the user
// drags the rectangle whose text is read. The region flow
// (clipboard/screen_capture.h) takes the screenshot and keeps it in the
// shared state for the selection, then builds the overlay through this.
#pragma once

#include <string_view>

#include "base/result.h"
#include "platform/geometry.h"
#include "windows/window_env.h"

namespace twk::windows {

inline constexpr std::string_view kOcrOverlayLabel = "ocr-overlay";

// Builds the overlay over `area` of the desktop in device pixels, shows and
// focuses it. A failed build answers "Could not open the selector: " and
// the host's text. Runs off the event loop.
Status open_ocr_overlay_window(WindowEnv& env, const platform::Rect& area);

}  // namespace twk::windows
