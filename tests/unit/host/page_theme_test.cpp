#include "host/page_theme.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace twk::host {
namespace {

// The colour a window shows before its page paints follows the pages'
// theme: never a light colour in the dark theme nor a dark one in the light
// theme, never see-through, and the window's own colour where it fits.
TEST(PageTheme, TheColourBeforeThePagePaintsFollowsTheTheme) {
  struct Case {
    const char* name;
    Rgba window;
    PageTheme theme;
    Rgba shown;
  };
  const Rgba dialog{27, 28, 32, 255};
  const std::vector<Case> cases = {
      {"a dark window in the dark theme keeps its colour", dialog, PageTheme::kDark, dialog},
      {"a dark window in the light theme shows the light surface", dialog, PageTheme::kLight, kLightPageSurface},
      {"a translucent dark window shows its colour opaque", {26, 27, 31, 237}, PageTheme::kDark, {26, 27, 31, 255}},
      {"a transparent window shows the dark surface", {0, 0, 0, 0}, PageTheme::kDark, kDarkPageSurface},
      {"a transparent window shows the light surface", {0, 0, 0, 0}, PageTheme::kLight, kLightPageSurface},
      {"a mostly see-through light colour is not light enough",
       {255, 255, 255, 40},
       PageTheme::kLight,
       kLightPageSurface},
      {"the recipe's default white in the dark theme", {255, 255, 255, 255}, PageTheme::kDark, kDarkPageSurface},
      {"the recipe's default white in the light theme", {255, 255, 255, 255}, PageTheme::kLight, {255, 255, 255, 255}},
      // Green weighs most: a bright green is light, a saturated blue dark.
      {"bright green is light", {40, 200, 40, 255}, PageTheme::kDark, kDarkPageSurface},
      {"saturated blue is dark", {30, 60, 230, 255}, PageTheme::kDark, {30, 60, 230, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rgba shown = prepaint_colour(c.window, c.theme);
    EXPECT_EQ(css_colour(shown), css_colour(c.shown));
    EXPECT_EQ(shown.a, 255);
  }
}

TEST(PageTheme, OnlyDarkAndLightAreThemes) {
  EXPECT_EQ(parse_page_theme("dark"), PageTheme::kDark);
  EXPECT_EQ(parse_page_theme("light"), PageTheme::kLight);
  for (const char* other : {"", "system", "Dark", "midnight", "dark "}) {
    EXPECT_EQ(parse_page_theme(other), std::nullopt) << other;
  }
  for (PageTheme t : {PageTheme::kDark, PageTheme::kLight}) EXPECT_EQ(parse_page_theme(page_theme_name(t)), t);
  EXPECT_EQ(css_colour({0x1b, 0x0c, 0xf0, 0}), "#1b0cf0");
}

}  // namespace
}  // namespace twk::host
