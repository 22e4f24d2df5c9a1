#include "host/page_theme.h"

#include <cstdio>

namespace twk::host {
namespace {

// Below this alpha a background is mostly what lies behind the window.
constexpr std::uint8_t kVisibleAlpha = 128;

// Relative luminance on the 0..255 scale (Rec. 709 weights, no gamma: the
// split between dark and light colours is all that is asked of it).
bool is_dark(Rgba c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b < 128.0; }

}  // namespace

std::optional<PageTheme> parse_page_theme(std::string_view name) {
  if (name == "dark") return PageTheme::kDark;
  if (name == "light") return PageTheme::kLight;
  return std::nullopt;
}

std::string_view page_theme_name(PageTheme theme) { return theme == PageTheme::kLight ? "light" : "dark"; }

Rgba prepaint_colour(Rgba window_background, PageTheme theme) {
  const bool dark = theme == PageTheme::kDark;
  if (window_background.a >= kVisibleAlpha && is_dark(window_background) == dark) {
    return {window_background.r, window_background.g, window_background.b, 255};
  }
  return dark ? kDarkPageSurface : kLightPageSurface;
}

std::string css_colour(Rgba colour) {
  char out[8];
  std::snprintf(out, sizeof out, "#%02x%02x%02x", colour.r, colour.g, colour.b);
  return out;
}

}  // namespace twk::host
