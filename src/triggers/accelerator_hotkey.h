// An accelerator string as the desktop's global-shortcut service takes it.
#pragma once

#include <optional>
#include <string_view>

#include "platform/hotkeys.h"
#include "triggers/accelerator.h"

namespace twk::triggers {

platform::Hotkey hotkey_of(const Accelerator& accelerator);
// parse_shortcut, then hotkey_of; nullopt for an invalid string.
std::optional<platform::Hotkey> parse_hotkey(std::string_view text);

}  // namespace twk::triggers
