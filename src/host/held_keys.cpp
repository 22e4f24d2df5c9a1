#include "host/held_keys.h"

#include <string>

#include "base/utf8.h"
#include "platform/hotkeys.h"
#include "platform/keys.h"

namespace twk::host {
namespace {

namespace vk = platform::vk;

// The browser's name of a key that acts rather than types (empty: none).
std::string key_name(std::uint32_t v) {
  switch (v) {
    case vk::kReturn:
      return "Enter";
    case vk::kEscape:
      return "Escape";
    case vk::kBack:
      return "Backspace";
    case vk::kTab:
      return "Tab";
    case vk::kDelete:
      return "Delete";
    case vk::kLeft:
      return "ArrowLeft";
    case vk::kRight:
      return "ArrowRight";
    case vk::kUp:
      return "ArrowUp";
    case vk::kDown:
      return "ArrowDown";
    case vk::kHome:
      return "Home";
    case vk::kEnd:
      return "End";
    default:
      return {};
  }
}

// The key of a chord on a letter or a digit (Ctrl+A, Ctrl+V), which types
// nothing: the page's editing commands and key handlers answer it.
std::string chord_key_name(std::uint32_t v, bool shift) {
  if (v >= 'A' && v <= 'Z') return std::string(1, static_cast<char>(shift ? v : v - 'A' + 'a'));
  if (v >= '0' && v <= '9') return std::string(1, static_cast<char>(v));
  return {};
}

// The browser's modifier bits: Alt 1, Ctrl 2, Meta 4, Shift 8.
int modifier_bits(std::uint32_t mods) {
  int bits = 0;
  if (mods & platform::hotkey_mod::kAlt) bits |= 1;
  if (mods & platform::hotkey_mod::kControl) bits |= 2;
  if (mods & platform::hotkey_mod::kWin) bits |= 4;
  if (mods & platform::hotkey_mod::kShift) bits |= 8;
  return bits;
}

}  // namespace

std::vector<Json> held_key_events(const platform::HeldKey& key) {
  const int mods = modifier_bits(key.modifiers);
  const bool chord = (key.modifiers & (platform::hotkey_mod::kControl | platform::hotkey_mod::kAlt)) != 0;
  Json down = Json::object();
  Json up = Json::object();
  down["modifiers"] = mods;
  up["modifiers"] = mods;
  if (key.vk != 0) {
    down["windowsVirtualKeyCode"] = key.vk;
    up["windowsVirtualKeyCode"] = key.vk;
  }
  std::string name = key_name(key.vk);
  if (name.empty() && key.text != 0) {
    utf8::append(name, key.text);
    if (!chord) {
      down["type"] = "keyDown";
      down["text"] = name;
      down["unmodifiedText"] = name;
    }
  }
  if (name.empty() && chord && key.text == 0) {
    name = chord_key_name(key.vk, (key.modifiers & platform::hotkey_mod::kShift) != 0);
  }
  if (name.empty()) return {};
  if (key.vk == vk::kReturn && !chord) {
    down["type"] = "keyDown";
    down["text"] = "\r";
  }
  if (!down.contains("type")) down["type"] = "rawKeyDown";
  down["key"] = name;
  up["type"] = "keyUp";
  up["key"] = name;
  return {down, up};
}

}  // namespace twk::host
