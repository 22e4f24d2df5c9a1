// Text recognition on this platform: the Tesseract engine behind the
// platform's text-recognition interface.
//
// The engine's library is loaded at the first engine made, not with the
// program. The engine is made at the first reading, for the first of the user's
// languages whose data is installed, and kept for every later reading (its
// set-up costs far more than reading a screen region). Readings take turns
// on it. A reading that fails leaves the engine cleared and ready for the
// next one; an engine that could not be made is tried again at the next
// reading, so installing the language data needs no restart.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_recognition.h"

namespace tesseract {
class TessBaseAPI;
}

namespace twk::clipboard {

// The folder Debian installs the language data into.
inline constexpr std::string_view kDebianTessdata = "/usr/share/tesseract-ocr/5/tessdata";

struct TesseractOptions {
  // The language data folder; unset: $TESSDATA_PREFIX, else Debian's.
  std::optional<std::string> datapath;
  // Tesseract language codes in order of preference; empty: the user's
  // languages (user_ocr_languages).
  std::vector<std::string> languages;
};

// The engine's language codes for the user's locale settings, in order:
// LANGUAGE (a colon list), LC_ALL, LC_MESSAGES, LANG; "C" and "POSIX" stand
// for English, and English closes the list when nothing else names it.
// `env` reads one variable (unset: empty).
std::vector<std::string> user_ocr_languages(const std::function<std::string(const char*)>& env);

// The Tesseract code of a locale name ("de_DE.UTF-8" gives "deu",
// "zh_TW" "chi_tra"); empty for a language without one.
std::string tesseract_language(std::string_view locale);

class TesseractRecognizer final : public platform::TextRecognition {
 public:
  explicit TesseractRecognizer(TesseractOptions options = {});
  ~TesseractRecognizer() override;
  TesseractRecognizer(const TesseractRecognizer&) = delete;
  TesseractRecognizer& operator=(const TesseractRecognizer&) = delete;

  platform::OcrOutcome recognize_bgra(std::span<const std::uint8_t> bgra, std::uint32_t width,
                                      std::uint32_t height) override;

  // Makes the engine now when it does not exist yet (start-up may warm it);
  // the error says why it could not be made.
  platform::OcrOutcome prepare();
  // The language the engine was made for; empty before it exists.
  std::string language() const;
  // How many times an engine was made (stays 1 while it is reused).
  int engines_made() const;

 private:
  platform::OcrOutcome ensure_engine_locked();

  TesseractOptions options_;
  mutable std::mutex mu_;
  tesseract::TessBaseAPI* api_ = nullptr;  // made, ended and deleted through the engine library
  std::string language_;
  int engines_made_ = 0;
};

}  // namespace twk::clipboard
