// The keys held for a pop-up as the browser's input events: what each kind
// of key becomes, so that the page's field and its editing commands take it
// as from a keyboard.
#include "host/held_keys.h"

#include <gtest/gtest.h>

#include "platform/hotkeys.h"
#include "platform/keys.h"

namespace twk::host {
namespace {

namespace vk = platform::vk;
namespace mod = platform::hotkey_mod;

struct Case {
  const char* name;
  platform::HeldKey key;
  const char* down;  // the press as sent, compact
  const char* up;    // nullptr: nothing is sent
};

TEST(HeldKeys, EachKeyGoesAsThePressAndReleaseAPageTakesFromAKeyboard) {
  const Case cases[] = {
      {"a letter types itself",
       {'S', U's', 0},
       R"({"key":"s","modifiers":0,"text":"s","type":"keyDown","unmodifiedText":"s","windowsVirtualKeyCode":83})",
       R"({"key":"s","modifiers":0,"type":"keyUp","windowsVirtualKeyCode":83})"},
      {"a capital with its Shift",
       {'H', U'H', mod::kShift},
       R"({"key":"H","modifiers":8,"text":"H","type":"keyDown","unmodifiedText":"H","windowsVirtualKeyCode":72})",
       R"({"key":"H","modifiers":8,"type":"keyUp","windowsVirtualKeyCode":72})"},
      {"a character beyond the keyboard's letters",
       {0, U'é', 0},
       R"({"key":"é","modifiers":0,"text":"é","type":"keyDown","unmodifiedText":"é"})",
       R"({"key":"é","modifiers":0,"type":"keyUp"})"},
      {"Enter types a line's end",
       {vk::kReturn, 0, 0},
       R"({"key":"Enter","modifiers":0,"text":"\r","type":"keyDown","windowsVirtualKeyCode":13})",
       R"({"key":"Enter","modifiers":0,"type":"keyUp","windowsVirtualKeyCode":13})"},
      {"Backspace acts",
       {vk::kBack, 0, 0},
       R"({"key":"Backspace","modifiers":0,"type":"rawKeyDown","windowsVirtualKeyCode":8})",
       R"({"key":"Backspace","modifiers":0,"type":"keyUp","windowsVirtualKeyCode":8})"},
      {"Ctrl+V pastes",
       {'V', 0, mod::kControl},
       R"({"key":"v","modifiers":2,"type":"rawKeyDown","windowsVirtualKeyCode":86})",
       R"({"key":"v","modifiers":2,"type":"keyUp","windowsVirtualKeyCode":86})"},
      {"Ctrl+Shift+Z with its capital",
       {'Z', 0, mod::kControl | mod::kShift},
       R"({"key":"Z","modifiers":10,"type":"rawKeyDown","windowsVirtualKeyCode":90})",
       R"({"key":"Z","modifiers":10,"type":"keyUp","windowsVirtualKeyCode":90})"},
      {"Ctrl+1",
       {'1', 0, mod::kControl},
       R"({"key":"1","modifiers":2,"type":"rawKeyDown","windowsVirtualKeyCode":49})",
       R"({"key":"1","modifiers":2,"type":"keyUp","windowsVirtualKeyCode":49})"},
      {"Alt with a letter acts, it does not type",
       {'F', U'f', mod::kAlt},
       R"({"key":"f","modifiers":1,"type":"rawKeyDown","windowsVirtualKeyCode":70})",
       R"({"key":"f","modifiers":1,"type":"keyUp","windowsVirtualKeyCode":70})"},
      {"a key with no name and no text", {0x7C /* F13 */, 0, 0}, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto events = held_key_events(c.key);
    if (c.down == nullptr) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(dump_compact(events[0]), c.down);
    EXPECT_EQ(dump_compact(events[1]), c.up);
  }
}

}  // namespace
}  // namespace twk::host
