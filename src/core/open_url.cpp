#include "core/open_url.h"

#include <array>

#include "base/strings.h"
#include "base/utf8.h"

namespace twk::core {
namespace {

constexpr std::array<std::string_view, 5> kAcceptedPrefixes = {"https://", "http://",
                                                               "mailto:", "x-apple.systempreferences:", "ms-settings:"};

}  // namespace

std::optional<std::string> accepted_url(std::string_view url) {
  // The opener gets exactly the text that passed the check: trimmed, so
  // that what is checked and what is opened cannot differ.
  const std::string_view trimmed = trim(url);
  // No URL holds a raw control character; one inside the text could change
  // how the handler splits or shows it.
  if (utf8::has_control(trimmed)) return std::nullopt;
  const std::string lowered = ascii_lower(trimmed);
  for (std::string_view prefix : kAcceptedPrefixes) {
    if (lowered.rfind(prefix, 0) == 0) return std::string(trimmed);
  }
  return std::nullopt;
}

void open_url(platform::Opener& opener, std::string_view url) {
  if (auto target = accepted_url(url)) (void)opener.open(*target);
}

}  // namespace twk::core
