// The clipboard history store: previews, fingerprints, the same text again,
// eviction with pinned entries, search, clear and sign-out with their files.
#include "clipboard/history_store.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "clipboard/fingerprint.h"
#include "support/temp_dir.h"

namespace twk::clipboard {
namespace {

constexpr std::int64_t kNow = 1735689600000;

std::string unicode_upper_ascii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> texts(const ClipboardHistory& h) {
  std::vector<std::string> out;
  for (const auto& i : h.items) out.push_back(i.kind == "image" ? i.preview : i.text);
  return out;
}

// An image entry whose file exists in `dir`.
std::string add_image(ClipboardHistory& h, const testing::TempDir& dir, std::uint64_t fingerprint, std::uint32_t w = 4,
                      std::uint32_t hgt = 2) {
  const std::string path = (dir / (std::to_string(fingerprint) + ".jpg")).string();
  testing::write_all(path, "jpeg");
  EXPECT_TRUE(add_image_clip(h, fingerprint, path, "data:image/jpeg;base64,AA==", w, hgt, "paint.exe", kNow));
  return path;
}

TEST(ClipPreview, TrimsAndCutsByBytesWithoutSplittingACharacter) {
  const std::string a60(60, 'a');
  const std::string a61(61, 'a');
  std::string e31;  // 31 two-byte characters: 62 bytes
  for (int i = 0; i < 31; ++i) e31 += "\u00e9";
  std::string e29;
  for (int i = 0; i < 29; ++i) e29 += "\u00e9";
  // 56 ASCII bytes then a three-byte character starting at 56 (< 58) and one at 59.
  const std::string straddle = std::string(56, 'x') + "\u20ac\u20ac" + "tail";
  struct Row {
    std::string text;
    std::string preview;
  } rows[] = {
      {"hello", "hello"},
      {"  \t padded text \r\n", "padded text"},
      {"\u3000ideographic space\u00a0", "ideographic space"},
      {a60, a60},
      {"  " + a60 + "  ", a60},
      {a61, std::string(58, 'a') + "..."},
      {e31, e29 + "..."},
      {straddle, std::string(56, 'x') + "\u20ac..."},
  };
  for (const auto& r : rows) EXPECT_EQ(clip_preview(r.text), r.preview) << r.text;
}

TEST(ClipFingerprint, IsSipHash13WithZeroKeysOverTheTextAndOneFfByte) {
  // Values of an independent SipHash-1-3 implementation.
  struct Row {
    std::string text;
    std::uint64_t want;
  } rows[] = {
      {"", 0x30406ea523c53defULL},
      {"a", 0x719b50b9a4f0e9f3ULL},
      {"hello world", 0x7161eb5598bec7cfULL},
      {"0123456789abcdef", 0x3cdd3ee8e7c8d0cbULL},
      {"\u00e9cole", 0x3cf1d95229191065ULL},
  };
  for (const auto& r : rows) EXPECT_EQ(text_fingerprint(r.text), r.want) << r.text;

  // The same value whatever the pieces it is fed in.
  const std::string text = "0123456789abcdef-split at awkward places";
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    SipHash13 h;
    h.write(std::string_view(text).substr(0, cut));
    h.write(std::string_view(text).substr(cut));
    h.write_byte(0xFF);
    EXPECT_EQ(h.finish(), text_fingerprint(text)) << cut;
  }
}

TEST(ClipHistory, RecordsTextsNewestFirstAndSkipsBlanksAndTheSameTextAgain) {
  ClipboardHistory h;
  EXPECT_FALSE(add_text_clip(h, " \r\n\t ", std::nullopt, kNow));
  EXPECT_EQ(h.last_text_hash, 0u) << "a blank text leaves the fingerprint";
  EXPECT_TRUE(add_text_clip(h, "A", "notepad.exe", kNow));
  EXPECT_FALSE(add_text_clip(h, "A", "notepad.exe", kNow + 5));
  EXPECT_TRUE(add_text_clip(h, "B", std::nullopt, kNow + 10));
  EXPECT_TRUE(add_text_clip(h, "A", std::nullopt, kNow + 20));
  EXPECT_EQ(texts(h), (std::vector<std::string>{"A", "B", "A"}));

  const ClipboardItem& first = h.items.back();
  EXPECT_EQ(first.source_app, "notepad.exe");
  EXPECT_EQ(first.timestamp, static_cast<std::uint64_t>(kNow));
  EXPECT_EQ(first.kind, "text");
  EXPECT_FALSE(first.pinned || first.image_path || first.thumb);
  EXPECT_LT(h.items[2].id, h.items[1].id);
  EXPECT_LT(h.items[1].id, h.items[0].id);

  EXPECT_TRUE(add_text_clip(h, "  spaced  ", std::nullopt, -5));
  EXPECT_EQ(h.items.front().text, "  spaced  ") << "the text is kept as copied";
  EXPECT_EQ(h.items.front().preview, "spaced");
  EXPECT_EQ(h.items.front().timestamp, 0u) << "a clock before the epoch stamps 0";
}

TEST(ClipHistory, TheFiftyFirstEntryPushesOutTheOldestUnpinnedOneAndItsFile) {
  testing::TempDir dir;
  ClipboardHistory h;
  const std::string oldest_image = add_image(h, dir, 1);
  const std::string pinned_image = add_image(h, dir, 2);
  h.items.front().pinned = true;
  for (int i = 0; i < 48; ++i) add_text_clip(h, "text " + std::to_string(i), std::nullopt, kNow);
  ASSERT_EQ(h.items.size(), 50u);
  EXPECT_TRUE(std::filesystem::exists(oldest_image));

  add_text_clip(h, "the 51st", std::nullopt, kNow);
  EXPECT_EQ(h.items.size(), 50u);
  EXPECT_FALSE(std::filesystem::exists(oldest_image)) << "the removed image entry's file goes with it";
  EXPECT_EQ(h.items.back().preview, image_label(4, 2));
  EXPECT_TRUE(h.items.back().pinned) << "the pinned image, older than every text, stays";
  EXPECT_TRUE(std::filesystem::exists(pinned_image));

  // More entries take the oldest texts, never the pinned image.
  add_text_clip(h, "the 52nd", std::nullopt, kNow);
  EXPECT_TRUE(h.items.back().pinned);
  EXPECT_EQ(h.items[48].text, "text 1");
}

TEST(ClipHistory, WithEveryEntryPinnedTheOldestPinnedOneGoes) {
  testing::TempDir dir;
  ClipboardHistory h;
  const std::string first = add_image(h, dir, 10);
  for (int i = 0; i < 49; ++i) add_text_clip(h, "pinned " + std::to_string(i), std::nullopt, kNow);
  for (auto& item : h.items) item.pinned = true;

  add_text_clip(h, "new", std::nullopt, kNow);
  ASSERT_EQ(h.items.size(), 50u);
  EXPECT_EQ(h.items.front().text, "new");
  EXPECT_EQ(h.items.back().text, "pinned 0");
  EXPECT_FALSE(std::filesystem::exists(first));
}

TEST(ClipHistory, TheSameImageAgainIsNotAddedAndItsNewFileIsDeleted) {
  testing::TempDir dir;
  ClipboardHistory h;
  add_image(h, dir, 77, 1000, 500);
  const std::string again = (dir / "again.jpg").string();
  testing::write_all(again, "jpeg");
  EXPECT_FALSE(add_image_clip(h, 77, again, "thumb", 1000, 500, std::nullopt, kNow));
  EXPECT_FALSE(std::filesystem::exists(again));
  ASSERT_EQ(h.items.size(), 1u);
  const ClipboardItem& image = h.items.front();
  EXPECT_EQ(image.kind, "image");
  EXPECT_EQ(image.text, "");
  EXPECT_EQ(image.preview, "Image 1000\u00D7500");
  EXPECT_EQ(image.source_app, "paint.exe");
  EXPECT_EQ(h.last_image_hash, 77u);
}

TEST(ClipHistory, SearchLowerCasesBothSidesAndKeepsListOrder) {
  ClipboardHistory h;
  testing::TempDir dir;
  for (const char* t : {"hello world", "\u00c9cole normale", "i\u0307stanbul", "\u03c3\u03bf\u03c6\u03af\u03b1",
                        "tabs and  spaces", "Straße"}) {
    add_text_clip(h, t, "app.exe", kNow);
  }
  add_image(h, dir, 5, 1920, 1080);
  struct Row {
    std::string query;
    std::vector<std::string> found;  // newest first
  } rows[] = {
      {"HELLO", {"hello world"}},
      {"\u00e9COLE", {"\u00c9cole normale"}},
      {"\u0130STANBUL", {"i\u0307stanbul"}},  // capital I with dot lower-cases to i + combining dot
      {"\u03a3\u039f\u03a6", {"\u03c3\u03bf\u03c6\u03af\u03b1"}},
      {"STRASSE", {}},  // lower-casing, not folding: ß is not "ss"
      {"STRAßE", {"Straße"}},
      {"imag", {"Image 1920\u00D71080"}},
      {"1080", {"Image 1920\u00D71080"}},
      {" tabs", {}},  // the query is not trimmed
      {"AND  SP", {"tabs and  spaces"}},
      {"app.exe", {}},  // the source application is not searched
      {"nothing like it", {}},
  };
  for (const auto& r : rows) {
    std::vector<std::string> found;
    for (const ClipboardItem* i : filter_clips(h, r.query)) found.push_back(i->kind == "image" ? i->preview : i->text);
    EXPECT_EQ(found, r.found) << r.query;
  }
  EXPECT_EQ(filter_clips(h, "").size(), h.items.size());
}

TEST(ClipHistory, SearchFindsAQueryAtEveryPositionAndNotItsNearMisses) {
  // Texts long enough for the wide comparisons, with the query at each
  // offset (across block borders and in the tail) behind decoys that share
  // its first and last byte.
  for (const std::string query : {"ab", "needle", "a longer query of thirty-five bytes"}) {
    std::string decoy = query;
    decoy[decoy.size() / 2] = '#';
    for (std::size_t pos = 0; pos < 80; ++pos) {
      ClipboardHistory h;
      std::string text = decoy + std::string(pos, '.') + query + std::string(79 - pos, '-');
      add_text_clip(h, text, std::nullopt, kNow);
      ASSERT_EQ(filter_clips(h, unicode_upper_ascii(query)).size(), 1u) << query << " at " << pos;
      ClipboardHistory miss;
      add_text_clip(miss, decoy + std::string(pos, '.') + decoy + std::string(79 - pos, '-'), std::nullopt, kNow);
      if (query.size() > 2) {
        ASSERT_TRUE(filter_clips(miss, query).empty()) << query << " at " << pos;
      }
    }
  }
}

TEST(ClipHistory, SearchMatchesThePreviewWhereTheTextDoesNot) {
  ClipboardHistory h;
  add_text_clip(h, std::string(70, 'q'), std::nullopt, kNow);
  ASSERT_EQ(filter_clips(h, "qq...").size(), 1u) << "the cut preview ends in three dots";
}

TEST(ClipHistory, ClearKeepsPinnedEntriesAndTheirFilesAndTheFingerprints) {
  testing::TempDir dir;
  ClipboardHistory h;
  const std::string p1 = add_image(h, dir, 1);
  const std::string u1 = add_image(h, dir, 2);
  add_text_clip(h, "unpinned text", std::nullopt, kNow);
  const std::string p2 = add_image(h, dir, 3);
  const std::string u2 = add_image(h, dir, 4);
  for (auto& item : h.items) item.pinned = item.image_path == p1 || item.image_path == p2;
  add_text_clip(h, "last text", std::nullopt, kNow);

  clear_clip_history(h);
  ASSERT_EQ(h.items.size(), 2u);
  EXPECT_EQ(h.items[0].image_path, p2);
  EXPECT_EQ(h.items[1].image_path, p1);
  EXPECT_TRUE(std::filesystem::exists(p1) && std::filesystem::exists(p2));
  EXPECT_FALSE(std::filesystem::exists(u1) || std::filesystem::exists(u2));
  EXPECT_FALSE(add_text_clip(h, "last text", std::nullopt, kNow)) << "the fingerprint survives the clear";
}

TEST(ClipHistory, SignOutEmptiesEverythingAndForgetsTheFingerprints) {
  testing::TempDir dir;
  ClipboardHistory h;
  const std::string pinned = add_image(h, dir, 9);
  h.items.front().pinned = true;
  add_text_clip(h, "secret", std::nullopt, kNow);
  const std::uint64_t before = h.items.front().id;

  empty_clip_history_for_sign_out(h);
  EXPECT_TRUE(h.items.empty());
  EXPECT_FALSE(std::filesystem::exists(pinned));
  EXPECT_EQ(h.last_text_hash, 0u);
  EXPECT_EQ(h.last_image_hash, 0u);
  EXPECT_TRUE(add_text_clip(h, "secret", std::nullopt, kNow)) << "the same text is new again after sign-out";
  EXPECT_GT(h.items.front().id, before) << "ids keep growing";
}

TEST(ClipHistory, PinRemoveAndUnknownIds) {
  testing::TempDir dir;
  ClipboardHistory h;
  const std::string file = add_image(h, dir, 1);
  add_text_clip(h, "x", std::nullopt, kNow);
  const std::uint64_t image_id = h.items[1].id;

  EXPECT_TRUE(toggle_clip_pin(h, image_id));
  EXPECT_TRUE(h.items[1].pinned);
  EXPECT_TRUE(toggle_clip_pin(h, image_id));
  EXPECT_FALSE(h.items[1].pinned);
  EXPECT_FALSE(toggle_clip_pin(h, 999999));
  EXPECT_FALSE(remove_clip(h, 999999));
  EXPECT_EQ(h.items.size(), 2u);

  EXPECT_TRUE(remove_clip(h, image_id));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(texts(h), std::vector<std::string>{"x"});
}

}  // namespace
}  // namespace twk::clipboard
