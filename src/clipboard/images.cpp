#include "clipboard/images.h"

#include <openssl/evp.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>

#include "clipboard/fingerprint.h"

namespace twk::clipboard {
namespace {

struct TjFree {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjFree>;

struct TjBufferFree {
  void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

// A float truncated toward zero into 32 bits: negative values give 0, values
// beyond the range its maximum.
std::uint32_t truncate_u32(float value) {
  if (!(value > 0.0F)) return 0;
  if (value >= 4294967296.0F) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

bool is_jpeg(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

std::string decode_failure(std::string_view reason) { return "Could not decode the image: " + std::string(reason); }

}  // namespace

Status check_clip_image(std::uint32_t width, std::uint32_t height, std::uint64_t buffer_bytes) {
  if (width == 0 || height == 0) return fail("The image is empty.");
  if (width > kMaxImageSide || height > kMaxImageSide || std::uint64_t{width} * height > kMaxImagePixels) {
    return fail("The image is too large (" + std::to_string(width) + "\u00D7" + std::to_string(height) + ").");
  }
  if (buffer_bytes < rgba_bytes(width, height)) return fail("The image data is shorter than its size.");
  return {};
}

std::uint64_t clip_image_fingerprint(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  SipHash13 h;
  h.write_u32_le(width);
  h.write_u32_le(height);
  h.write_u64_le(static_cast<std::uint64_t>(rgba.size()));
  for (std::uint64_t at = 0; at < rgba.size(); at += kFingerprintStride) h.write_byte(rgba[at]);
  return h.finish();
}

Size thumbnail_size(std::uint32_t width, std::uint32_t height) {
  float scale = static_cast<float>(std::max(width, height)) / static_cast<float>(kThumbMaxSide);
  if (scale < 1.0F) scale = 1.0F;
  Size s{truncate_u32(static_cast<float>(width) / scale), truncate_u32(static_cast<float>(height) / scale)};
  s.width = std::max<std::uint32_t>(s.width, 1);
  s.height = std::max<std::uint32_t>(s.height, 1);
  return s;
}

platform::ClipboardImage make_thumbnail(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  float scale = static_cast<float>(std::max(width, height)) / static_cast<float>(kThumbMaxSide);
  if (scale < 1.0F) scale = 1.0F;
  const Size size = thumbnail_size(width, height);
  platform::ClipboardImage out;
  out.width = size.width;
  out.height = size.height;
  out.rgba.resize(rgba_bytes(size.width, size.height));
  // The source column of each output column, once.
  std::vector<std::uint64_t> columns(size.width);
  for (std::uint32_t x = 0; x < size.width; ++x) {
    columns[x] = std::min(truncate_u32(static_cast<float>(x) * scale), width - 1);
  }
  std::uint8_t* to = out.rgba.data();
  for (std::uint32_t y = 0; y < size.height; ++y) {
    const std::uint64_t row = std::min(truncate_u32(static_cast<float>(y) * scale), height - 1);
    const std::uint8_t* from = rgba.data() + row * width * 4;
    for (std::uint32_t x = 0; x < size.width; ++x, to += 4) std::copy_n(from + columns[x] * 4, 4, to);
  }
  return out;
}

Result<std::vector<std::uint8_t>> rgba_to_jpeg(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                               std::uint32_t height, int quality) {
  constexpr std::uint32_t kJpegMaxSide = 65535;
  if (width == 0 || height == 0) return fail(std::string("the image is empty"));
  if (width > kJpegMaxSide || height > kJpegMaxSide) return fail(std::string("the image is too large for JPEG"));
  if (rgba.size() < rgba_bytes(width, height)) return fail(std::string("the pixel data is shorter than the image"));
  const TjHandle tj(tjInitCompress());
  if (!tj) return fail(std::string(tjGetErrorStr2(nullptr)));
  unsigned char* jpeg = nullptr;
  unsigned long jpeg_size = 0;
  // RGBX reads three bytes of every four: the alpha byte is skipped, and the
  // colour values go in unchanged.
  const int rc = tjCompress2(tj.get(), rgba.data(), static_cast<int>(width), static_cast<int>(width) * 4,
                             static_cast<int>(height), TJPF_RGBX, &jpeg, &jpeg_size, TJSAMP_420, quality, 0);
  const std::unique_ptr<unsigned char, TjBufferFree> owned(jpeg);
  if (rc != 0) return fail(std::string(tjGetErrorStr2(tj.get())));
  return std::vector<std::uint8_t>(jpeg, jpeg + jpeg_size);
}

Result<std::vector<std::uint8_t>> encode_clip_jpeg(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                   std::uint32_t height, int quality) {
  auto failed = [](std::string_view reason) { return fail("Could not encode the image: " + std::string(reason)); };
  if (auto ok = check_clip_image(width, height, rgba.size()); !ok) return failed(ok.error());
  auto jpeg = rgba_to_jpeg(rgba, width, height, quality);
  if (!jpeg) return failed(jpeg.error());
  return jpeg;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  // EVP_EncodeBlock takes an int length: feed it in slices that fit.
  constexpr std::size_t kSlice = std::size_t{3} * 1024 * 1024;
  std::size_t in = 0;
  std::size_t at = 0;
  while (in < bytes.size()) {
    const std::size_t n = std::min(kSlice, bytes.size() - in);
    at += static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + at), bytes.data() + in, static_cast<int>(n)));
    in += n;
  }
  out.resize(at);
  return out;
}

Result<platform::ClipboardImage> decode_clip_image(std::span<const std::uint8_t> bytes) {
  if (!is_jpeg(bytes)) return fail(decode_failure("the image format could not be determined"));
  if (bytes.size() > std::numeric_limits<unsigned long>::max()) return fail(decode_failure("the file is too large"));
  const TjHandle tj(tjInitDecompress());
  if (!tj) return fail(decode_failure(tjGetErrorStr2(nullptr)));
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colorspace = 0;
  if (tjDecompressHeader3(tj.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), &width, &height,
                          &subsampling, &colorspace) != 0) {
    return fail(decode_failure(tjGetErrorStr2(tj.get())));
  }
  if (width <= 0 || height <= 0) return fail(decode_failure("the image is empty"));
  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(height);
  if (auto ok = check_clip_image(w, h, rgba_bytes(w, h)); !ok) return fail(decode_failure(ok.error()));
  platform::ClipboardImage image;
  image.width = w;
  image.height = h;
  image.rgba.resize(rgba_bytes(w, h));
  // Progressive files with endless scans are refused rather than decoded for ever.
  if (tjDecompress2(tj.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), image.rgba.data(), width,
                    width * 4, height, TJPF_RGBA, TJFLAG_LIMITSCANS | TJFLAG_STOPONWARNING) != 0) {
    return fail(decode_failure(tjGetErrorStr2(tj.get())));
  }
  return image;
}

Result<platform::ClipboardImage> read_clip_image_file(const std::string& path) {
  auto unreadable = [](const std::string& reason) { return fail("Could not read the image: " + reason); };
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return unreadable(ec.message());
  if (size > kMaxImageFileBytes) return unreadable("the file is too large");
  std::ifstream in(path, std::ios::binary);
  if (!in) return unreadable(std::generic_category().message(errno));
  std::vector<std::uint8_t> bytes(size);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  if (in.gcount() != static_cast<std::streamsize>(size)) return unreadable("the file ended early");
  return decode_clip_image(bytes);
}

Result<SavedImage> save_clip_image(const ImageFolder& folder, std::int64_t wall_ms, std::span<const std::uint8_t> rgba,
                                   std::uint32_t width, std::uint32_t height) {
  if (auto ready = folder.prepare(); !ready) return fail(ready.error());
  auto full = encode_clip_jpeg(rgba, width, height, kImageQuality);
  if (!full) return fail(full.error());
  auto written = folder.write_new_file(wall_ms, *full);
  if (!written) return fail(written.error());
  const platform::ClipboardImage thumb = make_thumbnail(rgba, width, height);
  auto small = encode_clip_jpeg(thumb.rgba, thumb.width, thumb.height, kThumbQuality);
  if (!small) return fail(small.error());
  SavedImage saved;
  saved.path = written->string();
  saved.thumb = std::string(kJpegDataUrlPrefix) + base64_encode(*small);
  return saved;
}

}  // namespace twk::clipboard
