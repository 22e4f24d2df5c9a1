#include "platform/desktop_platform.h"

#include <cstdlib>

#include "platform/diag.h"
#include "platform/sim/sim_desktop.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_desktop.h"

namespace twk::platform {

namespace {

// The program's journal: enough for a page test to read back what it just
// did, while the pollers' reads at rest (one entry every 800 ms) no longer
// grow the program's memory for as long as it runs.
constexpr std::size_t kProgramJournalEntries = 4096;

std::unique_ptr<sim::SimDesktop> simulated(Clock& clock, const DesktopChoice& choice) {
  auto desk = std::make_unique<sim::SimDesktop>(clock);
  desk->journal().keep_newest(kProgramJournalEntries);
  if (choice.loop != nullptr) desk->set_hotkey_loop(*choice.loop);
  return desk;
}

bool under_wayland() {
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return w != nullptr && *w != '\0';
}

}  // namespace

std::unique_ptr<DesktopPlatform> make_desktop_platform(Clock& clock, DesktopChoice choice) {
  const std::function<void(const std::string&)> note =
      choice.note ? choice.note : [](const std::string& line) { diag(line); };
  const bool want_x11 = choice.wish == DesktopWish::kX11 || (choice.wish == DesktopWish::kAuto && !choice.test_mode);
  if (!want_x11) return simulated(clock, choice);
  const auto checked = x11::check_x11_desktop(choice.display);
  if (!checked) {
    note("[desktop] " + checked.error() +
         ": running on the simulated desktop; no other application's text is reached, no key typed elsewhere is "
         "seen, and global shortcuts and screen text do not work");
    return simulated(clock, choice);
  }
  x11::X11DesktopOptions options;
  options.display = choice.display;
  options.loop = choice.loop;
  options.on_display_lost = std::move(choice.on_display_lost);
  options.records = choice.records;
  options.note = note;
  options.fallback = simulated(clock, choice);
  auto desk = x11::open_x11_desktop(std::move(options));
  if (!desk) {
    note("[desktop] the X11 desktop cannot be opened (" + desk.error() + "): running on the simulated desktop");
    return simulated(clock, choice);
  }
  if (under_wayland()) {
    note("[desktop] the X11 desktop; a Wayland session: only applications that run through XWayland are reached");
  } else {
    note("[desktop] the X11 desktop");
  }
  return std::move(desk).value();
}

}  // namespace twk::platform
