#include "clipboard/tesseract_engine.h"

#include <dlfcn.h>
#include <tesseract/capi.h>
#include <tesseract/version.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/shared_library.h"
#include "base/strings.h"

namespace twk::clipboard {
namespace {

using platform::OcrOutcome;
using platform::OcrStep;

OcrOutcome ocr_failed(OcrStep step, std::string error) {
  OcrOutcome out;
  out.failed_at = step;
  out.error = std::move(error);
  return out;
}

std::string data_folder(const TesseractOptions& options) {
  if (options.datapath) return *options.datapath;
  const char* prefix = std::getenv("TESSDATA_PREFIX");  // NOLINT(concurrency-mt-unsafe): read, never set
  if (prefix != nullptr && *prefix != '\0') return prefix;
  return std::string(kDebianTessdata);
}

bool has_language_data(const std::string& folder, const std::string& language) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::path(folder) / (language + ".traineddata"), ec);
}

// The engine reads RGBA (red first) and thresholds each colour channel.
std::vector<std::uint8_t> rgba_of_bgra(std::span<const std::uint8_t> bgra, std::uint64_t pixels) {
  std::vector<std::uint8_t> rgba(pixels * 4);
  const std::uint8_t* from = bgra.data();
  std::uint8_t* to = rgba.data();
  for (std::uint64_t i = 0; i < pixels; ++i, from += 4, to += 4) {
    to[0] = from[2];
    to[1] = from[1];
    to[2] = from[0];
    to[3] = from[3];
  }
  return rgba;
}

// The engine's library, loaded at the first engine made and kept: the
// engine and the dozen image and archive libraries it brings take about
// 3 MB of the program's resident set and run their set-up as they load,
// which a program that never reads the screen should not pay for at start. Only its C interface
// is used, through these entry points.
struct EngineLibrary {
  void* handle = nullptr;
  std::string error;  // why it could not be loaded
  decltype(&TessBaseAPICreate) create = nullptr;
  decltype(&TessBaseAPIDelete) destroy = nullptr;
  decltype(&TessBaseAPISetVariable) set_variable = nullptr;
  decltype(&TessBaseAPIInit2) init = nullptr;
  decltype(&TessBaseAPIEnd) end = nullptr;
  decltype(&TessBaseAPISetPageSegMode) set_page_seg_mode = nullptr;
  decltype(&TessBaseAPISetImage) set_image = nullptr;
  decltype(&TessBaseAPIRecognize) recognize = nullptr;
  decltype(&TessBaseAPIGetUTF8Text) utf8_text = nullptr;
  decltype(&TessDeleteText) delete_text = nullptr;
  decltype(&TessBaseAPIClear) clear = nullptr;
};

EngineLibrary load_engine_library() {
  EngineLibrary lib;
  SharedLibrary loader("libtesseract.so." + std::to_string(TESSERACT_MAJOR_VERSION), "the engine library");
  lib.handle = loader.handle();
  if (lib.handle == nullptr) {
    lib.error = loader.error();
    return lib;
  }
  loader.bind("TessBaseAPICreate", lib.create);
  loader.bind("TessBaseAPIDelete", lib.destroy);
  loader.bind("TessBaseAPISetVariable", lib.set_variable);
  loader.bind("TessBaseAPIInit2", lib.init);
  loader.bind("TessBaseAPIEnd", lib.end);
  loader.bind("TessBaseAPISetPageSegMode", lib.set_page_seg_mode);
  loader.bind("TessBaseAPISetImage", lib.set_image);
  loader.bind("TessBaseAPIRecognize", lib.recognize);
  loader.bind("TessBaseAPIGetUTF8Text", lib.utf8_text);
  loader.bind("TessDeleteText", lib.delete_text);
  loader.bind("TessBaseAPIClear", lib.clear);
  if (!loader.error().empty()) {
    lib.error = loader.error();
    lib.create = nullptr;
    return lib;
  }
  // The engine's OpenMP teams, when it has them, are kept to the reading
  // thread: spread over the cores they cost more CPU than they save, and
  // their idle threads spin, so on a busy machine a reading took a hundred
  // times longer. No active parallel level means every team is the calling
  // thread alone; the setting is the process's (nothing else here uses
  // OpenMP), and OMP_THREAD_LIMIT in the environment is read only as the
  // library loads.
  using SetLevels = void (*)(int);
  if (const auto set_levels = reinterpret_cast<SetLevels>(dlsym(lib.handle, "omp_set_max_active_levels"))) {
    set_levels(0);
  }
  return lib;
}

// Loaded once, never unloaded (engines made from it may live to the end).
const EngineLibrary& engine_library() {
  static const EngineLibrary lib = load_engine_library();
  return lib;
}

}  // namespace

std::string tesseract_language(std::string_view locale) {
  const std::string name = ascii_lower(locale);
  const std::string_view lang = std::string_view(name).substr(0, name.find_first_of("_.@-"));
  if (lang == "zh") {
    const bool traditional = name.find("tw") != std::string::npos || name.find("hk") != std::string::npos ||
                             name.find("mo") != std::string::npos || name.find("hant") != std::string::npos;
    return traditional ? "chi_tra" : "chi_sim";
  }
  static constexpr std::pair<std::string_view, std::string_view> kCodes[] = {
      {"en", "eng"}, {"c", "eng"},  {"posix", "eng"}, {"it", "ita"}, {"es", "spa"},
      {"de", "deu"}, {"fr", "fra"}, {"ja", "jpn"},    {"ar", "ara"},
  };
  for (const auto& [from, to] : kCodes) {
    if (lang == from) return std::string(to);
  }
  return {};
}

std::vector<std::string> user_ocr_languages(const std::function<std::string(const char*)>& env) {
  std::vector<std::string> out;
  auto add = [&out](std::string_view locale) {
    std::string code = tesseract_language(trim(locale));
    if (!code.empty() && std::find(out.begin(), out.end(), code) == out.end()) out.push_back(std::move(code));
  };
  const std::string list = env("LANGUAGE");
  for (const std::string_view part : split(list, ':')) add(part);
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    // The first of these that is set decides, as for the program's messages.
    const std::string value = env(name);
    if (!value.empty()) {
      add(value);
      break;
    }
  }
  add("en");
  return out;
}

TesseractRecognizer::TesseractRecognizer(TesseractOptions options) : options_(std::move(options)) {}

TesseractRecognizer::~TesseractRecognizer() {
  if (api_ != nullptr) {
    const EngineLibrary& lib = engine_library();
    lib.end(api_);
    lib.destroy(api_);
  }
}

OcrOutcome TesseractRecognizer::ensure_engine_locked() {
  if (api_ != nullptr) return {};
  const std::string folder = data_folder(options_);
  std::vector<std::string> wanted = options_.languages;
  if (wanted.empty()) {
    wanted = user_ocr_languages([](const char* name) {
      const char* v = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read, never set
      return std::string(v != nullptr ? v : "");
    });
  }
  for (const std::string& language : wanted) {
    if (!has_language_data(folder, language)) continue;
    const EngineLibrary& lib = engine_library();
    if (lib.create == nullptr) return ocr_failed(OcrStep::kEngine, lib.error);
    tesseract::TessBaseAPI* api = lib.create();
    // The engine's diagnostics ("Estimating resolution ...") are not ours to show.
    lib.set_variable(api, "debug_file", "/dev/null");
    if (lib.init(api, folder.c_str(), language.c_str(), tesseract::OEM_DEFAULT) != 0) {
      lib.end(api);
      lib.destroy(api);
      continue;
    }
    lib.set_page_seg_mode(api, tesseract::PSM_AUTO);
    api_ = api;
    language_ = language;
    ++engines_made_;
    return {};
  }
  std::string names;
  for (const std::string& language : wanted) names += (names.empty() ? "" : ", ") + language;
  return ocr_failed(OcrStep::kEngine, "no language data for " + names + " in " + folder);
}

OcrOutcome TesseractRecognizer::prepare() {
  const std::lock_guard lock(mu_);
  return ensure_engine_locked();
}

OcrOutcome TesseractRecognizer::recognize_bgra(std::span<const std::uint8_t> bgra, std::uint32_t width,
                                               std::uint32_t height) {
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (width == 0 || height == 0 || bgra.size() / 4 < pixels) {
    return ocr_failed(OcrStep::kBuffer, "the pixel data does not match a " + std::to_string(width) + "x" +
                                            std::to_string(height) + " image");
  }
  // The engine keeps sizes in int; its own limit per side is far lower.
  constexpr std::uint32_t kEngineMaxSide = 32767;
  if (width > kEngineMaxSide || height > kEngineMaxSide) {
    return ocr_failed(OcrStep::kBitmap, "the image is larger than the engine reads");
  }
  const std::vector<std::uint8_t> rgba = rgba_of_bgra(bgra, pixels);

  const std::lock_guard lock(mu_);
  if (OcrOutcome made = ensure_engine_locked(); !made.ok()) return made;
  const EngineLibrary& lib = engine_library();
  lib.set_image(api_, rgba.data(), static_cast<int>(width), static_cast<int>(height), 4, static_cast<int>(width) * 4);
  OcrOutcome out;
  if (lib.recognize(api_, nullptr) != 0) {
    out = ocr_failed(OcrStep::kRecognize, "the engine could not read the image");
  } else {
    char* text = lib.utf8_text(api_);
    if (text == nullptr) {
      out = ocr_failed(OcrStep::kResultText, "the engine gave no text");
    } else {
      out.text = text;
      lib.delete_text(text);
    }
  }
  // The image and its results go; the engine stays for the next reading.
  lib.clear(api_);
  return out;
}

std::string TesseractRecognizer::language() const {
  const std::lock_guard lock(mu_);
  return language_;
}

int TesseractRecognizer::engines_made() const {
  const std::lock_guard lock(mu_);
  return engines_made_;
}

}  // namespace twk::clipboard
