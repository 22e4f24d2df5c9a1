// Which desktop runs: the one place that chooses (make_desktop_platform),
// on the session's display, on none, and under a Wayland session.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/desktop_platform.h"
#include "platform/sim/sim_desktop.h"
#include "x11/support/x11_session.h"

namespace twk::platform {
namespace {

struct Made {
  std::unique_ptr<DesktopPlatform> desk;
  std::vector<std::string> notes;
  bool simulated() const { return dynamic_cast<sim::SimDesktop*>(desk.get()) != nullptr; }
};

Made make(DesktopWish wish, bool test_mode, const std::string& display = "") {
  Made m;
  DesktopChoice choice;
  choice.wish = wish;
  choice.test_mode = test_mode;
  choice.display = display;
  choice.note = [&m](const std::string& line) { m.notes.push_back(line); };
  m.desk = make_desktop_platform(real_clock(), std::move(choice));
  return m;
}

bool has_note(const Made& m, std::string_view part) {
  for (const auto& n : m.notes) {
    if (n.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST(DesktopChoice, APersonsStartOnADisplayRunsTheX11Desktop) {
  Made person = make(DesktopWish::kAuto, false);
  EXPECT_FALSE(person.simulated());
  EXPECT_TRUE(has_note(person, "[desktop] the X11 desktop"));
  // Its windows are the display's: the window manager's check window is no
  // client, but the foreground reads without a simulated window.
  EXPECT_EQ(person.desk->desktop().windows.current_process_id(), static_cast<std::uint32_t>(::getpid()));
  EXPECT_FALSE(person.desk->composition().has_composition_entry());
  EXPECT_FALSE(person.desk->desktop().screen.monitors().empty());

  // Page tests keep the simulated desktop unless they ask for the display's.
  EXPECT_TRUE(make(DesktopWish::kAuto, true).simulated());
  EXPECT_TRUE(make(DesktopWish::kSim, true).simulated());
  EXPECT_FALSE(make(DesktopWish::kX11, true).simulated());
}

TEST(DesktopChoice, WithoutADisplayTheSimulatedDesktopSaysWhatItLeavesOut) {
  Made none = make(DesktopWish::kAuto, false, ":4093");
  EXPECT_TRUE(none.simulated());
  ASSERT_EQ(none.notes.size(), 1u);
  EXPECT_NE(none.notes[0].find("the X11 display :4093 cannot be opened: running on the simulated desktop; no other "
                               "application's text is reached"),
            std::string::npos)
      << none.notes[0];
}

TEST(DesktopChoice, UnderWaylandOnlyXWaylandApplicationsAreReachedAndItIsSaidOnce) {
  ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  Made m = make(DesktopWish::kAuto, false);
  ::unsetenv("WAYLAND_DISPLAY");
  EXPECT_FALSE(m.simulated());
  int wayland_lines = 0;
  for (const auto& n : m.notes) wayland_lines += n.find("XWayland") != std::string::npos ? 1 : 0;
  EXPECT_EQ(wayland_lines, 1);
}

}  // namespace
}  // namespace twk::platform
