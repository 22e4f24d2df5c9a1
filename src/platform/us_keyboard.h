// The US keyboard layout: which key (and Shift) types a character, what a
// key types, and the scan codes of the virtual keys. Shared by the desktop
// simulation, the input simulator and tests that script typing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/input.h"

namespace twk::platform {

struct UsKey {
  std::uint32_t vk = 0;
  bool shift = false;
};

// The key that types `c` on a US keyboard (letters, digits, punctuation,
// space, tab and line feed as Return); nullopt for anything else.
std::optional<UsKey> us_key_for(char32_t c);

// The character a key types with or without Shift; nullopt for keys that
// type nothing (modifiers, arrows, function keys, Return).
std::optional<char16_t> us_char_for(std::uint32_t vk, bool shift);

// The events that press (`down`) and/or release (`up`) the key typing `c`:
// its US key, wrapped in Shift when the layout needs it, or one Unicode
// event per UTF-16 unit for characters without a key.
std::vector<KeyInput> us_char_events(char32_t c, bool down, bool up);

// Set-1 scan code of a virtual key (Ctrl 0x1D, V 0x2F), 0 when it has none.
std::uint32_t us_scan_code(std::uint32_t vk);

// "Ctrl", "Shift", "Alt", "A", "7", "Delete", "F5", "vk0xE7": names for
// journals and test messages.
std::string vk_name(std::uint32_t vk);

}  // namespace twk::platform
