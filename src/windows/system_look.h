// The system facts the window look depends on, read from the registry on
// every use (never cached): the Windows build number, whose value of 22000
// or more selects the Windows 11 look (translucent backdrop, transparent
// pop-ups, the page class `acrylic`), and the user's text scale factor. Also
// the initialisation scripts that tell a page which look applies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "windows/window_table.h"

namespace twk::windows {

inline constexpr std::uint32_t kWindows11Build = 22000;

// The build number; 0 when it cannot be read or is not a plain unsigned
// 32-bit decimal (an optional leading '+', white space around it allowed).
std::uint32_t windows_build_number(platform::Registry& registry);
// The parsing rule alone: `units` as the registry hands them out.
std::optional<std::uint32_t> parse_build_number(std::u16string_view units);
bool windows11_look(platform::Registry& registry);

// The user's text scale factor, 1.00 to 2.25 (1.0 when it cannot be read).
double text_scale_factor(platform::Registry& registry);

// Adds the class `acrylic` to the page's root element, at once or when the
// document is ready.
std::string_view acrylic_script();
// Sets the page global `__TWK_ACRYLIC` to the look and adds the class when
// it is the Windows 11 look.
std::string flag_script(bool windows11);
// The initialisation scripts of a window of this kind on this look.
std::vector<std::string> init_scripts(InitScript kind, bool windows11);

}  // namespace twk::windows
