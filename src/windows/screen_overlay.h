// The screen-text overlay (label "ocr-overlay"): a transparent window laid
// exactly over the whole virtual screen, in device pixels, on which the user
// drags the rectangle whose text is read. The screenshot is taken before
// the overlay is built and is kept in the shared state for the selection.
#pragma once

#include <functional>
#include <string_view>

#include "base/result.h"
#include "core/state/records.h"
#include "platform/geometry.h"
#include "windows/window_env.h"

namespace twk::windows {

inline constexpr std::string_view kOcrOverlayLabel = "ocr-overlay";

// Builds the overlay over `area` of the desktop in device pixels, shows and
// focuses it. A failed build answers "Could not open the selector: " and
// the host's text. Runs off the event loop.
Status open_ocr_overlay_window(WindowEnv& env, const platform::Rect& area);

// Takes a screenshot of the whole virtual screen; its error text travels
// back unchanged.
using CaptureScreen = std::function<Result<core::ScreenCapture>()>;

// An open overlay only takes the focus (no new screenshot). Otherwise: the
// screenshot (its failure leaves the stored one and builds nothing), stored
// as region_ocr_capture, then the overlay built, placed and sized to the
// capture's device rectangle, shown and focused. A failed build answers
// "Could not open the selector: " and the host's text; the capture stays.
// Runs off the event loop.
Status show_ocr_overlay_window(WindowEnv& env, const CaptureScreen& capture_screen);

}  // namespace twk::windows
