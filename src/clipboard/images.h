// Clipboard images: the sampled fingerprint that tells a new image from the
// last one, the thumbnail, JPEG encoding and decoding, and saving an image
// into the private image folder. Every size is computed in 64 bits, so no
// product of a width and a height can wrap.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "clipboard/image_folder.h"
#include "platform/clipboard.h"

namespace twk::clipboard {

inline constexpr std::uint32_t kThumbMaxSide = 240;
inline constexpr int kImageQuality = 90;
inline constexpr int kThumbQuality = 70;
inline constexpr std::uint64_t kFingerprintStride = 61;  // one byte of the pixels in 61 takes part
// Larger images are not recorded: a 16384 x 16384 picture is already 1 GiB of
// pixels, and JPEG itself ends at 65,535 on a side.
inline constexpr std::uint32_t kMaxImageSide = 16384;
inline constexpr std::uint64_t kMaxImagePixels = std::uint64_t{64} * 1024 * 1024;
// An image file read back is refused beyond this size.
inline constexpr std::uint64_t kMaxImageFileBytes = std::uint64_t{256} * 1024 * 1024;

inline constexpr std::string_view kJpegDataUrlPrefix = "data:image/jpeg;base64,";

// width x height x 4 in 64 bits.
constexpr std::uint64_t rgba_bytes(std::uint32_t width, std::uint32_t height) {
  return std::uint64_t{width} * height * 4;
}

// Why an image of this size with this many bytes of pixels is not taken;
// fine when it is. "The image is empty." (a side of 0), "The image data is
// shorter than its size." (fewer than width x height x 4 bytes), "The image is
// too large ({w}×{h})." (beyond the limits above).
Status check_clip_image(std::uint32_t width, std::uint32_t height, std::uint64_t buffer_bytes);

// SipHash-1-3 over the width and height (4 bytes little-endian each), the
// buffer length (8 bytes little-endian) and the bytes at 0, 61, 122, ...
std::uint64_t clip_image_fingerprint(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

// The thumbnail's size: the longer side at most 240, never enlarged, with
// 32-bit floating-point arithmetic; each side at least 1.
Size thumbnail_size(std::uint32_t width, std::uint32_t height);

// The thumbnail's pixels by nearest-neighbour sampling (the image is checked).
platform::ClipboardImage make_thumbnail(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);

// A JPEG of the RGB values of RGBA pixels (alpha dropped, not blended), at
// any size JPEG allows; the error is the encoder's own message.
Result<std::vector<std::uint8_t>> rgba_to_jpeg(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                               std::uint32_t height, int quality);

// The same for a clipboard image (checked against the limits above).
// Error: "Could not encode the image: {encoder's message}".
Result<std::vector<std::uint8_t>> encode_clip_jpeg(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                   std::uint32_t height, int quality);

// Standard base64 with padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// The decoded RGBA picture of an image file's bytes, the format told by the
// content. Error: "Could not decode the image: {reason}".
Result<platform::ClipboardImage> decode_clip_image(std::span<const std::uint8_t> bytes);

// Reads and decodes an image file. Errors: "Could not read the image:
// {system message}" and those of decode_clip_image.
Result<platform::ClipboardImage> read_clip_image_file(const std::string& path);

struct SavedImage {
  std::string path;
  std::string thumb;  // "data:image/jpeg;base64,..."
};

// The full image as a JPEG file in the folder, then the thumbnail data URL.
// A thumbnail that fails leaves the written file behind, as nothing refers
// to it.
Result<SavedImage> save_clip_image(const ImageFolder& folder, std::int64_t wall_ms, std::span<const std::uint8_t> rgba,
                                   std::uint32_t width, std::uint32_t height);

}  // namespace twk::clipboard
