// Region text and clipboard-image text: the recogniser over the platform's
// text-recognition engine, and the commands that feed it and hand the text
// to the quick-actions pop-up.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "clipboard/screen_capture.h"
#include "core/commands/command_table.h"
#include "core/state/app_state.h"
#include "platform/clipboard.h"
#include "platform/screen.h"
#include "platform/text_recognition.h"

namespace twk::clipboard {

inline constexpr std::uint32_t kMaxOcrSide = 10000;
// A selection smaller than this on either side cancels quietly.
inline constexpr std::uint32_t kMinSelectionSide = 8;

inline constexpr std::string_view kImageEmpty = "Image is empty.";
inline constexpr std::string_view kImageTooLarge = "Image is too large to read.";
inline constexpr std::string_view kImageIncomplete = "Image data is incomplete.";
inline constexpr std::string_view kOcrNotAvailable =
    "Windows OCR is not available. Add a language pack in Windows settings.";
inline constexpr std::string_view kScreenshotExpired = "The screenshot expired. Try again.";
inline constexpr std::string_view kNoTextInArea = "No readable text in that area.";
inline constexpr std::string_view kNoClipboardImage =
    "No image on the clipboard. Take a screenshot first, then try again.";
inline constexpr std::string_view kNoTextInImage = "No readable text found in that image.";

// The text of an RGBA image (rows top-down, any bytes past width x height x
// 4 ignored), trimmed of white space; may be empty. Blocks until the engine
// is done. Errors, checked in this order: kImageEmpty, kImageTooLarge (a
// side over 10,000), kImageIncomplete, then the engine's step: "Could not
// prepare the image: {}", "Could not read the image: {}", kOcrNotAvailable,
// "Text recognition failed: {}", "Could not read the recognized text: {}".
Result<std::string> recognize_text(platform::TextRecognition& engine, std::span<const std::uint8_t> rgba,
                                   std::uint32_t width, std::uint32_t height);

struct ScreenTextDeps {
  core::SharedState& state;
  platform::Screen& screen;
  platform::Clipboard& clipboard;
  platform::TextRecognition& engine;
  // The selection overlay window; unset calls: no window.
  OverlayWindowCalls overlay;
  // Sends a usage event with its properties; unset: dropped.
  std::function<void(std::string_view event, Json properties)> usage;
  // Opens the quick-actions pop-up with this text as its input; the error
  // is the pop-up's own (busy included). Unset: kPopupMissing.
  std::function<Status(const std::string& text)> show_actions_popup_for_text;
  // Makes the next quick-actions pop-up open centred on its monitor, once.
  // Unset: nothing.
  std::function<void()> center_next_actions_popup;
  // Classifies a failure text and reports it through the action-error
  // path. Unset: not reported.
  std::function<void(const std::string& error)> report_action_error;
  // The frame encoder; unset: encode_screenshot.
  ScreenshotEncoder encode_frame;
};

inline constexpr std::string_view kPopupMissing = "Quick actions are not available.";

// The "Screen Text" shortcut's task: opens the selector like
// start_region_ocr, and reports a failure (a capture text, the window's)
// through report_action_error, as a failed action.
void region_ocr_shortcut(const ScreenTextDeps& deps);

// The end of the region flow: reads the selection out of the held capture
// and opens the quick-actions pop-up with its text. A selection under 8 px
// on a side closes everything quietly. Every failure is reported through
// report_action_error and is the reply.
Status finish_region_ocr(const ScreenTextDeps& deps, std::int32_t x, std::int32_t y, std::uint32_t width,
                         std::uint32_t height);

// The text of the clipboard's image, never empty.
Result<std::string> ocr_clipboard_image(const ScreenTextDeps& deps);

// The clipboard image's text into the quick-actions pop-up (centred).
// Failures are the reply only: no report, no usage event.
Status run_screenshot_ocr(const ScreenTextDeps& deps);

// The region-text commands: start_region_ocr, get_region_ocr_frame,
// close_region_ocr, finish_region_ocr, ocr_clipboard_image,
// run_screenshot_ocr. The deps must outlive the table.
void register_screen_text_commands(core::commands::CommandTable& table, const ScreenTextDeps& deps);

}  // namespace twk::clipboard
