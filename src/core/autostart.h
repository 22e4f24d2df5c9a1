// Starting with the user's session: `set_autostart` switches it on or off.
// The switch is kept in two places, both written by each call: the per-user
// Run value of the settings registry (through the platform's registry), and,
// where the desktop has one, the user's autostart folder, which holds a
// desktop entry that starts this program at sign-in. Every call also removes
// a shortcut file that older releases left in the Startup folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/registry.h"

namespace twk::core {

namespace fs = std::filesystem;

inline constexpr std::u16string_view kRunKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::u16string_view kRunValueName = u"ZuvuzereRO";
// Under the roaming application-data folder.
inline constexpr std::string_view kOldStartupShortcut = "Microsoft/Windows/Start Menu/Programs/Startup/ZuvuzereRO.lnk";
// The reader's buffer for the Run value, terminator included.
inline constexpr std::size_t kRunValueBufferBytes = 2048;
// The desktop entry's file name in the autostart folder.
inline constexpr std::string_view kAutostartEntryName = "tarnwick-ai.desktop";

struct AutostartPlaces {
  platform::Registry& registry;
  // The running program's full path; nullopt when it cannot be found.
  std::optional<fs::path> exe_path;
  // The roaming application-data folder (for the old shortcut); nullopt:
  // that removal is skipped.
  std::optional<fs::path> roaming_app_data;
  // The user's autostart folder; nullopt: no desktop entry is kept.
  std::optional<fs::path> autostart_dir;
};

// The Run value's data: the path between double quotation marks.
std::u16string run_value_data(const fs::path& exe);

// The Run value as a reader with a kRunValueBufferBytes buffer gets it:
// empty when the value is absent, not a string, larger than the buffer, or
// cannot be read; invalid UTF-16 units become U+FFFD.
std::string stored_run_value(platform::Registry& registry);

// The desktop entry that starts `exe` (Exec quoted as desktop entries quote
// their arguments).
std::string autostart_entry_text(const fs::path& exe);
// The Exec line of the desktop entry in `dir`, as written there; nullopt
// when there is no entry.
std::optional<std::string> autostart_entry_exec(const fs::path& dir);

// Body of the `set_autostart` command; it never fails (failures are log
// lines). With the program's path unknown nothing is written: a Run value or
// desktop entry without a program would start nothing.
void set_autostart(const AutostartPlaces& places, bool enabled);

}  // namespace twk::core
