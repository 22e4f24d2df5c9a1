#include "platform/x11/x11_clipboard_formats.h"

#include <png.h>

#include <algorithm>
#include <cstring>

#include "base/utf8.h"

namespace twk::platform::x11 {

Result<std::string> encode_png(const ClipboardImage& image) {
  const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
  if (image.width == 0 || image.height == 0 || image.rgba.size() != pixels * 4) {
    return fail("The picture is not a whole picture.");
  }
  if (image.rgba.size() > kMaxClipboardBytes) return fail("The picture is too large for the clipboard.");
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // The first call measures, the second writes.
  if (png_image_write_to_memory(&png, nullptr, &size, 0, image.rgba.data(), 0, nullptr) == 0) {
    return fail("The picture could not be encoded.");
  }
  std::string out(size, '\0');
  if (png_image_write_to_memory(&png, out.data(), &size, 0, image.rgba.data(), 0, nullptr) == 0) {
    return fail("The picture could not be encoded.");
  }
  out.resize(size);
  return out;
}

Result<ClipboardImage> decode_png(std::string_view bytes, std::uint64_t max_pixels) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()) == 0) {
    return fail("The picture does not decode.");
  }
  const std::uint64_t pixels = std::uint64_t{png.width} * png.height;
  if (png.width == 0 || png.height == 0 || pixels > max_pixels) {
    png_image_free(&png);
    return fail("The picture is too large.");
  }
  png.format = PNG_FORMAT_RGBA;
  ClipboardImage image;
  image.width = png.width;
  image.height = png.height;
  image.rgba.resize(PNG_IMAGE_SIZE(png));
  // finish_read frees the reader on every road out.
  if (png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr) == 0) {
    return fail("The picture does not decode.");
  }
  return image;
}

namespace {

constexpr std::string_view kStartMarker = "<!--StartFragment-->";
constexpr std::string_view kEndMarker = "<!--EndFragment-->";

std::string from_utf16le(std::string_view bytes) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(
        static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  return utf8::from_utf16(units);
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char a = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
    if (a != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::string html_fragment_from_x11(std::string_view bytes) {
  std::string html;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    html = from_utf16le(bytes.substr(2));
  } else {
    html = utf8::sanitize(bytes);
  }
  while (!html.empty() && html.back() == '\0') html.pop_back();
  const std::size_t start = html.find(kStartMarker);
  if (start != std::string::npos) {
    const std::size_t from = start + kStartMarker.size();
    const std::size_t end = html.find(kEndMarker, from);
    if (end != std::string::npos) return html.substr(from, end - from);
  }
  // Chromium puts its charset in a <meta> tag before the fragment.
  if (starts_with_ci(html, "<meta")) {
    const std::size_t close = html.find('>');
    if (close != std::string::npos) html.erase(0, close + 1);
  }
  return html;
}

std::string latin1_to_utf8(std::string_view latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (char c : latin1) utf8::append(out, static_cast<unsigned char>(c));
  return out;
}

std::string utf8_to_latin1(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t cp = utf8::decode(text, i);
    out.push_back(cp < 0x100 ? static_cast<char>(cp) : '?');
  }
  return out;
}

std::vector<std::uint8_t> utf16le_block(std::string_view text) {
  const std::u16string units = utf8::to_utf16(text);
  std::vector<std::uint8_t> out;
  out.reserve(units.size() * 2 + 2);
  for (char16_t u : units) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

TransferPlan plan_transfer(std::size_t size, std::uint32_t max_request_units) {
  // A ChangeProperty request carries 24 bytes of its own; a quarter of the
  // largest request leaves room for any server's accounting.
  const std::size_t request_bytes = std::size_t{max_request_units} * 4;
  const std::size_t chunk = std::max<std::size_t>(1, std::min(kMaxChunkBytes, request_bytes / 4));
  return TransferPlan{size > chunk, chunk};
}

namespace {
constexpr std::size_t kReserveAtMost = std::size_t{8} * 1024 * 1024;
}  // namespace

IncrReceiver::IncrReceiver(std::uint32_t announced, std::size_t limit, TimePoint start)
    : limit_(limit), start_(start), last_(start) {
  refused_ = announced > limit_;
  // The announced size is the owner's word: reserve only a modest part of it.
  if (!refused_) data_.reserve(std::min<std::size_t>(announced, kReserveAtMost));
}

IncrReceiver::Step IncrReceiver::add(std::string_view chunk, TimePoint now) {
  if (refused_) return Step::kTooLarge;
  last_ = now;
  if (chunk.empty()) return Step::kDone;
  if (chunk.size() > limit_ - data_.size()) {
    refused_ = true;
    data_.clear();
    data_.shrink_to_fit();
    return Step::kTooLarge;
  }
  // Grown by hand: doubling past the limit would hold up to twice of it.
  if (data_.size() + chunk.size() > data_.capacity()) {
    data_.reserve(std::min(limit_, std::max(data_.capacity() * 2, data_.size() + chunk.size())));
  }
  data_.append(chunk);
  return Step::kMore;
}

IncrReceiver::TimePoint IncrReceiver::next_chunk_deadline() const {
  // What came so far is worth this much time at the minimum pace.
  const std::chrono::microseconds earned{data_.size() * 1'000'000 / kIncrMinBytesPerSecond};
  return std::min({last_ + kIncrChunkLimit, start_ + kIncrChunkLimit + earned, start_ + kIncrTotalLimit});
}

}  // namespace twk::platform::x11
