// What the X11 desktop reads from properties and server answers, without a
// display: titles and classes (malformed ones read as absent), work areas
// from struts, the primary monitor, the scale, pixels, and the /proc table.
#include "platform/x11/x11_facts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/x11/x11_processes.h"

namespace twk::platform::x11 {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(X11Facts, TextPropertiesReadAsTheyAreOrAsAbsent) {
  struct Case {
    const char* name;
    std::string raw;
    TextType type;
    std::optional<std::u16string> want;
  } const cases[] = {
      {"UTF-8", "Grüße – 日本", TextType::kUtf8, u"Grüße – 日本"},
      {"one trailing NUL is dropped", std::string("xterm\0", 6), TextType::kUtf8, u"xterm"},
      {"invalid UTF-8 is absent", "ab\xC3\x28", TextType::kUtf8, std::nullopt},
      {"a NUL inside is absent", std::string("a\0b", 3), TextType::kUtf8, std::nullopt},
      {"Latin-1", "caf\xE9", TextType::kLatin1, u"caf\u00E9"},
      {"compound text in ASCII", "plain", TextType::kOther, u"plain"},
      {"compound text with escapes is absent", "\x1B%Gx", TextType::kOther, std::nullopt},
      {"over the limit is absent", std::string(kMaxNameBytes + 1, 'x'), TextType::kUtf8, std::nullopt},
      {"at the limit reads", std::string(kMaxNameBytes, 'x'), TextType::kUtf8, std::u16string(kMaxNameBytes, u'x')},
      {"empty", "", TextType::kUtf8, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_text(bytes(c.raw), c.type), c.want);
  }
  // _NET_WM_NAME first, WM_NAME where it does not read.
  EXPECT_EQ(window_title(u"net", u"wm"), u"net");
  EXPECT_EQ(window_title(std::nullopt, u"wm"), u"wm");
  EXPECT_EQ(window_title(std::nullopt, std::nullopt), std::nullopt);
}

TEST(X11Facts, TheClassIsTheSecondPartOfWmClass) {
  struct Case {
    const char* name;
    std::string raw;
    std::optional<std::u16string> want;
  } const cases[] = {
      {"instance and class", std::string("gtkprobe\0GtkProbe\0", 18), u"GtkProbe"},
      {"xterm", std::string("xterm\0XTerm\0", 12), u"XTerm"},
      {"no terminating NUL", std::string("a\0B", 3), std::nullopt},
      {"one part only", std::string("alone\0", 6), std::nullopt},
      {"three parts", std::string("a\0b\0c\0", 6), std::nullopt},
      {"empty class", std::string("a\0\0", 3), u""},
      {"a huge class", std::string("a\0", 2) + std::string(100000, 'C') + std::string(1, '\0'), std::nullopt},
      {"Latin-1 class", std::string("a\0Caf\xE9\0", 7), u"Caf\u00E9"},
      {"nothing", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(class_of_wm_class(bytes(c.raw)), c.want);
  }
}

TEST(X11Facts, WorkAreasAreEachMonitorMinusTheStrutsOnIt) {
  const Rect left = Rect::from_size(0, 0, 720, 900);
  const Rect right = Rect::from_size(720, 0, 720, 900);
  // A 40-pixel top panel over the left monitor only.
  const std::uint32_t top_left[12] = {0, 0, 40, 0, 0, 0, 0, 0, 0, 719, 0, 0};
  auto panel = strut_of(top_left, {}, 1440, 900);
  ASSERT_TRUE(panel);
  EXPECT_EQ(work_area(left, std::span(&*panel, 1), 1440, 900), Rect::from_size(0, 40, 720, 860));
  EXPECT_EQ(work_area(right, std::span(&*panel, 1), 1440, 900), right);
  // The old four-value strut covers the whole edge: a 30-pixel bottom dock on both.
  const std::uint32_t bottom[4] = {0, 0, 0, 30};
  auto dock = strut_of({}, bottom, 1440, 900);
  ASSERT_TRUE(dock);
  const Strut both[] = {*panel, *dock};
  EXPECT_EQ(work_area(left, both, 1440, 900), Rect::from_size(0, 40, 720, 830));
  EXPECT_EQ(work_area(right, both, 1440, 900), Rect::from_size(720, 0, 720, 870));
  // A right strut counts from the root's right edge.
  const std::uint32_t side[12] = {0, 50, 0, 0, 0, 0, 0, 899, 0, 0, 0, 0};
  auto right_panel = strut_of(side, {}, 1440, 900);
  EXPECT_EQ(work_area(right, std::span(&*right_panel, 1), 1440, 900), Rect::from_size(720, 0, 670, 900));
  EXPECT_EQ(work_area(left, std::span(&*right_panel, 1), 1440, 900), left);
  // Malformed lengths are no strut; a strut that leaves nothing is not believed.
  const std::uint32_t three[3] = {1, 2, 3};
  EXPECT_FALSE(strut_of(three, three, 1440, 900));
  const std::uint32_t all[4] = {0, 0, 900, 0};
  auto whole = strut_of({}, all, 1440, 900);
  EXPECT_EQ(work_area(left, std::span(&*whole, 1), 1440, 900), left);
}

TEST(X11Facts, TheWindowManagersWorkAreaIsTheCurrentDesktopsRectangle) {
  const std::uint32_t two[8] = {0, 40, 1440, 860, 10, 0, 1430, 900};
  EXPECT_EQ(desktop_work_area(two, 0), Rect::from_size(0, 40, 1440, 860));
  EXPECT_EQ(desktop_work_area(two, 1), Rect::from_size(10, 0, 1430, 900));
  // No such desktop, a short list, an empty or absurd rectangle: none.
  EXPECT_EQ(desktop_work_area(two, 2), std::nullopt);
  EXPECT_EQ(desktop_work_area(std::span(two, 3), 0), std::nullopt);
  const std::uint32_t empty[4] = {0, 0, 0, 900};
  EXPECT_EQ(desktop_work_area(empty, 0), std::nullopt);
  const std::uint32_t huge[4] = {0, 0, 0x80000000u, 900};
  EXPECT_EQ(desktop_work_area(huge, 0), std::nullopt);
}

TEST(X11Facts, ExactlyOnePrimaryMonitor) {
  const Rect a = Rect::from_size(-1920, 0, 1920, 1080);
  const Rect b = Rect::from_size(0, 0, 1440, 900);
  const Rect c = Rect::from_size(1440, 0, 1440, 900);
  const Rect list[] = {a, b, c};
  const std::uint8_t none[] = {0, 0, 0};
  const std::uint8_t third[] = {0, 0, 1};
  EXPECT_EQ(primary_monitor(list, third), 2u);  // RandR's mark
  EXPECT_EQ(primary_monitor(list, none), 1u);   // the one holding (0,0)
  const Rect away[] = {c, a};
  EXPECT_EQ(primary_monitor(away, none), 0u);  // else the first
  EXPECT_EQ(primary_monitor({}, {}), 0u);
}

TEST(X11Facts, TheScaleComesFromXftDpi) {
  EXPECT_DOUBLE_EQ(scale_from_resources(""), 1.0);
  EXPECT_DOUBLE_EQ(scale_from_resources("Xft.antialias:\t1\nXft.dpi:\t144\n"), 1.5);
  EXPECT_DOUBLE_EQ(scale_from_resources("Xft.dpi: 192"), 2.0);
  EXPECT_DOUBLE_EQ(scale_from_resources("Xft.dpi:\tlots\n"), 1.0);
  EXPECT_DOUBLE_EQ(scale_from_resources("Xft.dpi:\t-96\n"), 1.0);
  EXPECT_DOUBLE_EQ(scale_from_resources("Xft.dpi:\t9600\n"), 4.0);
  EXPECT_DOUBLE_EQ(scale_from_resources("*Xft.dpi:\t144\n"), 1.0);  // not the name itself
}

TEST(X11Facts, PixelsBecomeOpaqueBgraRows) {
  // Two rows of two pixels, each row padded to 12 bytes.
  const std::vector<std::uint8_t> data = {1, 2, 3, 0, 4, 5, 6, 0, 9, 9, 9, 9, 7, 8, 9, 0, 10, 11, 12, 0, 9, 9, 9, 9};
  const std::vector<std::uint8_t> want = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255};
  EXPECT_EQ(bgra_from_zpixmap(data, 2, 2, 12), want);
  EXPECT_TRUE(bgra_from_zpixmap(data, 2, 3, 12).empty());  // short data
  EXPECT_TRUE(bgra_from_zpixmap(data, 4, 2, 12).empty());  // a stride shorter than a row
}

TEST(X11ProcessTable, ImagePathsFromProc) {
  ProcProcessTable table;
  const auto self = static_cast<std::uint32_t>(::getpid());
  auto path = table.image_path(self, 4096);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, std::filesystem::read_symlink("/proc/self/exe").u16string());
  EXPECT_FALSE(table.image_path(self, path->size()));  // the path and its terminator must fit
  EXPECT_FALSE(table.image_path(0, 4096));
  EXPECT_FALSE(table.image_path(0x7FFFFFF0u, 4096));  // no such process

  // A made-up tree: an image replaced while it runs is still its path.
  const auto root = std::filesystem::temp_directory_path() / ("twk-proc-" + std::to_string(self));
  std::filesystem::create_directories(root / "77");
  std::filesystem::create_symlink("/usr/lib/slack/slack (deleted)", root / "77" / "exe");
  ProcProcessTable fake(root);
  EXPECT_EQ(fake.image_path(77, 4096), u"/usr/lib/slack/slack");
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace twk::platform::x11
