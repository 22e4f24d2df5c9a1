// Clipboard pictures for the clipboard tests.
#pragma once

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// The picture inside a "data:image/jpeg;base64,..." URL.
inline Result<platform::ClipboardImage> decode_jpeg_data_url(std::string_view url) {
  if (url.rfind(kJpegDataUrlPrefix, 0) != 0) return fail(std::string("not a JPEG data URL"));
  const std::string_view b64 = url.substr(kJpegDataUrlPrefix.size());
  if (b64.size() < 4 || b64.size() % 4 != 0) return fail(std::string("bad base64 length"));
  std::vector<std::uint8_t> jpeg(b64.size());
  const int n =
      EVP_DecodeBlock(jpeg.data(), reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  if (n <= 0) return fail(std::string("bad base64"));
  const auto padding = static_cast<std::size_t>(std::count(b64.end() - 2, b64.end(), '='));
  jpeg.resize(static_cast<std::size_t>(n) - padding);
  return decode_clip_image(jpeg);
}

}  // namespace twk::clipboard::test_images
