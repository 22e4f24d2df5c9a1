// The registry values the program reads, answered from the Linux desktop,
// with the simulated store for everything else (the program's own values,
// and the start-with-the-session value, which is also written to the XDG
// autostart entry):
// - the accessibility text-scale factor: the desktop's text scaling where
//   it offers one (GNOME's text-scaling-factor), else 100 % (no value);
// - the system build number: a fixed value that gives the rounded,
//   translucent look the pages are drawn for.
#pragma once

#include <functional>
#include <optional>

#include "platform/registry.h"

namespace twk::platform::x11 {

// The build number answered: the first one with the rounded look.
inline constexpr std::u16string_view kLinuxBuildNumber = u"22631";

class X11Registry final : public Registry {
 public:
  // `store` keeps every other value. `text_scaling`: the desktop's text
  // scaling factor (1.0 = none), nullopt where none is offered; default:
  // read from GSettings when the library and schema are installed.
  explicit X11Registry(Registry& store, std::function<std::optional<double>()> text_scaling = {});

  RegRead read_value(RegHive hive, std::u16string_view key, std::u16string_view name) override;
  std::uint32_t set_value(RegHive hive, std::u16string_view key, std::u16string_view name,
                          const RegValue& value) override;
  std::uint32_t delete_value(RegHive hive, std::u16string_view key, std::u16string_view name) override;

 private:
  Registry& store_;
  std::function<std::optional<double>()> text_scaling_;
};

// The desktop's text scaling from GSettings in a GNOME-based session
// (loaded at run time: a desktop without it has no text scaling); nullopt
// elsewhere or where it cannot be read.
std::optional<double> gsettings_text_scaling();

}  // namespace twk::platform::x11
