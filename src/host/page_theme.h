// The theme the pages show (dark or light, as the person chose it or as the
// system's colour scheme gave it), as far as the host needs it: the colour a
// window shows before its page first paints. The pages decide the theme
// (ui/apply-theme.js) and tell the host; the host keeps the last one told.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/build_config.h"

namespace twk::host {

enum class PageTheme { kDark, kLight };

// Until a page has told the host: dark is the pages' base look.
inline constexpr PageTheme kDefaultPageTheme = PageTheme::kDark;

// The pages' own background (--surface in ui/theme.css) in each theme.
inline constexpr Rgba kDarkPageSurface{0x1b, 0x1c, 0x20, 255};
inline constexpr Rgba kLightPageSurface{0xef, 0xf0, 0xf4, 255};

// "dark" or "light" (the page root's data-theme); anything else is none.
std::optional<PageTheme> parse_page_theme(std::string_view name);
std::string_view page_theme_name(PageTheme theme);

// The colour a window shows from its first map until its page paints: its
// own background where that is opaque enough to see and of the theme's kind
// (dark in the dark theme, light in the light one), otherwise the theme's
// page surface. The recipes' backgrounds are the dark look's, and a
// transparent one shows as black on a display without a compositor: in the
// light theme either would flash before a light page. Always opaque.
Rgba prepaint_colour(Rgba window_background, PageTheme theme);

// "#rrggbb" (the alpha left out).
std::string css_colour(Rgba colour);

}  // namespace twk::host
