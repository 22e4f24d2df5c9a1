#include "clipboard/screen_capture.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "clipboard/images.h"

namespace twk::clipboard {
namespace {

std::string capture_failure_text(platform::ScreenCaptureStep step) {
  switch (step) {
    case platform::ScreenCaptureStep::kAccess:
      return std::string(kAccessFailed);
    case platform::ScreenCaptureStep::kPrepare:
      return std::string(kPrepareFailed);
    case platform::ScreenCaptureStep::kCopy:
    case platform::ScreenCaptureStep::kNone:
      break;
  }
  return std::string(kCaptureFailed);
}

}  // namespace

Result<core::ScreenCapture> capture_screen_region(platform::Screen& screen) {
  const platform::Rect area = screen.virtual_screen();
  const std::int64_t width = std::int64_t{area.right} - area.left;
  const std::int64_t height = std::int64_t{area.bottom} - area.top;
  if (width <= 0 || height <= 0) return fail(std::string(kMeasureFailed));
  platform::ScreenPixels shot = screen.capture(area);
  if (!shot.ok()) return fail(capture_failure_text(shot.failed_at));
  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(height);
  if (shot.bgra.size() != rgba_bytes(w, h)) return fail(std::string(kCaptureFailed));
  // In place: blue and red change places, and alpha is always opaque.
  std::vector<std::uint8_t>& px = shot.bgra;
  for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
    std::swap(px[i], px[i + 2]);
    px[i + 3] = 255;
  }
  core::ScreenCapture out;
  out.rgba = std::make_shared<const std::vector<std::uint8_t>>(std::move(px));
  out.width = w;
  out.height = h;
  out.x = area.left;
  out.y = area.top;
  return out;
}

Result<std::string> encode_screenshot(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  auto jpeg = rgba_to_jpeg(rgba, width, height, kScreenshotQuality);
  if (!jpeg) return fail("Could not encode the screenshot: " + jpeg.error());
  return std::string(kJpegDataUrlPrefix) + base64_encode(*jpeg);
}

Result<platform::ClipboardImage> check_ocr_region(const core::ScreenCapture& capture, std::int32_t x, std::int32_t y,
                                                  std::uint32_t width, std::uint32_t height) {
  const std::uint64_t left = x > 0 ? static_cast<std::uint64_t>(x) : 0;
  const std::uint64_t top = y > 0 ? static_cast<std::uint64_t>(y) : 0;
  const std::uint64_t right = std::min<std::uint64_t>(left + width, capture.width);
  const std::uint64_t bottom = std::min<std::uint64_t>(top + height, capture.height);
  if (right <= left || bottom <= top || capture.rgba == nullptr ||
      capture.rgba->size() < rgba_bytes(capture.width, capture.height)) {
    return fail(std::string(kSelectionOutside));
  }
  platform::ClipboardImage out;
  out.width = static_cast<std::uint32_t>(right - left);
  out.height = static_cast<std::uint32_t>(bottom - top);
  out.rgba.resize(rgba_bytes(out.width, out.height));
  const std::uint64_t row_bytes = std::uint64_t{out.width} * 4;
  const std::uint8_t* from = capture.rgba->data();
  std::uint8_t* to = out.rgba.data();
  for (std::uint64_t row = top; row < bottom; ++row, to += row_bytes) {
    std::copy_n(from + ((row * capture.width) + left) * 4, row_bytes, to);
  }
  return out;
}

Status show_region_overlay(core::SharedState& state, platform::Screen& screen, const OverlayWindowCalls& overlay) {
  if (overlay.exists && overlay.exists()) {
    if (overlay.focus) overlay.focus();
    return {};
  }
  auto shot = capture_screen_region(screen);
  if (!shot) return fail(shot.error());
  const platform::Rect area{shot->x, shot->y, static_cast<std::int32_t>(std::int64_t{shot->x} + shot->width),
                            static_cast<std::int32_t>(std::int64_t{shot->y} + shot->height)};
  // The old capture's pixels go when the last reader lets go of them.
  state.with([&shot](core::AppState& s) { s.region_ocr_capture = std::move(*shot); });
  if (!overlay.open) return {};
  return overlay.open(area);
}

void close_region_ocr(core::SharedState& state, const OverlayWindowCalls& overlay) {
  if (overlay.close && (!overlay.exists || overlay.exists())) overlay.close();
  state.with([](core::AppState& s) { s.region_ocr_capture.reset(); });
}

std::optional<core::ScreenCapture> held_capture(core::SharedState& state) {
  return state.with([](core::AppState& s) { return s.region_ocr_capture; });
}

Result<OrderedJson> region_ocr_frame(core::SharedState& state, const ScreenshotEncoder& encode) {
  const auto capture = held_capture(state);
  if (!capture || capture->rgba == nullptr) return fail(std::string(kNothingCaptured));
  auto image = encode(*capture->rgba, capture->width, capture->height);
  if (!image) return fail(image.error());
  OrderedJson out = OrderedJson::object();
  out["image"] = std::move(*image);
  out["width"] = capture->width;
  out["height"] = capture->height;
  return out;
}

}  // namespace twk::clipboard
