// Copy and paste in a real xterm through the desktop's keyboard: xterm has
// no clipboard keys, so its selection (PRIMARY, while xterm owns it) is
// read, and an answer is offered in PRIMARY and pasted with Shift+Insert.
// The xterm runs a recorder of every byte its program receives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/keys.h"
#include "platform/sim/fake_clock.h"
#include "platform/terminal_keys.h"
#include "platform/x11/x11_clipboard.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_input.h"
#include "platform/x11/x11_terminal_selection.h"
#include "platform/x11/x11_windows.h"
#include "x11/support/x11_session.h"

namespace twk::platform::x11 {
namespace {

using namespace std::chrono_literals;
using x11test::Child;
using x11test::read_file;
using x11test::run;
using x11test::wait_for;

class RecordingXterm {
 public:
  explicit RecordingXterm(const std::string& title)
      : path_(std::filesystem::temp_directory_path() / ("twk-term-" + std::to_string(getpid()) + "-" + title)),
        child_({"/usr/bin/xterm", "-T", title, "-geometry", "60x10+40+40", "-e", "/usr/bin/python3",
                x11test::apps_dir() + "/term_record.py", path_.string()},
               2) {
    std::filesystem::remove(path_);
    ready_ =
        wait_for([&] { return std::filesystem::exists(path_); }) &&
        run({"xdotool", "search", "--sync", "--name", "^" + title + "$", "windowactivate", "--sync"}).exit_code == 0;
  }
  ~RecordingXterm() {
    child_.stop();
    std::filesystem::remove(path_);
  }
  bool ready() const { return ready_; }
  std::string received() const { return read_file(path_); }
  bool receives(const std::string& want) const {
    return wait_for([&] { return received() == want; });
  }

 private:
  std::filesystem::path path_;
  Child child_;
  bool ready_ = false;
};

std::vector<KeyInput> ctrl_chord(KeyboardInput& keys, char letter) {
  std::vector<KeyInput> out;
  for (auto [code, up] : {std::pair{vk::kControl, false}, std::pair{std::uint32_t(letter), false},
                          std::pair{std::uint32_t(letter), true}, std::pair{vk::kControl, true}}) {
    KeyInput e;
    e.vk = static_cast<std::uint16_t>(code);
    e.scan = static_cast<std::uint16_t>(keys.map_vk_to_scan(code));
    e.flags = up ? key_flag::kKeyUp : 0;
    out.push_back(e);
  }
  return out;
}

std::string primary_text() { return run({"xclip", "-o", "-selection", "primary"}).out; }

// Selects the active terminal's first line as a person drags over it, from
// its first column to past its end, which takes the line break too. Three
// clicks would do the same only while xterm sees them within its
// multi-click time, which a busy machine stretches.
int select_first_line() {
  return run({"xdotool", "getactivewindow", "mousemove", "--window", "%1", "2", "8", "mousedown", "1", "mousemove",
              "--window", "%1", "300", "8", "mouseup", "1"})
      .exit_code;
}

TEST(X11Terminal, XtermCopiesFromItsSelectionAndPastesWithShiftInsertWithoutControlCharacters) {
  auto windows = X11Windows::open("", {});
  ASSERT_TRUE(windows.ok()) << (windows.ok() ? "" : windows.error());
  auto input = X11Input::open("", X11InputOptions{false});
  ASSERT_TRUE(input.ok()) << (input.ok() ? "" : input.error());
  auto clipboard = open_x11_clipboard("");
  ASSERT_TRUE(clipboard.ok()) << (clipboard.ok() ? "" : clipboard.error());
  auto selection = X11TerminalSelection::open("", *windows.value());
  ASSERT_TRUE(selection.ok()) << (selection.ok() ? "" : selection.error());
  FakeClock clock;
  TerminalKeyboard keys(*input.value(), *windows.value(), *clipboard.value(), selection.value().get(), clock);

  RecordingXterm term("TwkTermKeys");
  ASSERT_TRUE(term.ready());
  WindowHandle handle = kNoWindow;
  ASSERT_TRUE(wait_for([&] { return (handle = windows.value()->foreground_window()) != kNoWindow; }));
  ASSERT_EQ(windows.value()->class_name(handle, 64), std::u16string(u"XTerm"));

  // A line typed by a person and selected.
  ASSERT_EQ(run({"xdotool", "type", "--delay", "15", "teh cat"}).exit_code, 0);
  ASSERT_TRUE(term.receives("teh cat")) << term.received();
  ASSERT_EQ(select_first_line(), 0);
  ASSERT_TRUE(wait_for([] { return primary_text() == "teh cat\n"; })) << primary_text();

  {
    SCOPED_TRACE("copy: the terminal's selection, nothing sent to it");
    ASSERT_TRUE(clipboard.value()->write_text("").ok());
    const auto chord = ctrl_chord(keys, 'C');
    EXPECT_EQ(keys.send_input(chord), chord.size());
    EXPECT_EQ(clipboard.value()->read_text().value_or("?"), "teh cat\n");
    EXPECT_EQ(selection.value()->selected_text(handle).value_or("?"), "teh cat\n");
  }
  {
    SCOPED_TRACE("another client's selection is not the terminal's");
    Child other({"xclip", "-selection", "primary", "-quiet", "-i", "/dev/null"}, 2);
    ASSERT_TRUE(wait_for([&] { return selection.value()->selected_text(handle).value_or("?").empty(); }));
  }
  {
    SCOPED_TRACE("paste: the clipboard's text through PRIMARY and Shift+Insert");
    ASSERT_TRUE(clipboard.value()->write_text("the cat").ok());
    const auto chord = ctrl_chord(keys, 'V');
    EXPECT_EQ(keys.send_input(chord), chord.size());
    EXPECT_TRUE(term.receives("teh catthe cat")) << term.received();
  }
  {
    SCOPED_TRACE("cut and select-all send the terminal nothing");
    for (char letter : {'X', 'A', 'Z'}) {
      const auto chord = ctrl_chord(keys, letter);
      EXPECT_EQ(keys.send_input(chord), chord.size());
    }
    // A typed marker arrives after whatever the chords sent.
    ASSERT_EQ(run({"xdotool", "type", "--delay", "15", "."}).exit_code, 0);
    EXPECT_TRUE(term.receives("teh catthe cat.")) << term.received();
  }
}

// PRIMARY is also what a person's middle click pastes: the answer offered
// there for the terminal's paste key is taken back once the terminal took
// it, and PRIMARY holds again what the person had selected, in the terminal
// itself or in another application.
TEST(X11Terminal, ThePasteGivesPrimaryBackAsItWasOnceTheTerminalTookTheAnswer) {
  auto windows = X11Windows::open("", {});
  ASSERT_TRUE(windows.ok()) << (windows.ok() ? "" : windows.error());
  auto input = X11Input::open("", X11InputOptions{false});
  ASSERT_TRUE(input.ok()) << (input.ok() ? "" : input.error());
  auto clipboard = open_x11_clipboard("");
  ASSERT_TRUE(clipboard.ok()) << (clipboard.ok() ? "" : clipboard.error());
  auto selection = X11TerminalSelection::open("", *windows.value());
  ASSERT_TRUE(selection.ok()) << (selection.ok() ? "" : selection.error());
  FakeClock clock;
  TerminalKeyboard keys(*input.value(), *windows.value(), *clipboard.value(), selection.value().get(), clock);

  RecordingXterm term("TwkTermPrimary");
  ASSERT_TRUE(term.ready());
  ASSERT_TRUE(wait_for([&] {
    const WindowHandle front = windows.value()->foreground_window();
    return front != kNoWindow && windows.value()->class_name(front, 64) == std::u16string(u"XTerm");
  }));
  const auto paste = [&](const std::string& answer) {
    ASSERT_TRUE(clipboard.value()->write_text(answer).ok());
    const auto chord = ctrl_chord(keys, 'V');
    EXPECT_EQ(keys.send_input(chord), chord.size());
  };

  {
    SCOPED_TRACE("the terminal's own selection");
    ASSERT_EQ(run({"xdotool", "type", "--delay", "15", "teh cat"}).exit_code, 0);
    ASSERT_TRUE(term.receives("teh cat")) << term.received();
    ASSERT_EQ(select_first_line(), 0);
    ASSERT_TRUE(wait_for([] { return primary_text() == "teh cat\n"; })) << primary_text();
    paste(" the cat");
    EXPECT_TRUE(term.receives("teh cat the cat")) << term.received();
    EXPECT_TRUE(wait_for([] { return primary_text() == "teh cat\n"; })) << primary_text();
  }
  {
    SCOPED_TRACE("another application's selection");
    const std::filesystem::path picked =
        std::filesystem::temp_directory_path() / ("twk-term-picked-" + std::to_string(getpid()));
    std::ofstream(picked) << "a person's pick";
    Child other({"xclip", "-selection", "primary", "-quiet", "-i", picked.string()}, 2);
    ASSERT_TRUE(wait_for([] { return primary_text() == "a person's pick"; })) << primary_text();
    paste(" ok");
    EXPECT_TRUE(term.receives("teh cat the cat ok")) << term.received();
    EXPECT_TRUE(wait_for([] { return primary_text() == "a person's pick"; })) << primary_text();
    std::filesystem::remove(picked);
  }
  // Nothing else reached the terminal.
  ASSERT_EQ(run({"xdotool", "type", "--delay", "15", "."}).exit_code, 0);
  EXPECT_TRUE(term.receives("teh cat the cat ok.")) << term.received();
}

// A terminal that serves its selections on a connection of its own (the
// owner's window is not of the client that made the terminal's window) is
// matched by its process: here this process plays the terminal.
TEST(X11Terminal, ASelectionServedOnAnotherConnectionOfTheTerminalsProcessIsItsOwn) {
  auto windows = X11Windows::open("", {});
  ASSERT_TRUE(windows.ok()) << (windows.ok() ? "" : windows.error());
  auto selection = X11TerminalSelection::open("", *windows.value());
  ASSERT_TRUE(selection.ok()) << (selection.ok() ? "" : selection.error());

  auto conn = Connection::open("");
  ASSERT_TRUE(conn.ok());
  Connection& c = *conn.value();
  const xcb_window_t term = xcb_generate_id(c.get());
  xcb_create_window(c.get(), XCB_COPY_FROM_PARENT, term, c.root(), 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  std::free(xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));  // a round trip
  const WindowHandle handle = windows.value()->window_of(term);
  ASSERT_NE(handle, kNoWindow);

  auto served = open_x11_selection("", "PRIMARY");
  ASSERT_TRUE(served.ok());
  ASSERT_TRUE(served.value()->write_text("ls -la").ok());
  EXPECT_EQ(selection.value()->selected_text(handle).value_or("?"), "ls -la");

  // Another process's selection is not the terminal's.
  Child other({"xclip", "-selection", "primary", "-quiet", "-i", "/dev/null"}, 2);
  EXPECT_TRUE(wait_for([&] { return selection.value()->selected_text(handle).value_or("?").empty(); }));

  // The terminal's own selection that it never gives (this client reads no
  // request): no text, not an empty one.
  xcb_set_selection_owner(c.get(), term, XCB_ATOM_PRIMARY, XCB_CURRENT_TIME);
  std::free(xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));  // a round trip
  EXPECT_EQ(selection.value()->selected_text(handle), std::nullopt);
  xcb_destroy_window(c.get(), term);
}

}  // namespace
}  // namespace twk::platform::x11
