#include "actions/markup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf8.h"

namespace twk::actions {
namespace {

struct TextCase {
  const char* name;
  std::string in;
  std::string out;
};

std::string ph(std::size_t n) { return image_placeholder(n); }

TEST(CapturedMarkup, PlaceholderForm) {
  EXPECT_EQ(ph(0), "\u27e6TARNWICK_IMG_0\u27e7");
  EXPECT_EQ(ph(12), "\u27e6TARNWICK_IMG_12\u27e7");
}

TEST(CapturedMarkup, ExtractFragment) {
  const std::string clip =
      "Version:0.9\r\nStartHTML:0000000105\r\nEndHTML:0000000199\r\n<html><body>\r\n"
      "<!--StartFragment-->Grüße <b>aus</b> Köln<!--EndFragment-->\r\n</body></html>";
  const std::vector<TextCase> cases = {
      {"both markers", clip, "Grüße <b>aus</b> Köln"},
      {"end marker missing", "a<!--StartFragment-->b", "a<!--StartFragment-->b"},
      {"start marker missing", "a<!--EndFragment-->b", "a<!--EndFragment-->b"},
      {"end before start", "<!--EndFragment-->x<!--StartFragment-->y", "<!--EndFragment-->x<!--StartFragment-->y"},
      {"adjacent markers: empty fragment", "a<!--StartFragment--><!--EndFragment-->b", ""},
      {"markers match case-sensitively", "<!--startfragment-->x<!--endfragment-->",
       "<!--startfragment-->x<!--endfragment-->"},
      {"first of each", "<!--StartFragment-->1<!--EndFragment--><!--StartFragment-->2<!--EndFragment-->", "1"},
      {"non-ASCII right at the markers", "日本<!--StartFragment-->語テキスト<!--EndFragment-->終", "語テキスト"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extract_html_fragment(c.in), c.out);
  }
}

TEST(CapturedMarkup, StripElement) {
  struct Case {
    const char* name;
    std::string markup;
    std::string tag;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"head, not header", "<header>Top</header><head><title>t</title></head>body", "head", "<header>Top</header>body"},
      {"any letter case", "<HEAD>…</head>x", "head", "x"},
      {"no closing tag drops the rest", "a<script>var x = 1;", "script", "a"},
      {"closing tag without its >", "a<script>x</script", "script", "a"},
      {"pattern at the very end", "a<script", "script", "a"},
      {"every element", "1<style>p{}</style>2<STYLE type=x>q</Style >3", "style", "123"},
      {"boundaries: tab, line feed, slash", "a<script\tsrc=x></script>b<script\n></script>c<script/>d</script>e",
       "script", "abce"},
      {"no nesting: the first closing tag ends it", "<div><script>a<script>b</script>c</script>d", "script",
       "<div>c</script>d"},
      {"a longer name stays", "<scripts>x</scripts>", "script", "<scripts>x</scripts>"},
      {"nothing to strip", "plain ä text", "script", "plain ä text"},
      {"non-ASCII around", "ä<style>p{}</style>ö", "style", "äö"},
      // Lower-casing changes byte lengths here; every cut must still fall on
      // the characters of the markup itself.
      {"longer lower case before the element", "İİİ<script>x</script>é", "script", "İİİé"},
      {"dotted capital I spells no tag", "<SCRİPT>x</SCRİPT>y", "script", "<SCRİPT>x</SCRİPT>y"},
      {"Kelvin sign inside the tag name", "a<\u212Abd>x</\u212ABD>b<kbdx>", "kbd", "ab<kbdx>"},
      {"Kelvin sign before the element", "\u212A\u212A<head>t</head>z", "head", "\u212A\u212Az"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = strip_html_element(c.markup, c.tag);
    EXPECT_EQ(out, c.out);
    EXPECT_TRUE(utf8::valid(out));
  }
}

TEST(CapturedMarkup, MarkImages) {
  struct Case {
    const char* name;
    std::string markup;
    std::string marked;
    std::vector<std::string> tags;
  };
  const std::vector<Case> cases = {
      {"one image", "<img src=a.png>", ph(0), {"<img src=a.png>"}},
      {"numbered in order, any case, self-closing",
       "a<img src=1>b<IMG/>c",
       "a" + ph(0) + "b" + ph(1) + "c",
       {"<img src=1>", "<IMG/>"}},
      {"<imgx> is no image", "<imgx>", "<imgx>", {}},
      {"<img> counts", "x<img>y", "x" + ph(0) + "y", {"<img>"}},
      {"<img at the very end stays", "text<img", "text<img", {}},
      {"unfinished tag stays as text", "<img src=a.png", "<img src=a.png", {}},
      {"unfinished after a whole one", "<img a><img b", ph(0) + "<img b", {"<img a>"}},
      {"line feed boundary", "<img\nsrc=x>", ph(0), {"<img\nsrc=x>"}},
      {"non-ASCII around and inside",
       "Ünïcödé <img alt=\"日本\">—end",
       "Ünïcödé " + ph(0) + "—end",
       {"<img alt=\"日本\">"}},
      {"length-changing capitals around",
       "İ<img src=x>İ<ImG\t/>",
       "İ" + ph(0) + "İ" + ph(1),
       {"<img src=x>", "<ImG\t/>"}},
      {"dotted capital I spells no image", "<İMG src=x>", "<İMG src=x>", {}},
      {"none", "", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CapturedMarkup m = mark_images(c.markup);
    EXPECT_EQ(m.marked_markup, c.marked);
    ASSERT_EQ(m.images.size(), c.tags.size());
    for (std::size_t i = 0; i < c.tags.size(); ++i) {
      EXPECT_EQ(m.images[i].placeholder, ph(i));
      EXPECT_EQ(m.images[i].tag, c.tags[i]);
    }
  }
}

TEST(CapturedMarkup, MarkupToText) {
  const std::vector<TextCase> cases = {
      {"paragraphs", "<p>a</p><p>b</p>", "a\nb"},
      {"br forms", "a<br>b<br/>c<BR />d</br>e", "a\nb\nc\nd\ne"},
      {"li opens no line", "<li>x", "x"},
      {"list items close lines", "<ul><li>one</li><li>two</li></ul>", "one\ntwo"},
      {"div and tr close lines", "<div>a</div><table><tr><td>b</td></tr></table>c", "a\nb\nc"},
      {"unfinished tag drops the rest", "x < y", "x"},
      {"entities in order", "&amp;nbsp; &amp;lt; &lt;b&gt; &quot;q&quot; &#39;s&#39; &apos;t&apos; &copy;",
       "&nbsp; < <b> \"q\" 's' 't' &copy;"},
      {"nbsp becomes a space and is trimmed", "&nbsp;a&nbsp;", "a"},
      {"three blank lines become one", "<p>a</p>\n\n\n<p>b</p>", "a\n\nb"},
      {"blank lines at both ends go", "\n\n  \n<div>x</div>\n\n", "x"},
      {"carriage returns", "a\r\nb\r\n\r\n\r\nc\r\n", "a\nb\n\nc"},
      {"lines are trimmed of Unicode white space", "  a \u00a0\n\u3000b\t", "a\nb"},
      {"closing tag with spaces is a name", "a</p >b</DIV\n>c", "a\nb\nc"},
      {"a slash then a space names nothing", "a</ br>b", "ab"},
      {"empty tag", "a<>b", "ab"},
      {"placeholders and non-ASCII survive", "<p>Grüße</p><p>" + ph(0) + " café</p><p>日本語</p>",
       "Grüße\n" + ph(0) + " café\n日本語"},
      {"capitals with longer lower forms in a tag", "x<BR İ>y", "x\ny"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(markup_to_text(c.in), c.out);
  }
}

TEST(CapturedMarkup, MarkupForPaste) {
  const std::vector<ImagePlaceholder> images = {{ph(0), "<img src=a.png>"}, {ph(1), "<IMG alt=\"é\"/>"}};
  const std::vector<TextCase> cases = {
      {"escapes and line breaks", "a & b\nc", "a &amp; b<br>\nc"},
      {"angle brackets", "<b>x</b>", "&lt;b&gt;x&lt;/b&gt;"},
      {"an existing entity is escaped again", "&amp;", "&amp;amp;"},
      {"kept placeholder gets its tag back", "x " + ph(0) + " y", "x <img src=a.png> y"},
      {"every occurrence, every image", ph(1) + ph(0) + ph(1), "<IMG alt=\"é\"/><img src=a.png><IMG alt=\"é\"/>"},
      {"a dropped placeholder brings nothing back", "just text", "just text"},
      {"non-ASCII around placeholders", "Grüße " + ph(1) + "\n日本", "Grüße <IMG alt=\"é\"/><br>\n日本"},
      {"unknown number stays", ph(7), ph(7)},
      {"a leading zero is another text", "\u27e6TARNWICK_IMG_01\u27e7", "\u27e6TARNWICK_IMG_01\u27e7"},
      {"a cut placeholder stays", "\u27e6TARNWICK_IMG_1 \u27e6TARNWICK_IMG_" + ph(0),
       "\u27e6TARNWICK_IMG_1 \u27e6TARNWICK_IMG_<img src=a.png>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(markup_for_paste(c.in, images), c.out);
  }

  // Lists that mark_images would not make: each image in list order replaces
  // its placeholder everywhere, also inside a tag put back before it.
  const std::vector<ImagePlaceholder> nested = {{ph(0), "<img alt=\"" + ph(1) + "\">"}, {ph(1), "<img b>"}};
  EXPECT_EQ(markup_for_paste(ph(0) + "|" + ph(1), nested), "<img alt=\"<img b>\">|<img b>");
  EXPECT_EQ(markup_for_paste("x [A]", {{"[A]", "<img a>"}}), "x <img a>");
  EXPECT_EQ(markup_for_paste(ph(1), {{ph(1), "<img one>"}}), "<img one>");
}

TEST(CapturedMarkup, ACaptureGoesThroughEveryStepAndBack) {
  const std::string clip =
      "Version:0.9\r\nStartHTML:0000000097\r\n<html><head><style>p{color:red}</style></head><body>"
      "<!--StartFragment--><head><title>x</title></head><script>alert(1)</script>"
      "<p>Liebe Grüße,</p><p><img src=\"cid:1\" alt=\"Logo\"></p><p>Ça &amp; là</p>"
      "<STYLE>.a{}</STYLE><p>日本<IMG SRC=x.png/>語</p><!--EndFragment--></body></html>";
  std::string markup = extract_html_fragment(clip);
  for (const char* tag : {"script", "style", "head"}) markup = strip_html_element(markup, tag);
  const CapturedMarkup captured = mark_images(markup);
  ASSERT_EQ(captured.images.size(), 2u);
  EXPECT_EQ(captured.images[0].tag, "<img src=\"cid:1\" alt=\"Logo\">");
  EXPECT_EQ(captured.images[1].tag, "<IMG SRC=x.png/>");

  const std::string text = markup_to_text(captured.marked_markup);
  EXPECT_EQ(text, "Liebe Grüße,\n" + ph(0) + "\nÇa & là\n日本" + ph(1) + "語");

  const std::string answer = "Kind regards,\n" + ph(0) + "\nHere & there\nJapan" + ph(1) + "ese";
  EXPECT_EQ(markup_for_paste(answer, captured.images),
            "Kind regards,<br>\n<img src=\"cid:1\" alt=\"Logo\"><br>\nHere &amp; there<br>\nJapan<IMG SRC=x.png/>ese");
}

}  // namespace
}  // namespace twk::actions
