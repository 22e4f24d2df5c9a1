// The committed text-recognition fixtures (tests/fixtures/ocr, made by its
// make_fixtures.py): each NAME.png with its text in NAME.txt.
#pragma once

#include <leptonica/allheaders.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "base/result.h"
#include "base/strings.h"
#include "clipboard/images.h"
#include "platform/clipboard.h"

namespace twk::clipboard::ocr_fixtures {

inline std::string path(const std::string& file) { return std::string(TWK_OCR_FIXTURES) + "/" + file; }

inline std::string read_text(const std::string& file) {
  std::ifstream in(path(file), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The PNG's pixels as opaque RGBA.
inline Result<platform::ClipboardImage> load_png(const std::string& name) {
  PIX* raw = pixRead(path(name + ".png").c_str());
  if (raw == nullptr) return fail("cannot read " + path(name + ".png"));
  PIX* pix = pixConvertTo32(raw);
  pixDestroy(&raw);
  if (pix == nullptr) return fail(std::string("cannot convert ") + name);
  platform::ClipboardImage img;
  img.width = pixGetWidth(pix);
  img.height = pixGetHeight(pix);
  img.rgba.resize(rgba_bytes(img.width, img.height));
  std::uint8_t* to = img.rgba.data();
  for (std::uint32_t y = 0; y < img.height; ++y) {
    for (std::uint32_t x = 0; x < img.width; ++x, to += 4) {
      l_int32 r = 0;
      l_int32 g = 0;
      l_int32 b = 0;
      pixGetRGBPixel(pix, static_cast<l_int32>(x), static_cast<l_int32>(y), &r, &g, &b);
      to[0] = static_cast<std::uint8_t>(r);
      to[1] = static_cast<std::uint8_t>(g);
      to[2] = static_cast<std::uint8_t>(b);
      to[3] = 255;
    }
  }
  pixDestroy(&pix);
  return img;
}

// Words joined by single spaces: the engine joins lines and blocks its own
// way, which the comparison leaves out.
inline std::string words(std::string_view text) {
  std::string out;
  for (std::string_view w : split_words(text)) out += (out.empty() ? "" : " ") + std::string(w);
  return out;
}

}  // namespace twk::clipboard::ocr_fixtures
