// Full Unicode lower-casing of UTF-8 text, for matching words inside names
// (window classes, executable names, titles) whatever their letter case.
#pragma once

#include <string>
#include <string_view>

namespace twk::capture {

// Lower-cases every character; ill-formed bytes become U+FFFD.
std::string lower_full(std::string_view text);

}  // namespace twk::capture
