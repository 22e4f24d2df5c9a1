#include "platform/input.h"

#include "base/utf8.h"
#include "platform/keys.h"
#include "platform/us_keyboard.h"

namespace twk::platform {

Result<std::unique_ptr<InputSimulator>> KeyboardInput::create_simulator() {
  return std::unique_ptr<InputSimulator>(std::make_unique<SendInputSimulator>(*this));
}

std::vector<KeyInput> SendInputSimulator::events_for(const Key& key, bool down, bool up) const {
  std::vector<KeyInput> events;
  auto vk_event = [&](std::uint32_t code, bool key_up) {
    KeyInput e;
    e.vk = static_cast<std::uint16_t>(code);
    e.scan = static_cast<std::uint16_t>(keyboard_.map_vk_to_scan(code));
    e.flags = key_up ? key_flag::kKeyUp : 0;
    events.push_back(e);
  };
  if (const auto* m = std::get_if<Modifier>(&key)) {
    const std::uint32_t code = *m == Modifier::kControl ? vk::kControl : *m == Modifier::kShift ? vk::kShift : vk::kMenu;
    if (down) vk_event(code, false);
    if (up) vk_event(code, true);
    return events;
  }
  const char32_t c = std::get<char32_t>(key);
  if (const auto k = us_key_for(c)) {
    if (down) {
      if (k->shift) vk_event(vk::kShift, false);
      vk_event(k->vk, false);
    }
    if (up) {
      vk_event(k->vk, true);
      if (k->shift) vk_event(vk::kShift, true);
    }
    return events;
  }
  std::string utf8;
  utf8::append(utf8, c);
  for (char16_t unit : utf8::to_utf16(utf8)) {
    KeyInput e;
    e.scan = unit;
    if (down) {
      e.flags = key_flag::kUnicode;
      events.push_back(e);
    }
    if (up) {
      e.flags = key_flag::kUnicode | key_flag::kKeyUp;
      events.push_back(e);
    }
  }
  return events;
}

namespace {
Status send_all(KeyboardInput& keyboard, const std::vector<KeyInput>& events) {
  if (keyboard.send_input(events) != events.size()) return fail("The input was blocked.");
  return {};
}
}  // namespace

Status SendInputSimulator::press(Key key) { return send_all(keyboard_, events_for(key, true, false)); }
Status SendInputSimulator::release(Key key) { return send_all(keyboard_, events_for(key, false, true)); }
Status SendInputSimulator::click(Key key) { return send_all(keyboard_, events_for(key, true, true)); }

}  // namespace twk::platform
