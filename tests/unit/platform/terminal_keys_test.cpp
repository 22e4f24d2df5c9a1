// The keyboard in front of the desktop's own that turns copy, cut and paste
// into a terminal's own keys: what reaches the terminal for each chord, on
// the simulated desktop with a terminal window in front.
#include "platform/terminal_keys.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "platform/us_keyboard.h"
#include "support/sim_env.h"

namespace twk::platform {
namespace {

using testing::key_script;
using testing::SimEnv;

// Every batch that reaches the desktop's keyboard, as a key script.
class RecordingKeyboard final : public KeyboardInput {
 public:
  std::uint32_t send_input(std::span<const KeyInput> events) override {
    std::string line;
    for (const KeyInput& e : events) {
      if (!line.empty()) line += ' ';
      line += e.key_up() ? '-' : '+';
      if (e.unicode()) {
        char unit[8];
        std::snprintf(unit, sizeof unit, "U+%04X", e.scan);
        line += unit;
      } else {
        line += vk_name(e.vk);
      }
    }
    batches.push_back(line);
    return static_cast<std::uint32_t>(events.size());
  }
  std::uint32_t map_vk_to_scan(std::uint32_t vk) override { return us_scan_code(vk); }
  bool is_key_down(std::uint32_t /*vk*/) override { return false; }

  std::vector<std::string> batches;
};

class FakeSelection final : public TerminalSelection {
 public:
  std::optional<std::string> selected_text(WindowHandle terminal) override {
    auto it = selected.find(terminal);
    if (it == selected.end()) return std::nullopt;
    return it->second;
  }
  bool offer(std::string_view text) override {
    offered.emplace_back(text);
    return true;
  }

  std::map<WindowHandle, std::string> selected;
  std::vector<std::string> offered;
};

struct Rig {
  SimEnv env;
  RecordingKeyboard keys;
  FakeSelection selection;
  TerminalKeyboard keyboard{keys, env.desk.windows(), env.desk.clipboard(), &selection, env.clock};

  WindowHandle front(const std::string& window_class) {
    sim::AppSpec spec;
    spec.exe_path = "/usr/bin/app";
    spec.window_class = window_class;
    spec.title = window_class;
    return env.desk.launch(spec).window;
  }
  void send(const char* script) {
    const auto events = key_script(script);
    EXPECT_EQ(keyboard.send_input(events), events.size()) << script;
  }
};

TEST(TerminalKeys, TerminalsAreKnownByTheirWindowClass) {
  const struct {
    std::u16string_view window_class;
    bool terminal;
  } cases[] = {
      {u"XTerm", true},
      {u"UXTerm", true},
      {u"URxvt", true},
      {u"Gnome-terminal", true},
      {u"konsole", true},
      {u"kitty", true},
      {u"Alacritty", true},
      {u"org.wezfurlong.wezterm", true},
      {u"st-256color", true},
      {u"Gedit", false},
      {u"Xterminal-notes", false},  // a name that only begins like one
      {u"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_terminal_class(c.window_class), c.terminal)
        << std::string(c.window_class.begin(), c.window_class.end());
  }
}

// What each batch becomes in front of a terminal, and in front of an editor
// (unchanged). The clipboard holds "answer"; the terminal has nothing
// selected.
TEST(TerminalKeys, ChordsNeverReachATerminalAsControlCharacters) {
  const struct {
    const char* window_class;
    const char* sent;
    std::vector<std::string> want;
  } cases[] = {
      {"Gnome-terminal", "+Ctrl +C -C -Ctrl", {}},
      {"kitty", "+Ctrl +X -X -Ctrl", {}},
      // Not Ctrl+Shift+V: that is the clipboard panel's shortcut, grabbed
      // on the whole display.
      {"Alacritty", "+Ctrl +V -V -Ctrl", {"+Shift +Insert -Insert -Shift"}},
      {"XTerm", "+Ctrl +V -V -Ctrl", {"+Shift +Insert -Insert -Shift"}},
      // Select-all, undo: control characters for the program, left out.
      {"konsole", "+Ctrl +A -A -Ctrl", {}},
      {"konsole", "+Ctrl +Z -Z -Ctrl", {}},
      {"konsole", "+Ctrl +Shift +Home -Home -Shift -Ctrl", {}},
      // Typing, erasing and moving pass as they are.
      {"konsole", "U+0061 +Backspace -Backspace +Left -Left", {"+U+0061 -U+0061 +Backspace -Backspace +Left -Left"}},
      {"Gedit", "+Ctrl +C -C -Ctrl", {"+Ctrl +C -C -Ctrl"}},
      {"Gedit", "+Ctrl +V -V -Ctrl", {"+Ctrl +V -V -Ctrl"}},
      {"Gedit", "+Ctrl +A -A -Ctrl", {"+Ctrl +A -A -Ctrl"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.window_class) + ": " + c.sent);
    Rig rig;
    rig.front(c.window_class);
    rig.env.desk.set_clipboard_text("answer");
    rig.send(c.sent);
    EXPECT_EQ(rig.keys.batches, c.want);
  }
}

// A simulator presses Control, clicks the letter and releases Control in
// batches of their own: the letter is the chord.
TEST(TerminalKeys, SimulatorChordIsTranslatedWithControlLetGoAround) {
  Rig rig;
  rig.front("Gnome-terminal");
  rig.env.desk.set_clipboard_text("answer");
  auto sim = rig.keyboard.create_simulator();
  ASSERT_TRUE(sim.ok());
  ASSERT_TRUE(sim.value()->press(InputSimulator::Modifier::kControl).ok());
  ASSERT_TRUE(sim.value()->click(U'v').ok());
  ASSERT_TRUE(sim.value()->release(InputSimulator::Modifier::kControl).ok());
  const std::vector<std::string> want{"+Ctrl", "-Ctrl", "+Shift +Insert -Insert -Shift", "+Ctrl", "-Ctrl"};
  EXPECT_EQ(rig.keys.batches, want);
  // Control is let go: the next letter is typed, not a chord.
  rig.keys.batches.clear();
  rig.send("+A -A");
  EXPECT_EQ(rig.keys.batches, std::vector<std::string>{"+A -A"});
}

// Copy reads the terminal's selection into the clipboard, paste offers the
// clipboard as its selection and presses Shift+Insert; no key of a chord
// ever reaches it.
TEST(TerminalKeys, CopyAndPasteGoThroughTheTerminalsSelection) {
  {
    SCOPED_TRACE("copy with text selected in the terminal");
    Rig rig;
    const WindowHandle term = rig.front("XTerm");
    rig.selection.selected[term] = "ls -la /tmp";
    rig.env.desk.set_clipboard_text("");
    rig.send("+Ctrl +C -C -Ctrl");
    EXPECT_EQ(rig.env.desk.clipboard_text(), "ls -la /tmp");
    EXPECT_TRUE(rig.keys.batches.empty());
  }
  {
    SCOPED_TRACE("copy with nothing selected: the clipboard stays as it was");
    Rig rig;
    rig.front("XTerm");
    rig.env.desk.set_clipboard_text("");
    rig.send("+Ctrl +X -X -Ctrl");
    EXPECT_EQ(rig.env.desk.clipboard_text().value_or(""), "");
    EXPECT_TRUE(rig.keys.batches.empty());
  }
  {
    SCOPED_TRACE("another window's selection is not the terminal's");
    Rig rig;
    const WindowHandle other = rig.front("Gedit");
    rig.selection.selected[other] = "editor text";
    rig.front("XTerm");
    rig.env.desk.set_clipboard_text("");
    rig.send("+Ctrl +C -C -Ctrl");
    EXPECT_EQ(rig.env.desk.clipboard_text().value_or(""), "");
  }
  {
    SCOPED_TRACE("paste");
    Rig rig;
    rig.front("XTerm");
    rig.env.desk.set_clipboard_text("echo answer");
    rig.send("+Ctrl +V -V -Ctrl");
    EXPECT_EQ(rig.selection.offered, std::vector<std::string>{"echo answer"});
    EXPECT_EQ(rig.keys.batches, std::vector<std::string>{"+Shift +Insert -Insert -Shift"});
  }
  {
    SCOPED_TRACE("paste of an empty clipboard sends nothing");
    Rig rig;
    rig.front("XTerm");
    rig.env.desk.set_clipboard_text("");
    rig.send("+Ctrl +V -V -Ctrl");
    EXPECT_TRUE(rig.selection.offered.empty());
    EXPECT_TRUE(rig.keys.batches.empty());
  }
}

// A select-all the terminal could not take: the copy right after finds
// nothing rather than what the terminal still has selected from before;
// a later copy reads the selection again.
TEST(TerminalKeys, CopyAfterAnUntakenSelectAllCapturesNothing) {
  Rig rig;
  const WindowHandle term = rig.front("XTerm");
  rig.selection.selected[term] = "old output";
  rig.env.desk.set_clipboard_text("");
  rig.send("+Ctrl +A -A -Ctrl");
  rig.env.clock.advance_ms(300);
  rig.send("+Delete -Delete");
  rig.send("+Ctrl +C -C -Ctrl");
  EXPECT_EQ(rig.env.desk.clipboard_text().value_or(""), "");
  EXPECT_EQ(rig.keys.batches, std::vector<std::string>{"+Delete -Delete"});

  // Long after, a copy is a copy again.
  rig.send("+Ctrl +A -A -Ctrl");
  rig.env.clock.advance(kTerminalSelectAllHold + Millis(1));
  rig.send("+Ctrl +C -C -Ctrl");
  EXPECT_EQ(rig.env.desk.clipboard_text(), "old output");
}

}  // namespace
}  // namespace twk::platform
