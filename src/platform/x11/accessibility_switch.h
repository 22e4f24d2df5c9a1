// The desktop's accessibility switch (org.a11y.Status IsEnabled on the
// session bus). Applications expose their text on the accessibility bus only
// while it is on, so the program switches it on when it finds it off. The
// bus launcher keeps the switch as a lasting setting of the person
// (toolkit-accessibility), so a run that switched it on switches it back at
// its quit.
//
// The change is recorded in the data folder before it is made: a run that
// does not reach its quit (killed, crashed, or restarting into an update)
// leaves the record behind, and the next start that finds it takes the
// setting as its own and switches it back at its own quit.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#include "platform/clock.h"
#include "platform/desktop_platform.h"

namespace twk::platform::x11 {

// The record's file in the data folder.
inline constexpr const char* kAccessibilityRecordName = "accessibility-switched-on";
// Every bus call of the switch gives up after this long at start (the bus
// may have to start its launcher first) ...
inline constexpr std::chrono::milliseconds kSwitchStartTimeout{3000};
// ... and at the end, within the desktop's bound on its whole ending (the
// bus library's own default is 25 s).
inline constexpr std::chrono::milliseconds kSwitchEndTimeout{800};

class AccessibilitySwitch {
 public:
  // Switches accessibility on when it is off, its record written first in
  // `records` (empty: nothing can be recorded, and the setting is left as it
  // is). Finds the record of an earlier run that did not end.
  // `bus_address`: the session bus's (empty: the session's own).
  explicit AccessibilitySwitch(const std::filesystem::path& records, std::string bus_address = {});
  AccessibilitySwitch(const AccessibilitySwitch&) = delete;
  AccessibilitySwitch& operator=(const AccessibilitySwitch&) = delete;

  // Whether the setting is this program's to switch back.
  bool ours() const { return ours_.load(); }

  // At the program's end. On a quit the setting goes back off when it is
  // ours, and its record goes once it has; on a restart it stays on with its
  // record, for the next start. Each bus call waits until `deadline` at most
  // (kSwitchEndTimeout at the longest). Once is enough; later calls do
  // nothing.
  void end(DesktopEnding how, Instant deadline);

 private:
  std::filesystem::path record_;
  std::string bus_;
  std::atomic<bool> ours_{false};
};

}  // namespace twk::platform::x11
