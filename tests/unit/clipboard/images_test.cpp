// Clipboard images: thumbnail sizes and sampling, JPEG round trips, the
// sampled fingerprint, size checks that cannot wrap, and the private folder.
#include "clipboard/images.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "support/temp_dir.h"

namespace twk::clipboard {
namespace {

namespace fs = std::filesystem;

platform::ClipboardImage gradient(std::uint32_t w, std::uint32_t h, std::uint8_t alpha = 255) {
  platform::ClipboardImage img;
  img.width = w;
  img.height = h;
  img.rgba.resize(rgba_bytes(w, h));
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = img.rgba.data() + (std::uint64_t{y} * w + x) * 4;
      p[0] = static_cast<std::uint8_t>(x * 255 / std::max<std::uint32_t>(w - 1, 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / std::max<std::uint32_t>(h - 1, 1));
      p[2] = 128;
      p[3] = alpha;
    }
  }
  return img;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(Thumbnail, SizesFollowThirtyTwoBitFloatArithmetic) {
  struct Row {
    std::uint32_t w, h;
    Size want;
  } rows[] = {
      {1000, 500, {240, 120}}, {1920, 1080, {240, 135}}, {100, 50, {100, 50}},
      {5000, 1, {240, 1}},     {241, 100, {239, 99}},    {240, 240, {240, 240}},
      {1, 100000, {1, 240}},   {3840, 2160, {240, 135}}, {1, 1, {1, 1}},
  };
  for (const auto& r : rows) EXPECT_EQ(thumbnail_size(r.w, r.h), r.want) << r.w << "x" << r.h;
}

TEST(Thumbnail, SamplesTheNearestSourcePixelRowByRow) {
  // 480 x 4: scale 2, so output (x, y) is source (2x, 2y).
  platform::ClipboardImage src;
  src.width = 480;
  src.height = 4;
  src.rgba.resize(rgba_bytes(480, 4));
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 480; ++x) {
      std::uint8_t* p = src.rgba.data() + (std::size_t{y} * 480 + x) * 4;
      p[0] = static_cast<std::uint8_t>(x & 0xFF);
      p[1] = static_cast<std::uint8_t>(x >> 8);
      p[2] = static_cast<std::uint8_t>(y);
      p[3] = 7;
    }
  }
  const platform::ClipboardImage t = make_thumbnail(src.rgba, 480, 4);
  ASSERT_EQ(t.width, 240u);
  ASSERT_EQ(t.height, 2u);
  for (std::uint32_t y = 0; y < 2; ++y) {
    for (std::uint32_t x = 0; x < 240; ++x) {
      const std::uint8_t* p = t.rgba.data() + (std::size_t{y} * 240 + x) * 4;
      const std::uint32_t sx = p[0] | (p[1] << 8);
      ASSERT_EQ(sx, 2 * x) << x;
      ASSERT_EQ(p[2], 2 * y);
      ASSERT_EQ(p[3], 7) << "the 4 bytes are copied as they are";
    }
  }
}

TEST(ClipJpeg, RoundTripDecodesToTheSameSizeWithOpaqueAlphaAndCloseColours) {
  const platform::ClipboardImage src = gradient(64, 48);
  auto jpeg = encode_clip_jpeg(src.rgba, 64, 48, kImageQuality);
  ASSERT_TRUE(jpeg.ok()) << jpeg.error();
  auto back = decode_clip_image(*jpeg);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->width, 64u);
  EXPECT_EQ(back->height, 48u);
  ASSERT_EQ(back->rgba.size(), src.rgba.size());
  int worst = 0;
  for (std::size_t i = 0; i < src.rgba.size(); i += 4) {
    EXPECT_EQ(back->rgba[i + 3], 255);
    for (std::size_t c = 0; c < 3; ++c) worst = std::max(worst, std::abs(back->rgba[i + c] - src.rgba[i + c]));
  }
  EXPECT_LE(worst, 12) << "quality 90 keeps a smooth gradient close";
}

TEST(ClipJpeg, AFullyTransparentImageKeepsItsRawColours) {
  platform::ClipboardImage red;
  red.width = 16;
  red.height = 16;
  for (int i = 0; i < 256; ++i) red.rgba.insert(red.rgba.end(), {220, 20, 30, 0});
  auto back = decode_clip_image(*encode_clip_jpeg(red.rgba, 16, 16, kImageQuality));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_NEAR(back->rgba[0], 220, 6);
  EXPECT_NEAR(back->rgba[1], 20, 6);
  EXPECT_NEAR(back->rgba[2], 30, 6);
}

TEST(ClipJpeg, DecodingRefusesWhatIsNotAWholeJpeg) {
  const platform::ClipboardImage src = gradient(32, 32);
  const auto jpeg = *encode_clip_jpeg(src.rgba, 32, 32, kImageQuality);
  const std::vector<std::uint8_t> png_magic = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const std::vector<std::vector<std::uint8_t>> bad = {
      {},
      png_magic,
      {0xFF, 0xD8, 0xFF},
      std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2)),
  };
  for (const auto& bytes : bad) {
    auto r = decode_clip_image(bytes);
    ASSERT_FALSE(r.ok()) << bytes.size();
    EXPECT_EQ(r.error().rfind("Could not decode the image: ", 0), 0u) << r.error();
  }
}

TEST(ClipImageFingerprint, SamplesOneByteInSixtyOneWithTheSizes) {
  platform::ClipboardImage a = gradient(10, 5);  // 200 bytes
  for (std::size_t i = 0; i < a.rgba.size(); ++i) a.rgba[i] = static_cast<std::uint8_t>((i * 7) % 256);
  // The value of an independent SipHash-1-3 over the same sequence.
  EXPECT_EQ(clip_image_fingerprint(a.rgba, 10, 5), 0x6ad4e4074524a9a3ULL);

  auto changed = [&](std::size_t offset) {
    platform::ClipboardImage b = a;
    b.rgba[offset] ^= 0x55;
    return clip_image_fingerprint(b.rgba, 10, 5) != clip_image_fingerprint(a.rgba, 10, 5);
  };
  for (std::size_t offset : {0, 61, 122, 183}) EXPECT_TRUE(changed(offset)) << offset;
  for (std::size_t offset : {1, 60, 62, 199}) EXPECT_FALSE(changed(offset)) << offset;
  EXPECT_NE(clip_image_fingerprint(a.rgba, 5, 10), clip_image_fingerprint(a.rgba, 10, 5));
  std::vector<std::uint8_t> longer = a.rgba;
  longer.push_back(0);
  EXPECT_NE(clip_image_fingerprint(longer, 10, 5), clip_image_fingerprint(a.rgba, 10, 5));
}

TEST(ClipImageCheck, RefusesEmptyShortAndHugeImagesWithoutWrapping) {
  struct Row {
    std::uint32_t w, h;
    std::uint64_t bytes;
    std::string error;  // empty: taken
  } rows[] = {
      {0, 0, 0, "The image is empty."},
      {0, 10, 100, "The image is empty."},
      {4, 4, 63, "The image data is shorter than its size."},
      {4, 4, 64, ""},
      {4, 4, 1000, ""},
      {20000, 20000, rgba_bytes(20000, 20000), "The image is too large (20000\u00D720000)."},
      {65536, 65536, 16, "The image is too large (65536\u00D765536)."},
      {4294967295u, 1, 16, "The image is too large (4294967295\u00D71)."},
      {16384, 4096, rgba_bytes(16384, 4096), ""},
      {16384, 4097, rgba_bytes(16384, 4097), "The image is too large (16384\u00D74097)."},
  };
  for (const auto& r : rows) {
    const Status s = check_clip_image(r.w, r.h, r.bytes);
    EXPECT_EQ(s.ok() ? std::string() : s.error(), r.error) << r.w << "x" << r.h;
  }
  EXPECT_EQ(rgba_bytes(65536, 65536), std::uint64_t{1} << 34) << "computed in 64 bits";
}

TEST(Base64, StandardAlphabetWithPadding) {
  struct Row {
    std::string in, out;
  } rows[] = {{"", ""},
              {"f", "Zg=="},
              {"fo", "Zm8="},
              {"foo", "Zm9v"},
              {"foob", "Zm9vYg=="},
              {"fooba", "Zm9vYmE="},
              {"foobar", "Zm9vYmFy"},
              {"\xfb\xff", "+/8="}};
  for (const auto& r : rows) {
    EXPECT_EQ(base64_encode({reinterpret_cast<const std::uint8_t*>(r.in.data()), r.in.size()}), r.out);
  }
}

class ImageFolderTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  fs::path root = dir / "runtime";
  ImageFolder folder{root};
  const std::vector<std::uint8_t> bytes = {1, 2, 3, 4};
};

TEST_F(ImageFolderTest, IsPrivateAndItsFilesOwnerOnly) {
  auto file = folder.write_new_file(1700000000123, bytes);
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(*file, root / "tarnwick-clips" / "1700000000123.jpg");
  EXPECT_EQ(mode_of(root / "tarnwick-clips"), 0700u);
  EXPECT_EQ(mode_of(*file), 0600u);
  EXPECT_EQ(testing::read_all(*file), std::string("\1\2\3\4"));

  // A taken name moves on to the next millisecond; the first file stays.
  auto second = folder.write_new_file(1700000000123, {bytes.data(), 2});
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, root / "tarnwick-clips" / "1700000000124.jpg");
  EXPECT_EQ(testing::read_all(*file), std::string("\1\2\3\4"));

  // A folder others could read is closed again; a deleted one is made again.
  ASSERT_EQ(::chmod((root / "tarnwick-clips").c_str(), 0755), 0);
  ASSERT_TRUE(folder.write_new_file(1, bytes).ok());
  EXPECT_EQ(mode_of(root / "tarnwick-clips"), 0700u);
  fs::remove_all(root);
  ASSERT_TRUE(folder.write_new_file(2, bytes).ok());
  EXPECT_TRUE(fs::exists(root / "tarnwick-clips" / "2.jpg"));
}

TEST_F(ImageFolderTest, APlantedLinkOrAFileInItsPlaceIsNotWrittenThrough) {
  fs::create_directories(root);
  const fs::path elsewhere = dir / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, root / "tarnwick-clips");
  auto r = folder.write_new_file(5, bytes);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Could not create " + (root / "tarnwick-clips").string() + ": ", 0), 0u) << r.error();
  EXPECT_TRUE(fs::is_empty(elsewhere));

  fs::remove(root / "tarnwick-clips");
  testing::write_all(root / "tarnwick-clips", "a file");
  EXPECT_FALSE(folder.write_new_file(5, bytes).ok());
  EXPECT_EQ(testing::read_all(root / "tarnwick-clips"), "a file");

  // A folder of another user is not written into (only root can make one here).
  fs::remove(root / "tarnwick-clips");
  fs::create_directories(root / "tarnwick-clips");
  if (::geteuid() == 0 && ::chown((root / "tarnwick-clips").c_str(), 4321, 4321) == 0) {
    auto theirs = folder.write_new_file(5, bytes);
    ASSERT_FALSE(theirs.ok());
    EXPECT_NE(theirs.error().find("belongs to another user"), std::string::npos) << theirs.error();
    EXPECT_TRUE(fs::is_empty(root / "tarnwick-clips"));
  }

  // A link planted at the file's own name is not followed either.
  fs::remove_all(root / "tarnwick-clips");
  fs::create_directories(root / "tarnwick-clips");
  const fs::path target = dir / "target";
  testing::write_all(target, "keep");
  fs::create_symlink(target, root / "tarnwick-clips" / "9.jpg");
  auto moved = folder.write_new_file(9, bytes);
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(*moved, root / "tarnwick-clips" / "10.jpg");
  EXPECT_EQ(testing::read_all(target), "keep");
}

TEST_F(ImageFolderTest, AFailingWriteLeavesNoFileBehind) {
  folder.set_write_for_tests([](int fd, const void* data, std::size_t) -> ssize_t {
    // Half of it lands, then the disk is full.
    static bool first = true;
    if (first) {
      first = false;
      return ::write(fd, data, 2);
    }
    errno = ENOSPC;
    return -1;
  });
  auto r = folder.write_new_file(42, bytes);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "Could not write " + (root / "tarnwick-clips" / "42.jpg").string() + ": No space left on device");
  EXPECT_FALSE(fs::exists(root / "tarnwick-clips" / "42.jpg"));
}

TEST(ImageFolder, WithoutAPrivateRootNothingIsWritten) {
  ImageFolder folder(std::nullopt);
  auto r = folder.write_new_file(1, std::vector<std::uint8_t>{1});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Could not create tarnwick-clips: ", 0), 0u) << r.error();
}

TEST(SaveClipImage, WritesTheJpegAndMakesTheThumbnailDataUrl) {
  testing::TempDir dir;
  ImageFolder folder(dir / "runtime");
  const platform::ClipboardImage src = gradient(600, 300);
  auto saved = save_clip_image(folder, 1735689600000, src.rgba, 600, 300);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(saved->path, (dir / "runtime" / "tarnwick-clips" / "1735689600000.jpg").string());
  auto full = read_clip_image_file(saved->path);
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(std::make_pair(full->width, full->height), std::make_pair(600u, 300u));

  ASSERT_EQ(saved->thumb.rfind(kJpegDataUrlPrefix, 0), 0u);
  const std::string b64 = saved->thumb.substr(kJpegDataUrlPrefix.size());
  EXPECT_EQ(b64.size() % 4, 0u);
  std::vector<std::uint8_t> thumb_jpeg(b64.size());
  const int n = EVP_DecodeBlock(thumb_jpeg.data(), reinterpret_cast<const unsigned char*>(b64.data()),
                                static_cast<int>(b64.size()));
  ASSERT_GT(n, 0);
  const auto padding = static_cast<std::size_t>(std::count(b64.end() - 2, b64.end(), '='));
  thumb_jpeg.resize(static_cast<std::size_t>(n) - padding);
  auto thumb = decode_clip_image(thumb_jpeg);
  ASSERT_TRUE(thumb.ok()) << thumb.error();
  EXPECT_EQ(std::make_pair(thumb->width, thumb->height), std::make_pair(240u, 120u));

  auto missing = read_clip_image_file((dir / "gone.jpg").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Could not read the image: No such file or directory");
}

}  // namespace
}  // namespace twk::clipboard
