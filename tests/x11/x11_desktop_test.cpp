// Which desktop runs: the one place that chooses (make_desktop_platform),
// on the session's display, on none, and under a Wayland session; and what
// the X11 desktop's pieces tell together.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "base/utf8.h"
#include "platform/desktop_platform.h"
#include "platform/sim/sim_desktop.h"
#include "x11/support/x11_session.h"

namespace twk::platform {
namespace {

using x11test::wait_for;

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

// A Tk field cannot be read back, but its paste asks us, the clipboard's
// owner, for the answer: the desktop tells a paste that happened from one
// that did not, by the application that asked.
TEST(DesktopClipboard, TellsWhetherAnApplicationTookWhatWeWrote) {
  Made made = make(DesktopWish::kX11, true);
  ASSERT_FALSE(made.simulated());
  Desktop desk = made.desk->desktop();
  x11test::Child tk({"/usr/bin/python3", x11test::apps_dir() + "/tk_text.py", "TwkTkTaker", "Intro. "}, 2);
  x11test::Child other({"/usr/bin/python3", x11test::apps_dir() + "/tk_text.py", "TwkTkBystander", ""}, 2);
  auto front_is = [&](const std::string& title) {
    return x11test::run({"xdotool", "search", "--sync", "--name", "^" + title + "$", "windowactivate", "--sync"})
                   .exit_code == 0 &&
           wait_for(
               [&] { return desk.windows.window_text(desk.windows.foreground_window(), 64) == utf8::to_utf16(title); });
  };
  ASSERT_TRUE(front_is("TwkTkBystander"));
  const WindowHandle bystander = desk.windows.foreground_window();
  ASSERT_TRUE(front_is("TwkTkTaker"));
  const WindowHandle taker = desk.windows.foreground_window();

  ASSERT_TRUE(desk.clipboard.write_text("the cat").ok());
  EXPECT_EQ(desk.clipboard.taken_by(taker), std::optional<bool>(false));
  // Another client's read is not the application's paste.
  EXPECT_EQ(x11test::run({"xclip", "-o", "-selection", "clipboard"}).out, "the cat");
  EXPECT_EQ(desk.clipboard.taken_by(taker), std::optional<bool>(false));

  auto keys = desk.keyboard.create_simulator();
  ASSERT_TRUE(keys.ok());
  (void)keys.value()->press(InputSimulator::Modifier::kControl);
  (void)keys.value()->click(U'v');
  (void)keys.value()->release(InputSimulator::Modifier::kControl);
  EXPECT_TRUE(wait_for([&] { return desk.clipboard.taken_by(taker) == std::optional<bool>(true); }));
  EXPECT_EQ(desk.clipboard.taken_by(bystander), std::optional<bool>(false));

  // Each content starts afresh.
  ASSERT_TRUE(desk.clipboard.write_text("the dog").ok());
  EXPECT_EQ(desk.clipboard.taken_by(taker), std::optional<bool>(false));
  // Once another client owns the clipboard, its pastes are not ours to tell.
  x11test::Child holder({"xclip", "-selection", "clipboard", "-quiet", "-i", "/dev/null"}, 2);
  EXPECT_TRUE(wait_for([&] { return !desk.clipboard.taken_by(taker).has_value(); }));
}

}  // namespace
}  // namespace twk::platform
