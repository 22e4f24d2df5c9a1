// Links that pages ask the back end to open: only a few schemes are
// accepted, and the text goes to the platform opener as one argument.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/opener.h"

namespace twk::core {

// The text to open when `url` is accepted: `url` with white space trimmed
// from both ends, letter case kept. The check itself runs on a lower-cased
// copy and accepts "https://", "http://", "mailto:",
// "x-apple.systempreferences:" and "ms-settings:" prefixes. A text that
// still holds a control character after the trim is refused.
std::optional<std::string> accepted_url(std::string_view url);

// Body of `open_url`: opens an accepted URL; a refused one, or a failure of
// the opener, is dropped silently.
void open_url(platform::Opener& opener, std::string_view url);

}  // namespace twk::core
