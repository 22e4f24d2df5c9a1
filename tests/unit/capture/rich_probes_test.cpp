// The rich clipboard probes on the simulated clipboard: which content
// counts as a picture, the whole block read as text, and a clipboard held
// by another program.
#include "capture/rich_probes.h"

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "support/sim_env.h"

namespace twk::capture {
namespace {

using namespace std::chrono_literals;
using platform::sim::Fault;
using platform::sim::SimOp;

TEST(RichProbes, WhatCountsAsAPicture) {
  struct Case {
    const char* what;
    std::optional<std::string> html;
    std::optional<std::string> rtf;
    bool picture;
  };
  const std::vector<Case> cases = {
      {"an image tag", "<p>a<img src=x></p>", {}, true},
      {"an image tag in capitals", "<P>a<IMG SRC=x></P>", {}, true},
      {"the RTF picture word", {}, "{\\rtf1 {\\pict\\pngblip 89}}", true},
      {"the RTF picture word in capitals only", {}, "{\\rtf1 {\\PICT 89}}", false},
      {"HTML without an image", "<p>just <b>text</b></p>", {}, false},
      {"plain text only", {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::SimEnv env;
    if (c.html) env.desk.set_clipboard_html(*c.html, "alt");
    if (c.rtf) env.desk.set_clipboard_rtf(*c.rtf, "alt");
    if (!c.html && !c.rtf) env.desk.set_clipboard_text("plain");
    auto& clip = env.desk.desktop().clipboard;
    EXPECT_EQ(clipboard_holds_rich_image(clip), c.picture);
    EXPECT_EQ(probe_rich_image(env.threads, clip, 400ms), c.picture);
    const auto html = probe_html_text(env.threads, clip, 400ms);
    EXPECT_EQ(html.has_value(), c.html.has_value());
    if (html) {
      EXPECT_NE(html->find("<!--StartFragment-->"), std::string::npos);  // the header comes along
      EXPECT_EQ(platform::cf_html_fragment(*html), c.html);
    }
    EXPECT_EQ(env.desk.clipboard_opens(), env.desk.clipboard_closes());  // every open was closed
    env.clock.shutdown();
    env.threads.wait_all_ended();
  }
}

TEST(RichProbes, TheWholeBlockIsReadWithInvalidBytesReplaced) {
  testing::SimEnv env;
  env.desk.set_clipboard_html("<p>caf\xC3\xA9</p>", "alt");
  env.desk.set_block_slack(platform::kHtmlFormatName, 3);
  auto& clip = env.desk.desktop().clipboard;
  ASSERT_TRUE(clip.open());
  const auto text = read_clipboard_format(clip, clip.register_format(platform::kHtmlFormatName));
  const auto missing = read_clipboard_format(clip, clip.register_format(platform::kRtfFormatName));
  clip.close();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->substr(text->size() - 3), std::string(3, '\0'));
  EXPECT_NE(text->find("caf\xC3\xA9"), std::string::npos);
  EXPECT_FALSE(missing);
}

// Another program's rich formats are not always UTF-8 (a Latin-1 page, a
// cut sequence, RTF's raw bytes): each invalid byte becomes U+FFFD, the
// picture is still found, and the HTML handed on is valid UTF-8.
TEST(RichProbes, InvalidUtf8InTheRichFormatsIsReplacedAndThePictureStillFound) {
  struct Case {
    const char* what;
    std::optional<std::string> html;
    std::optional<std::string> rtf;
    bool picture;
  };
  const std::vector<Case> cases = {
      {"a Latin-1 byte before an image tag", "<p>caf\xE9</p><img src=x>", {}, true},
      {"a cut sequence inside the tag's attributes", "<img alt=\"\xC3\">", {}, true},
      {"bytes that are never UTF-8, no image", "<p>\xFF\xFE\x80 text</p>", {}, false},
      {"raw bytes in RTF before its picture", {}, "{\\rtf1 \xFF\xFE{\\pict\\pngblip 89}}", true},
      // a lenient decoder would read the two bytes as a backslash, making the RTF picture word
      {"an overlong backslash before pict in RTF, no picture", {}, "{\\rtf1 \xC1\x9Cpict}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::SimEnv env;
    if (c.html) env.desk.set_clipboard_html(*c.html, "alt");
    if (c.rtf) env.desk.set_clipboard_rtf(*c.rtf, "alt");
    auto& clip = env.desk.desktop().clipboard;
    EXPECT_EQ(clipboard_holds_rich_image(clip), c.picture);
    EXPECT_EQ(probe_rich_image(env.threads, clip, 400ms), c.picture);
    const auto html = probe_html_text(env.threads, clip, 400ms);
    ASSERT_EQ(html.has_value(), c.html.has_value());
    if (html) {
      EXPECT_TRUE(utf8::valid(*html));
      EXPECT_NE(html->find("\xEF\xBF\xBD"), std::string::npos) << "U+FFFD in place of the invalid bytes";
    }
    EXPECT_EQ(env.desk.clipboard_opens(), env.desk.clipboard_closes());
    env.clock.shutdown();
    env.threads.wait_all_ended();
  }
}

TEST(RichProbes, AClipboardHeldLongerThanTheLimitAnswersNothingInTime) {
  testing::SimEnv env;
  env.desk.set_clipboard_html("<img src=x>", "alt");
  env.desk.inject(SimOp::kClipboardOpen, Fault::slow(2s));
  auto& clip = env.desk.desktop().clipboard;
  const auto start = env.clock.elapsed();
  EXPECT_FALSE(probe_rich_image(env.threads, clip, 400ms));
  EXPECT_FALSE(probe_html_text(env.threads, clip, 400ms));
  EXPECT_EQ(env.clock.elapsed() - start, 800ms);
  // The late answers land in channels nobody reads; the probes still close.
  env.clock.advance(3s);
  EXPECT_EQ(env.desk.clipboard_opens(), env.desk.clipboard_closes());
  env.clock.shutdown();
  env.threads.wait_all_ended();
}

}  // namespace
}  // namespace twk::capture
