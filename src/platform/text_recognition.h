// Text recognition of pixels. One call runs the engine's whole road:
// wrapping the pixels in a buffer, making a bitmap, creating an engine for
// the user's languages (a new one each call), recognising and reading the
// result's text. A failure names the step and carries the platform's own
// message, which callers put into their sentences.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace twk::platform {

enum class OcrStep { kNone, kBuffer, kBitmap, kEngine, kRecognize, kResultText };

struct OcrOutcome {
  OcrStep failed_at = OcrStep::kNone;
  std::string error;  // the platform's message for the failed step
  std::string text;   // UTF-8, as the engine joined it (untrimmed)
  bool ok() const { return failed_at == OcrStep::kNone; }
};

class TextRecognition {
 public:
  virtual ~TextRecognition() = default;
  // `bgra`: width * height * 4 bytes, rows top-down, blue first.
  virtual OcrOutcome recognize_bgra(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height) = 0;
};

}  // namespace twk::platform
