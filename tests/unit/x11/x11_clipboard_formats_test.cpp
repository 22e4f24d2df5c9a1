// The X11 clipboard's pure parts: PNG both ways, the HTML other X11 clients
// offer, Latin-1 STRING text, and the INCR plan and receiver.
#include "platform/x11/x11_clipboard_formats.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace twk::platform::x11 {
namespace {

ClipboardImage picture(std::uint32_t w, std::uint32_t h) {
  ClipboardImage image{w, h, {}};
  image.rgba.resize(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = static_cast<std::uint8_t>(i * 13);
  return image;
}

TEST(X11ClipboardPng, PicturesSurviveEncodeAndDecodeWithTheirAlpha) {
  for (const auto& image : {picture(1, 1), picture(3, 2), picture(257, 31)}) {
    SCOPED_TRACE(image.width);
    auto png = encode_png(image);
    ASSERT_TRUE(png.ok()) << png.error();
    EXPECT_EQ(png->substr(1, 3), "PNG");
    auto back = decode_png(*png);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_TRUE(*back == image);
  }
}

TEST(X11ClipboardPng, BadPicturesAreRefusedNeverCrash) {
  // Pixels that do not match the size cannot be encoded.
  ClipboardImage short_pixels = picture(4, 4);
  short_pixels.rgba.resize(10);
  EXPECT_FALSE(encode_png(short_pixels).ok());
  EXPECT_FALSE(encode_png(ClipboardImage{}).ok());

  const std::string good = encode_png(picture(40, 40)).value();
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"not a PNG", "GIF89a and so on"},
      {"signature only", good.substr(0, 8)},
      {"cut in the middle", good.substr(0, good.size() / 2)},
      {"data flipped",
       [&] {
         std::string b = good;
         for (std::size_t i = 60; i < b.size() - 20; ++i) b[i] = static_cast<char>(~b[i]);
         return b;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decode_png(c.bytes).ok());
  }
  // A picture above the pixel limit is refused before its pixels exist.
  auto too_big = decode_png(good, 40 * 40 - 1);
  ASSERT_FALSE(too_big.ok());
  EXPECT_TRUE(decode_png(good, std::uint64_t{40} * 40).ok());
}

TEST(X11ClipboardHtml, TheFragmentOfWhatOtherClientsOfferWrapsIntoTheBlock) {
  struct Case {
    const char* name;
    std::string offered;
    std::string fragment;
  };
  const std::vector<Case> cases = {
      {"plain fragment", "<b>x</b>", "<b>x</b>"},
      {"charset meta first", "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"><p>é</p>",
       "<p>é</p>"},
      {"marked fragment", "<html><body>\n<!--StartFragment--><i>y</i><!--EndFragment-->\n</body></html>", "<i>y</i>"},
      {"only a start marker", "<!--StartFragment--><i>y</i>", "<!--StartFragment--><i>y</i>"},
      {"trailing NULs", std::string("<u>z</u>") + std::string(2, '\0'), "<u>z</u>"},
      {"UTF-16 with its mark", std::string("\xFF\xFE<\0b\0>\0\xE9\0<\0/\0b\0>\0", 18), "<b>é</b>"},
      {"ill-formed UTF-8", "<b>\xC3</b>", "<b>\xEF\xBF\xBD</b>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fragment = html_fragment_from_x11(c.offered);
    EXPECT_EQ(fragment, c.fragment);
    // What the callers read back out of the block is that fragment.
    EXPECT_EQ(cf_html_fragment(make_cf_html(fragment)), c.fragment);
  }
}

TEST(X11ClipboardText, Latin1AndTheUtf16Block) {
  EXPECT_EQ(latin1_to_utf8("caf\xE9 \xFF"), "café ÿ");
  EXPECT_EQ(utf8_to_latin1("café ✓ ÿ"), "caf\xE9 ? \xFF");
  EXPECT_EQ(utf16le_block("a€"), (std::vector<std::uint8_t>{'a', 0, 0xAC, 0x20, 0, 0}));
  EXPECT_EQ(utf16le_block(""), (std::vector<std::uint8_t>{0, 0}));
}

TEST(X11ClipboardIncr, ThePlanChunksOnlyWhatOneRequestShouldNotCarry) {
  struct Case {
    std::size_t size;
    std::uint32_t max_request_units;
    bool incr;
    std::size_t chunk;
  };
  const std::vector<Case> cases = {
      {100, 65535, false, 65535},                    // no BIG-REQUESTS: a quarter of 256 KiB
      {65535, 65535, false, 65535},                  // exactly one chunk
      {65536, 65535, true, 65535},                   // one byte more
      {5'000'000, 4'194'303, true, kMaxChunkBytes},  // BIG-REQUESTS: at most 256 KiB a chunk
      {kMaxChunkBytes, 4'194'303, false, kMaxChunkBytes},
      {10, 100, false, 100},  // a tiny server: still a quarter of its request
      {101, 100, true, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const TransferPlan plan = plan_transfer(c.size, c.max_request_units);
    EXPECT_EQ(plan.incr, c.incr);
    EXPECT_EQ(plan.chunk, c.chunk);
  }
}

TEST(X11ClipboardIncr, TheReceiverStopsAtTheLimitAndKeepsNothing) {
  IncrReceiver whole(10, 16);
  EXPECT_FALSE(whole.refused_at_start());
  EXPECT_EQ(whole.add("abcdefgh"), IncrReceiver::Step::kMore);
  EXPECT_EQ(whole.add("ijklmnop"), IncrReceiver::Step::kMore);
  EXPECT_EQ(whole.add(""), IncrReceiver::Step::kDone);
  EXPECT_EQ(whole.take(), "abcdefghijklmnop");

  // The announcement is a lower bound: the limit is kept on what arrives.
  IncrReceiver flood(4, 16);
  EXPECT_EQ(flood.add("abcdefgh"), IncrReceiver::Step::kMore);
  EXPECT_EQ(flood.add("ijklmnopq"), IncrReceiver::Step::kTooLarge);
  EXPECT_EQ(flood.size(), 0u);
  EXPECT_EQ(flood.add(""), IncrReceiver::Step::kTooLarge);

  // 200 MB announced: refused before a chunk is taken.
  IncrReceiver huge(200u * 1024 * 1024);
  EXPECT_TRUE(huge.refused_at_start());
  EXPECT_EQ(huge.add("a"), IncrReceiver::Step::kTooLarge);
}

// The whole transfer keeps a pace: each chunk within the chunk limit is not
// enough when the chunks are tiny, while the largest content sent at the
// minimum pace, or an everyday owner's, is never given up.
TEST(X11ClipboardIncr, TheReceiverWantsAMinimumPaceAndATotalBound) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  const IncrReceiver::TimePoint start{seconds(100)};

  // A byte a second: each comes well within the chunk limit, yet the
  // transfer is due to end one chunk limit after its start.
  IncrReceiver trickle(1u << 20, kMaxClipboardBytes, start);
  EXPECT_EQ(trickle.next_chunk_deadline(), start + kIncrChunkLimit);
  EXPECT_EQ(trickle.add("a", start + seconds(1)), IncrReceiver::Step::kMore);
  EXPECT_LT(trickle.next_chunk_deadline(), start + kIncrChunkLimit + milliseconds(1));

  // The largest content in 256 KiB chunks at exactly the minimum pace: every
  // chunk comes before its deadline, the last one inside the total limit.
  IncrReceiver slowest(kMaxClipboardBytes, kMaxClipboardBytes, start);
  const std::string chunk(kMaxChunkBytes, 'x');
  const auto per_chunk = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(static_cast<double>(kMaxChunkBytes) / kIncrMinBytesPerSecond));
  IncrReceiver::TimePoint now = start;
  for (std::size_t got = 0; got < kMaxClipboardBytes; got += chunk.size()) {
    now += per_chunk;
    ASSERT_LE(now, slowest.next_chunk_deadline()) << got;
    ASSERT_EQ(slowest.add(chunk, now), IncrReceiver::Step::kMore);
  }
  EXPECT_LE(now, start + kIncrTotalLimit);
  EXPECT_LE(slowest.next_chunk_deadline(), start + kIncrTotalLimit);
  EXPECT_EQ(slowest.add("", now), IncrReceiver::Step::kDone);

  // An everyday owner (5 MB at a few MB a second, the first chunk after a
  // second's thought) is far inside every bound.
  IncrReceiver everyday(5'000'000, kMaxClipboardBytes, start);
  now = start + seconds(1);
  for (std::size_t got = 0; got < 5'000'000; got += chunk.size()) {
    ASSERT_LE(now, everyday.next_chunk_deadline());
    ASSERT_EQ(everyday.add(chunk, now), IncrReceiver::Step::kMore);
    now += milliseconds(60);
  }
  // The chunk limit still holds within a transfer that keeps its pace.
  EXPECT_EQ(everyday.next_chunk_deadline(), now - milliseconds(60) + kIncrChunkLimit);
}

}  // namespace
}  // namespace twk::platform::x11
