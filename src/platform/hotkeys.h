// System-wide keyboard shortcuts of the host. A combination is refused when
// this process has registered it already or another application holds it.
// Handlers run on the event-loop thread, with the key pressed or released.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/key_hold.h"

namespace twk::platform {

namespace hotkey_mod {
inline constexpr std::uint32_t kAlt = 0x1;
inline constexpr std::uint32_t kControl = 0x2;
inline constexpr std::uint32_t kShift = 0x4;
inline constexpr std::uint32_t kWin = 0x8;
}  // namespace hotkey_mod

struct Hotkey {
  std::uint32_t modifiers = 0;  // hotkey_mod bits
  std::uint32_t vk = 0;
  bool operator==(const Hotkey&) const = default;
};

enum class HotkeyState { kPressed, kReleased };

// "Ctrl+Shift+A" (Ctrl, Alt, Shift, Win in that order, then the key).
std::string hotkey_text(const Hotkey& hotkey);

class GlobalHotkeys {
 public:
  using Handler = std::function<void(HotkeyState)>;
  virtual ~GlobalHotkeys() = default;
  // Success, or the host's error text for a refused combination.
  virtual Status register_hotkey(const Hotkey& hotkey, Handler handler) = 0;
  // A shortcut that opens a pop-up taking the keys: from its press the keys
  // typed are held for the pop-up (platform/key_hold.h), reaching no other
  // application and no hook. A desktop that cannot hold them registers it
  // as any other.
  virtual Status register_holding_hotkey(const Hotkey& hotkey, Handler handler) {
    return register_hotkey(hotkey, std::move(handler));
  }
  // The keys held since a holding shortcut's press, in order (see
  // KeyHold::take): the pop-up that has the focus takes them while the hold
  // goes on. nullopt when none are held.
  virtual std::optional<std::vector<HeldKey>> take_held_keys() { return std::nullopt; }
  // Ends the hold: the keyboard goes back to its focus, and `then` gets the
  // keys that came since the last take (nullopt when no hold was on). It is
  // called once, maybe on a thread of the desktop's and after this returns
  // (the keyboard is let go there), never with a lock of the caller's held.
  using HeldKeysThen = std::function<void(std::optional<std::vector<HeldKey>>)>;
  // By value: a desktop that reads the last keys later keeps it.
  virtual void end_key_hold(HeldKeysThen then) { then(std::nullopt); }  // NOLINT(performance-unnecessary-value-param)
  virtual void unregister_hotkey(const Hotkey& hotkey) = 0;
  virtual void unregister_all() = 0;
  virtual bool is_registered(const Hotkey& hotkey) = 0;
};

}  // namespace twk::platform
