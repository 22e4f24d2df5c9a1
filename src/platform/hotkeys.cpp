#include "platform/hotkeys.h"

#include "platform/us_keyboard.h"

namespace twk::platform {

std::string hotkey_text(const Hotkey& hotkey) {
  std::string out;
  if (hotkey.modifiers & hotkey_mod::kControl) out += "Ctrl+";
  if (hotkey.modifiers & hotkey_mod::kAlt) out += "Alt+";
  if (hotkey.modifiers & hotkey_mod::kShift) out += "Shift+";
  if (hotkey.modifiers & hotkey_mod::kWin) out += "Win+";
  return out + vk_name(hotkey.vk);
}

}  // namespace twk::platform
