#include "windows/system_look.h"

#include <algorithm>

#include "base/strings.h"
#include "base/utf8.h"

namespace twk::windows {
namespace {

constexpr std::u16string_view kVersionKey = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr std::u16string_view kBuildValue = u"CurrentBuildNumber";
constexpr std::u16string_view kAccessibilityKey = u"Software\\Microsoft\\Accessibility";
constexpr std::u16string_view kTextScaleValue = u"TextScaleFactor";
// The build number is read into a 64-byte buffer: 31 UTF-16 units and the
// terminator. A longer value does not fit and counts as unreadable.
constexpr std::size_t kBuildBufferUnits = 64 / sizeof(char16_t);

constexpr std::string_view kAcrylicScript =
    "(function(){var f=function(){document.documentElement.classList.add('acrylic');};if(document.documentElement)"
    "{f();}else{document.addEventListener('DOMContentLoaded',f);}})();";
constexpr std::string_view kFlagScriptTail =
    ";(function(){if(window.__TWK_ACRYLIC){var f=function(){document.documentElement.classList.add('acrylic');};"
    "if(document.documentElement){f();}else{document.addEventListener('DOMContentLoaded',f);}}})();";

}  // namespace

std::optional<std::uint32_t> parse_build_number(std::u16string_view units) {
  std::string text = utf8::from_utf16(units);  // lossy: ill-formed units become U+FFFD
  while (!text.empty() && text.back() == '\0') text.pop_back();
  std::string_view s = trim(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

std::uint32_t windows_build_number(platform::Registry& registry) {
  const platform::RegRead r = registry.read_value(platform::RegHive::kLocalMachine, kVersionKey, kBuildValue);
  if (r.status != platform::reg_status::kOk) return 0;
  const auto* units = std::get_if<std::u16string>(&r.value);
  if (units == nullptr || units->size() + 1 > kBuildBufferUnits) return 0;
  return parse_build_number(*units).value_or(0);
}

bool windows11_look(platform::Registry& registry) { return windows_build_number(registry) >= kWindows11Build; }

double text_scale_factor(platform::Registry& registry) {
  const platform::RegRead r = registry.read_value(platform::RegHive::kCurrentUser, kAccessibilityKey, kTextScaleValue);
  if (r.status != platform::reg_status::kOk) return 1.0;
  const auto* v = std::get_if<std::uint32_t>(&r.value);
  if (v == nullptr) return 1.0;
  const std::uint32_t percent = std::clamp<std::uint32_t>(*v, 100, 225);
  return percent / 100.0;
}

std::string_view acrylic_script() { return kAcrylicScript; }

std::string flag_script(bool windows11) {
  return std::string("window.__TWK_ACRYLIC=") + (windows11 ? "true" : "false") + std::string(kFlagScriptTail);
}

std::vector<std::string> init_scripts(InitScript kind, bool windows11) {
  switch (kind) {
    case InitScript::kAcrylic:
      if (windows11) return {std::string(kAcrylicScript)};
      return {};
    case InitScript::kFlag:
      return {flag_script(windows11)};
    case InitScript::kNone:
      break;
  }
  return {};
}

}  // namespace twk::windows
