// Low-level keyboard and mouse hooks of the whole desktop. The procedures run
// on the thread that installed them, inside its hook message loop; they must
// never block (no waiting locks, no log writes). After a procedure returns,
// the event always goes on to the next hook.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace twk::platform {

// Message values of the hook records.
namespace hook_msg {
inline constexpr std::uint32_t kKeyDown = 0x0100;
inline constexpr std::uint32_t kKeyUp = 0x0101;
inline constexpr std::uint32_t kSysKeyDown = 0x0104;
inline constexpr std::uint32_t kSysKeyUp = 0x0105;
inline constexpr std::uint32_t kMouseMove = 0x0200;
inline constexpr std::uint32_t kLeftDown = 0x0201;
inline constexpr std::uint32_t kLeftUp = 0x0202;
inline constexpr std::uint32_t kRightDown = 0x0204;
inline constexpr std::uint32_t kRightUp = 0x0205;
inline constexpr std::uint32_t kMiddleDown = 0x0207;
inline constexpr std::uint32_t kMiddleUp = 0x0208;
inline constexpr std::uint32_t kWheel = 0x020A;
}  // namespace hook_msg

struct KeyboardRecord {
  std::uint32_t message = hook_msg::kKeyDown;
  std::uint32_t vk = 0;
  std::uint32_t scan = 0;
  bool injected = false;         // synthesised by some program (this one included)
  std::uint64_t extra_info = 0;  // the tag a synthesiser put on its events
  // What a key press types in the keyboard's current layout and state
  // (group, Shift, AltGr, Caps Lock), where the desktop reads it: `typed` is
  // the character, 0 when the key types none there (a dead key, a function
  // key). Without `typed_known` the listener reads the key by its virtual
  // key on a US layout.
  bool typed_known = false;
  char32_t typed = 0;
};

struct MouseRecord {
  std::uint32_t message = hook_msg::kLeftDown;
  bool injected = false;
  std::uint64_t extra_info = 0;
};

class InputHooks {
 public:
  using KeyboardProc = std::function<void(const KeyboardRecord&)>;
  using MouseProc = std::function<void(const MouseRecord&)>;

  virtual ~InputHooks() = default;
  // Install for the calling thread: 0 on success, else a system error code.
  virtual std::uint32_t install_keyboard(KeyboardProc proc) = 0;
  virtual std::uint32_t install_mouse(MouseProc proc) = 0;
  // Removes the hooks the calling thread installed.
  virtual void uninstall() = 0;
  // Runs the calling thread's message loop, delivering hook records, until
  // quit_message_loop() (from any thread).
  virtual void run_message_loop() = 0;
  virtual void quit_message_loop() = 0;

  // How many keys and mouse buttons a person has pressed, on any device,
  // leaving out the keys this program typed: a reading to compare with a
  // later one. None where the desktop cannot count them.
  virtual std::optional<std::uint64_t> person_presses() { return std::nullopt; }
};

}  // namespace twk::platform
