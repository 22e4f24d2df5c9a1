// The Tesseract engine behind region text: committed pictures of known text
// in several fonts and sizes read back exactly, a screenshot region read
// through the capture's cut, bad pictures that leave the engine usable, the
// engine made once, missing language data, and the user's languages.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "clipboard/ocr.h"
#include "clipboard/screen_capture.h"
#include "clipboard/tesseract_engine.h"
#include "unit/clipboard/ocr_fixtures.h"

namespace twk::clipboard {
namespace {

namespace fx = ocr_fixtures;

// One engine for the suite, as the program keeps one.
TesseractRecognizer& shared_engine() {
  static TesseractRecognizer engine(TesseractOptions{std::nullopt, {"eng"}});
  return engine;
}

TEST(TesseractEngine, ReadsKnownTextInDifferentFontsAndSizes) {
  for (const char* name : {"sans_16", "serif_22", "mono_14", "bold_36", "light_on_dark_18"}) {
    auto img = fx::load_png(name);
    ASSERT_TRUE(img.ok()) << img.error();
    auto text = recognize_text(shared_engine(), img->rgba, img->width, img->height);
    ASSERT_TRUE(text.ok()) << name << ": " << text.error();
    EXPECT_EQ(fx::words(*text), fx::words(fx::read_text(std::string(name) + ".txt"))) << name << ":\n" << *text;
    // Trimmed: no white space at either end.
    EXPECT_EQ(std::string(trim(*text)), *text) << name;
  }
  EXPECT_EQ(shared_engine().engines_made(), 1);
  EXPECT_EQ(shared_engine().language(), "eng");
}

TEST(TesseractEngine, ReadsAParagraphCutFromAScreenshot) {
  auto img = fx::load_png("screenshot");
  ASSERT_TRUE(img.ok()) << img.error();
  core::ScreenCapture capture;
  capture.width = img->width;
  capture.height = img->height;
  capture.rgba = std::make_shared<const std::vector<std::uint8_t>>(std::move(img->rgba));
  std::istringstream rect(fx::read_text("screenshot.rect"));
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  rect >> x >> y >> w >> h;
  auto cut = check_ocr_region(capture, x, y, w, h);
  ASSERT_TRUE(cut.ok()) << cut.error();
  auto text = recognize_text(shared_engine(), cut->rgba, cut->width, cut->height);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(fx::words(*text), fx::words(fx::read_text("screenshot.txt"))) << *text;
}

TEST(TesseractEngine, BadPicturesLeaveTheEngineReadyForTheNextOne) {
  auto blank = fx::load_png("blank");
  ASSERT_TRUE(blank.ok()) << blank.error();
  EXPECT_EQ(recognize_text(shared_engine(), blank->rgba, blank->width, blank->height).value_or("?"), "");
  const std::vector<std::uint8_t> one = {0, 0, 0, 255};
  EXPECT_EQ(recognize_text(shared_engine(), one, 1, 1).value_or("?"), "");
  const std::vector<std::uint8_t> thin(rgba_bytes(10000, 2), 255);
  EXPECT_EQ(recognize_text(shared_engine(), thin, 10000, 2).value_or("?"), "");
  EXPECT_EQ(recognize_text(shared_engine(), thin, 10001, 1).error(), kImageTooLarge);
  EXPECT_EQ(recognize_text(shared_engine(), thin, 100, 1000).error(), kImageIncomplete);

  auto img = fx::load_png("bold_36");
  ASSERT_TRUE(img.ok()) << img.error();
  EXPECT_EQ(fx::words(recognize_text(shared_engine(), img->rgba, img->width, img->height).value_or("?")),
            "Screen Text Works");
  EXPECT_EQ(shared_engine().engines_made(), 1);
}

TEST(TesseractEngine, MissingLanguageDataIsNotAvailableEveryTime) {
  const auto empty_dir = std::filesystem::temp_directory_path() / "twk-no-tessdata";
  std::filesystem::create_directories(empty_dir);
  struct Case {
    const char* name;
    TesseractOptions options;
  };
  const Case cases[] = {
      {"empty data folder", {empty_dir.string(), {"eng"}}},
      {"folder that does not exist", {(empty_dir / "gone").string(), {"eng"}}},
      {"language without data", {std::nullopt, {"xyz"}}},
  };
  auto img = fx::load_png("bold_36");
  ASSERT_TRUE(img.ok()) << img.error();
  for (const Case& c : cases) {
    TesseractRecognizer engine(c.options);
    for (int round = 0; round < 2; ++round) {
      auto text = recognize_text(engine, img->rgba, img->width, img->height);
      ASSERT_FALSE(text.ok()) << c.name;
      EXPECT_EQ(text.error(), kOcrNotAvailable) << c.name;
    }
    EXPECT_EQ(engine.engines_made(), 0) << c.name;
    EXPECT_EQ(engine.prepare().failed_at, platform::OcrStep::kEngine) << c.name;
  }
  // The first installed language of the list is taken.
  TesseractRecognizer fallback(TesseractOptions{std::nullopt, {"xyz", "eng"}});
  EXPECT_EQ(fx::words(recognize_text(fallback, img->rgba, img->width, img->height).value_or("?")), "Screen Text Works");
  EXPECT_EQ(fallback.language(), "eng");
}

TEST(TesseractLanguages, FollowTheUsersLocale) {
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{}, {"eng"}},
      {{{"LANG", "C.UTF-8"}}, {"eng"}},
      {{{"LANG", "de_DE.UTF-8"}}, {"deu", "eng"}},
      {{{"LANGUAGE", "fr:it"}, {"LANG", "es_ES.UTF-8"}}, {"fra", "ita", "spa", "eng"}},
      {{{"LC_ALL", "ja_JP.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, {"jpn", "eng"}},
      {{{"LC_MESSAGES", "zh_TW.UTF-8"}}, {"chi_tra", "eng"}},
      {{{"LANG", "zh_CN.UTF-8"}}, {"chi_sim", "eng"}},
      {{{"LANG", "ar_EG.UTF-8"}}, {"ara", "eng"}},
      {{{"LANGUAGE", "pt_BR:en_US"}, {"LANG", "pt_BR.UTF-8"}}, {"eng"}},
      {{{"LANG", "en_GB.UTF-8"}}, {"eng"}},
  };
  for (const Case& c : cases) {
    auto env = [&c](const char* name) {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    };
    EXPECT_EQ(user_ocr_languages(env), c.expected) << ::testing::PrintToString(c.env);
  }
}

}  // namespace
}  // namespace twk::clipboard
