#include "triggers/accelerator_hotkey.h"

namespace twk::triggers {

platform::Hotkey hotkey_of(const Accelerator& accelerator) {
  platform::Hotkey h;
  if ((accelerator.modifiers & modifier::kControl) != 0) h.modifiers |= platform::hotkey_mod::kControl;
  if ((accelerator.modifiers & modifier::kShift) != 0) h.modifiers |= platform::hotkey_mod::kShift;
  if ((accelerator.modifiers & modifier::kAlt) != 0) h.modifiers |= platform::hotkey_mod::kAlt;
  if ((accelerator.modifiers & modifier::kMeta) != 0) h.modifiers |= platform::hotkey_mod::kWin;
  h.vk = key_virtual_code(accelerator.key);
  return h;
}

std::optional<platform::Hotkey> parse_hotkey(std::string_view text) {
  auto parsed = parse_shortcut(text);
  if (!parsed) return std::nullopt;
  return hotkey_of(*parsed);
}

}  // namespace twk::triggers
