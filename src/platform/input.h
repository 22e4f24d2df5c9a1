// Synthesised keyboard input and the key-state table. One send_input call is
// one batch: its events reach the focused application back to back, with no
// other input between them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "platform/window_handle.h"

namespace twk::platform {

namespace key_flag {
inline constexpr std::uint32_t kExtended = 0x0001;
inline constexpr std::uint32_t kKeyUp = 0x0002;
inline constexpr std::uint32_t kUnicode = 0x0004;  // `scan` holds one UTF-16 unit; `vk` is 0
inline constexpr std::uint32_t kScanCode = 0x0008;
}  // namespace key_flag

struct KeyInput {
  std::uint16_t vk = 0;
  std::uint16_t scan = 0;
  std::uint32_t flags = 0;
  std::uint64_t extra_info = 0;  // the synthesiser's tag, seen by hooks

  bool key_up() const { return (flags & key_flag::kKeyUp) != 0; }
  bool unicode() const { return (flags & key_flag::kUnicode) != 0; }
  bool operator==(const KeyInput&) const = default;
};

// Presses, releases and clicks Control, Shift, Alt or one character. Its
// results may be ignored by callers; each call is one input batch.
class InputSimulator {
 public:
  enum class Modifier { kControl, kShift, kAlt };
  using Key = std::variant<Modifier, char32_t>;

  virtual ~InputSimulator() = default;
  virtual Status press(Key key) = 0;
  virtual Status release(Key key) = 0;
  virtual Status click(Key key) = 0;
};

class KeyboardInput {
 public:
  virtual ~KeyboardInput() = default;

  // Queues the events as one batch; answers how many were inserted.
  virtual std::uint32_t send_input(std::span<const KeyInput> events) = 0;
  // The scan code of a virtual key on the keyboard layout (0 when none).
  virtual std::uint32_t map_vk_to_scan(std::uint32_t vk) = 0;
  // True while the key is down (the high bit of the asynchronous key state),
  // whether the user holds it or a synthesised press left it down.
  virtual bool is_key_down(std::uint32_t vk) = 0;
  // The keys of `vks` that are down, in their order, read at one moment.
  // Asks is_key_down for each; a desktop that reads its whole key table in
  // one request answers from that one reading (a road that checks dozens of
  // keys pays one round trip, not one per key).
  virtual std::vector<std::uint32_t> keys_down(std::span<const std::uint32_t> vks);

  // A simulator that types through send_input; fails when the input channel
  // cannot be opened.
  virtual Result<std::unique_ptr<InputSimulator>> create_simulator();

  // The text `window` has selected, as the desktop's own selection shows it
  // without a key (X11: PRIMARY, while the window's application owns it);
  // empty when it has none there. None where the caller cannot tell: the
  // desktop keeps no such selection (keeps_selections), or the window holds
  // it but did not give it in time.
  virtual std::optional<std::string> selection_of(WindowHandle window) {
    (void)window;
    return std::nullopt;
  }
  // Whether selection_of can show a window's selection at all.
  virtual bool keeps_selections() const { return false; }
};

// The simulator every KeyboardInput offers: characters go as their US key
// (us_char_events), modifiers as their keys.
class SendInputSimulator final : public InputSimulator {
 public:
  explicit SendInputSimulator(KeyboardInput& keyboard) : keyboard_(keyboard) {}
  Status press(Key key) override;
  Status release(Key key) override;
  Status click(Key key) override;

 private:
  std::vector<KeyInput> events_for(const Key& key, bool down, bool up) const;
  KeyboardInput& keyboard_;
};

}  // namespace twk::platform
