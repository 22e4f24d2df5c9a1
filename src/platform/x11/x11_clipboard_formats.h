// The pure parts of the X11 clipboard: how content is carried between this
// program and other X11 clients (PNG pictures, plain HTML fragments, Latin-1
// STRING text), the limits every transfer keeps, and the plan of an INCR
// transfer in chunks. Nothing here talks to a display, so all of it is
// tested without one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/clipboard.h"

namespace twk::platform::x11 {

// Content above this is refused before it is stored, read or written: no
// text or picture a person copies comes near it, and a client announcing or
// sending more (by mistake or on purpose) must not fill our memory.
inline constexpr std::size_t kMaxClipboardBytes = std::size_t{64} * 1024 * 1024;

// A decoded picture is four bytes a pixel: 40 million pixels (an 8K
// screenshot) bounds what a small, well-compressed PNG can make us allocate.
inline constexpr std::uint64_t kMaxDecodedPixels = std::uint64_t{40} * 1000 * 1000;

// The texts the callers already tell apart (the same as the simulated
// desktop's).
inline constexpr std::string_view kCouldNotRead = "The clipboard could not be read.";
inline constexpr std::string_view kNotInFormat = "The clipboard contents were not available in the requested format.";
inline constexpr std::string_view kCouldNotOpen = "The clipboard could not be opened.";

// RGBA rows top-down to a PNG file's bytes. Fails on a picture whose size
// does not match its pixels.
Result<std::string> encode_png(const ClipboardImage& image);
// A PNG file's bytes to RGBA rows top-down (any colour type, bit depth or
// interlace). Fails on bytes that do not decode and on pictures above
// `max_pixels`, before their pixels are allocated.
Result<ClipboardImage> decode_png(std::string_view png, std::uint64_t max_pixels = kMaxDecodedPixels);

// The fragment of the HTML another X11 client offers as text/html: UTF-16
// (with its byte-order mark, as some browsers send it) becomes UTF-8; a
// fragment between StartFragment/EndFragment markers is taken from between
// them; a leading charset <meta> tag is dropped; trailing NULs go.
std::string html_fragment_from_x11(std::string_view bytes);

// STRING is ISO 8859-1: one byte a character.
std::string latin1_to_utf8(std::string_view latin1);
// Characters outside Latin-1 become '?'.
std::string utf8_to_latin1(std::string_view utf8);

// The Windows-shaped block of a text for direct access: UTF-16LE with a
// two-byte terminating NUL.
std::vector<std::uint8_t> utf16le_block(std::string_view utf8);

// How content of `size` bytes goes to a requestor: in one property, or by
// INCR in chunks of `chunk` bytes (the last one shorter, then an empty one).
struct TransferPlan {
  bool incr = false;
  std::size_t chunk = 0;
};
// `max_request_units`: the server's largest request, in 4-byte units (with
// BIG-REQUESTS it is millions). Chunks stay well under it and at most
// kMaxChunkBytes, so a requestor never receives a property it cannot hold.
inline constexpr std::size_t kMaxChunkBytes = std::size_t{256} * 1024;
TransferPlan plan_transfer(std::size_t size, std::uint32_t max_request_units);

// Within an INCR transfer, the longest pause between two chunks, both ways
// (a requestor that stopped deleting, an owner that stopped sending).
inline constexpr std::chrono::milliseconds kIncrChunkLimit{2000};
// An incoming transfer must also keep this pace on average, counted from
// its start with one chunk pause of grace: an owner that sends a byte a
// second, always within the chunk limit, is given up after about two
// seconds, while the largest content at this pace still comes whole.
inline constexpr std::size_t kIncrMinBytesPerSecond = std::size_t{1} << 20;
// And no incoming transfer lasts longer than that largest content at that
// pace (66 s).
inline constexpr std::chrono::milliseconds kIncrTotalLimit =
    kIncrChunkLimit + std::chrono::seconds(kMaxClipboardBytes / kIncrMinBytesPerSecond);

// The receiving side of an INCR transfer: collects the chunks and tells when
// it is complete or must be given up.
class IncrReceiver {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  enum class Step { kMore, kDone, kTooLarge };
  // `announced`: the size the owner gave (a lower bound by the convention);
  // above the limit the transfer is refused before any chunk is stored.
  // `start`: when the transfer began (the announcement was taken).
  explicit IncrReceiver(std::uint32_t announced, std::size_t limit = kMaxClipboardBytes, TimePoint start = {});
  bool refused_at_start() const { return refused_; }
  // One chunk, received at `now`; an empty one ends the transfer.
  Step add(std::string_view chunk, TimePoint now = {});
  std::string take() { return std::move(data_); }
  std::size_t size() const { return data_.size(); }
  // The latest moment the next chunk may come: kIncrChunkLimit after the
  // last one (or the start), no later than the minimum pace allows for what
  // came so far, and within the total limit.
  TimePoint next_chunk_deadline() const;

 private:
  std::size_t limit_;
  bool refused_ = false;
  std::string data_;
  TimePoint start_;
  TimePoint last_;
};

}  // namespace twk::platform::x11
