// The still picture of the whole virtual screen behind region text: taking
// it, holding it in the shared state while the selection overlay is open,
// serving it to the overlay page as a JPEG, and cutting the chosen rectangle
// out of it.
//
// Every coordinate is in device pixels relative to the virtual screen's
// top-left corner, which is the capture's pixel (0, 0); the origin is used
// only to place the overlay. Every sum of a coordinate and a size and every
// buffer size is computed in 64 bits, so no selection can wrap around.
//
// The held capture's pixels are shared and never changed: readers copy the
// handle under the state lock and work on the pixels after unlocking.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "core/state/app_state.h"
#include "platform/clipboard.h"
#include "platform/geometry.h"
#include "platform/screen.h"

namespace twk::clipboard {

inline constexpr int kScreenshotQuality = 82;

inline constexpr std::string_view kMeasureFailed = "Could not measure the screen.";
inline constexpr std::string_view kAccessFailed = "Could not access the screen.";
inline constexpr std::string_view kPrepareFailed = "Could not prepare the screen capture.";
inline constexpr std::string_view kCaptureFailed = "Could not capture the screen.";
inline constexpr std::string_view kNothingCaptured = "Nothing captured.";
inline constexpr std::string_view kSelectionOutside = "That selection is outside the screen.";

// A new picture of the whole virtual screen, RGBA with alpha 255, with the
// screen's origin. Does not touch the shared state. Errors: the four texts
// above, one for each step that can fail (measure, access, prepare, copy).
Result<core::ScreenCapture> capture_screen_region(platform::Screen& screen);

// "data:image/jpeg;base64,..." of the pixels at full size, quality 82, alpha
// dropped. Error: "Could not encode the screenshot: {encoder's message}".
Result<std::string> encode_screenshot(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);

// The part of the rectangle (x, y, width, height) that lies inside the
// capture, as a plain RGBA image. A negative start is clipped at 0, an end
// past the capture's edge at that edge. Error: kSelectionOutside when
// nothing of the rectangle lies inside.
Result<platform::ClipboardImage> check_ocr_region(const core::ScreenCapture& capture, std::int32_t x, std::int32_t y,
                                                  std::uint32_t width, std::uint32_t height);

// The selection overlay window (label `ocr-overlay`) as the region flow
// drives it. The window layer implements it; every call may be left unset
// (no window: the flow keeps only the capture).
struct OverlayWindowCalls {
  // True while the overlay window exists.
  std::function<bool()> exists;
  // Builds the overlay at `area` of the desktop (device pixels), shows and
  // focuses it; the error is the selector's own text ("Could not open the
  // selector: {host's message}").
  std::function<Status(const platform::Rect& area)> open;
  std::function<void()> focus;
  // Asks the host to close the overlay when it exists; errors are dropped.
  std::function<void()> close;
};

// Opens the selector: when the overlay exists it is only focused and no
// picture is taken; otherwise a new capture replaces any held one and the
// overlay is opened over it. Errors: the capture's texts unchanged, nothing
// stored; the overlay's error unchanged, the new capture kept (the next
// opening shows a fresh one; closing drops it).
Status show_region_overlay(core::SharedState& state, platform::Screen& screen, const OverlayWindowCalls& overlay);

// Closes the overlay (when it exists) and drops the held capture. Never fails.
void close_region_ocr(core::SharedState& state, const OverlayWindowCalls& overlay);

// The held capture's handle, taken under the state lock; empty when none.
std::optional<core::ScreenCapture> held_capture(core::SharedState& state);

using ScreenshotEncoder =
    std::function<Result<std::string>(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height)>;

// {"image": data URL, "width", "height"} of the held capture, which stays
// held. The state is locked only to take the capture's handle; the encoding
// runs after unlocking. Errors: kNothingCaptured, the encoder's error.
Result<OrderedJson> region_ocr_frame(core::SharedState& state, const ScreenshotEncoder& encode = encode_screenshot);

}  // namespace twk::clipboard
