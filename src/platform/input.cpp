#include "platform/input.h"

#include "platform/keys.h"
#include "platform/us_keyboard.h"

namespace twk::platform {

std::vector<std::uint32_t> KeyboardInput::keys_down(std::span<const std::uint32_t> vks) {
  std::vector<std::uint32_t> down;
  for (const std::uint32_t v : vks) {
    if (is_key_down(v)) down.push_back(v);
  }
  return down;
}

Result<std::unique_ptr<InputSimulator>> KeyboardInput::create_simulator() {
  return std::unique_ptr<InputSimulator>(std::make_unique<SendInputSimulator>(*this));
}

std::vector<KeyInput> SendInputSimulator::events_for(const Key& key, bool down, bool up) const {
  const auto* m = std::get_if<Modifier>(&key);
  if (!m) return us_char_events(std::get<char32_t>(key), down, up);
  const std::uint32_t code = *m == Modifier::kControl ? vk::kControl : *m == Modifier::kShift ? vk::kShift : vk::kMenu;
  std::vector<KeyInput> events;
  for (bool key_up : {false, true}) {
    if (key_up ? !up : !down) continue;
    KeyInput e;
    e.vk = static_cast<std::uint16_t>(code);
    e.scan = static_cast<std::uint16_t>(keyboard_.map_vk_to_scan(code));
    e.flags = key_up ? key_flag::kKeyUp : 0;
    events.push_back(e);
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
