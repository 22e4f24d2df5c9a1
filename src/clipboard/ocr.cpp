#include "clipboard/ocr.h"

#include <utility>
#include <vector>

#include "base/strings.h"
#include "clipboard/images.h"

namespace twk::clipboard {
namespace {

using core::commands::CommandKind;
using platform::OcrStep;

std::string engine_failure_text(const platform::OcrOutcome& outcome) {
  switch (outcome.failed_at) {
    case OcrStep::kBuffer:
      return "Could not prepare the image: " + outcome.error;
    case OcrStep::kBitmap:
      return "Could not read the image: " + outcome.error;
    case OcrStep::kEngine:
      return std::string(kOcrNotAvailable);
    case OcrStep::kRecognize:
      return "Text recognition failed: " + outcome.error;
    case OcrStep::kResultText:
    case OcrStep::kNone:
      break;
  }
  return "Could not read the recognized text: " + outcome.error;
}

Status open_popup_centred(const ScreenTextDeps& deps, const std::string& text) {
  if (!deps.show_actions_popup_for_text) return fail(std::string(kPopupMissing));
  if (deps.center_next_actions_popup) deps.center_next_actions_popup();
  return deps.show_actions_popup_for_text(text);
}

// Steps 2 to 9 of a finish; the caller reports what fails.
Status read_selection(const ScreenTextDeps& deps, std::int32_t x, std::int32_t y, std::uint32_t width,
                      std::uint32_t height) {
  if (deps.overlay.close && (!deps.overlay.exists || deps.overlay.exists())) deps.overlay.close();
  if (width < kMinSelectionSide || height < kMinSelectionSide) {
    close_region_ocr(deps.state, deps.overlay);
    return {};
  }
  // Cut under the lock and take the capture out on success, so two finishes
  // of one capture cannot both read it.
  auto cut = deps.state.with([&](core::AppState& s) -> Result<platform::ClipboardImage> {
    if (!s.region_ocr_capture) return fail(std::string(kScreenshotExpired));
    auto region = check_ocr_region(*s.region_ocr_capture, x, y, width, height);
    if (region) s.region_ocr_capture.reset();
    return region;
  });
  if (!cut) return fail(cut.error());
  auto text = recognize_text(deps.engine, cut->rgba, cut->width, cut->height);
  cut->rgba = {};
  if (!text) return fail(text.error());
  if (text->empty()) return fail(std::string(kNoTextInArea));
  return open_popup_centred(deps, *text);
}

}  // namespace

Result<std::string> recognize_text(platform::TextRecognition& engine, std::span<const std::uint8_t> rgba,
                                   std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return fail(std::string(kImageEmpty));
  if (width > kMaxOcrSide || height > kMaxOcrSide) return fail(std::string(kImageTooLarge));
  const std::uint64_t bytes = rgba_bytes(width, height);
  if (rgba.size() < bytes) return fail(std::string(kImageIncomplete));
  std::vector<std::uint8_t> bgra(bytes);
  for (std::uint64_t i = 0; i < bytes; i += 4) {
    bgra[i] = rgba[i + 2];
    bgra[i + 1] = rgba[i + 1];
    bgra[i + 2] = rgba[i];
    bgra[i + 3] = 255;
  }
  const platform::OcrOutcome outcome = engine.recognize_bgra(bgra, width, height);
  if (!outcome.ok()) return fail(engine_failure_text(outcome));
  return std::string(trim(outcome.text));
}

void region_ocr_shortcut(const ScreenTextDeps& deps) {
  Status opened = show_region_overlay(deps.state, deps.screen, deps.overlay);
  if (!opened && deps.report_action_error) deps.report_action_error(opened.error());
}

Status finish_region_ocr(const ScreenTextDeps& deps, std::int32_t x, std::int32_t y, std::uint32_t width,
                         std::uint32_t height) {
  if (deps.usage) deps.usage("action_used", Json{{"mode", "ocr"}, {"surface", "screen_text"}});
  Status done = read_selection(deps, x, y, width, height);
  if (!done && deps.report_action_error) deps.report_action_error(done.error());
  return done;
}

Result<std::string> ocr_clipboard_image(const ScreenTextDeps& deps) {
  auto image = deps.clipboard.read_image();
  if (!image || image->width == 0 || image->height == 0) return fail(std::string(kNoClipboardImage));
  auto text = recognize_text(deps.engine, image->rgba, image->width, image->height);
  if (!text) return text;
  if (text->empty()) return fail(std::string(kNoTextInImage));
  return text;
}

Status run_screenshot_ocr(const ScreenTextDeps& deps) {
  auto text = ocr_clipboard_image(deps);
  if (!text) return fail(text.error());
  return open_popup_centred(deps, *text);
}

void register_screen_text_commands(core::commands::CommandTable& table, const ScreenTextDeps& deps) {
  const ScreenTextDeps* const d = &deps;
  table.add("start_region_ocr", CommandKind::kAsync, {},
            [d]() { return show_region_overlay(d->state, d->screen, d->overlay); });
  table.add("get_region_ocr_frame", CommandKind::kBlocking, {}, [d]() {
    return d->encode_frame ? region_ocr_frame(d->state, d->encode_frame) : region_ocr_frame(d->state);
  });
  table.add("close_region_ocr", CommandKind::kSync, {}, [d]() { close_region_ocr(d->state, d->overlay); });
  table.add("finish_region_ocr", CommandKind::kAsync, {"x", "y", "width", "height"},
            [d](std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
              return finish_region_ocr(*d, x, y, width, height);
            });
  table.add("ocr_clipboard_image", CommandKind::kBlocking, {}, [d]() { return ocr_clipboard_image(*d); });
  table.add("run_screenshot_ocr", CommandKind::kAsync, {}, [d]() { return run_screenshot_ocr(*d); });
}

}  // namespace twk::clipboard
