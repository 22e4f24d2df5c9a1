#include "platform/desktop_platform.h"

#include "platform/sim/sim_desktop.h"

namespace twk::platform {

namespace {

// The program's journal: enough for a page test to read back what it just
// did, while the pollers' reads at rest (one entry every 800 ms) no longer
// grow the program's memory for as long as it runs.
constexpr std::size_t kProgramJournalEntries = 4096;

}  // namespace

std::unique_ptr<DesktopPlatform> make_desktop_platform(Clock& clock) {
  auto desk = std::make_unique<sim::SimDesktop>(clock);
  desk->journal().keep_newest(kProgramJournalEntries);
  return desk;
}

}  // namespace twk::platform
