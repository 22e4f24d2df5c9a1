// Clipboard pictures for the clipboard tests.
#pragma once

#include <cstdint>

#include "clipboard/images.h"
#include "platform/clipboard.h"

namespace twk::clipboard::test_images {

// Every byte of every pixel (alpha too) set to `shade`.
inline platform::ClipboardImage solid(std::uint32_t w, std::uint32_t h, std::uint8_t shade) {
  platform::ClipboardImage img;
  img.width = w;
  img.height = h;
  img.rgba.assign(rgba_bytes(w, h), shade);
  return img;
}

}  // namespace twk::clipboard::test_images
