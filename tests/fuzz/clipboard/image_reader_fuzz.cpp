// Feeds any bytes to the image reader. A picture it answers must be whole
// (width x height x 4 bytes, opaque) and must go through the thumbnail, the
// fingerprint and the encoder like a clipboard image.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "clipboard/images.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace twk::clipboard;
  auto decoded = decode_clip_image(std::span<const std::uint8_t>(data, size));
  if (!decoded) {
    check(decoded.error().rfind("Could not decode the image: ", 0) == 0);
    return 0;
  }
  const auto& image = *decoded;
  check(check_clip_image(image.width, image.height, image.rgba.size()).ok());
  check(image.rgba.size() == rgba_bytes(image.width, image.height));
  for (std::size_t i = 3; i < image.rgba.size(); i += 4) check(image.rgba[i] == 255);
  // Small pictures only beyond this point, to keep each run short.
  if (image.rgba.size() > std::size_t{4} * 1024 * 1024) return 0;
  const auto thumb = make_thumbnail(image.rgba, image.width, image.height);
  check(thumb.width <= kThumbMaxSide && thumb.height <= kThumbMaxSide && thumb.width >= 1 && thumb.height >= 1);
  (void)clip_image_fingerprint(image.rgba, image.width, image.height);
  auto again = encode_clip_jpeg(thumb.rgba, thumb.width, thumb.height, kThumbQuality);
  check(again.ok());
  return 0;
}
