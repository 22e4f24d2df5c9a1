// Characters the layout cannot type (é on a US keyboard, ß, 日本, ✓) are
// typed by putting their keysym on a keycode that has no symbols, pressing
// it, and taking the symbol off again. An application decodes a keycode when
// it processes the event, reading the keymap lazily after each change, so a
// symbol taken off too soon loses or reorders characters (measured in GTK).
// The typing code sends one UTF-16 unit per call and pauses 5 ms between
// characters, so the mapping is kept across calls and restored only once no
// call has come for kSpareIdleRestore; a keycode is given to another
// character only kSpareReuseAfter after its last press. Both are generous:
// on a busy machine an application has been seen to decode a key more than
// 20 ms after its press (the last character of a text was lost), and a
// mapping kept a little longer costs nothing, the keycodes having no keys.
//
// Pure and clock-driven: the caller passes the time and applies the
// mapping changes it is told to make.
#pragma once

#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/clock.h"

namespace twk::platform::x11 {

inline constexpr Nanos kSpareIdleRestore = std::chrono::milliseconds(500);
inline constexpr Nanos kSpareReuseAfter = std::chrono::milliseconds(100);

class SparePlanner {
 public:
  SparePlanner() = default;
  explicit SparePlanner(const std::vector<xkb_keycode_t>& spare) { set_spare(spare); }

  // The keycodes free for our use (no symbols in the user's keymap). Mapped
  // keycodes that are no longer spare are forgotten (the new keymap owns
  // them).
  void set_spare(const std::vector<xkb_keycode_t>& spare);

  struct Use {
    xkb_keycode_t keycode = 0;
    bool map = false;  // put the keysym on the keycode before pressing it
  };
  // The keycode that types `keysym` now, pressed at `now`. nullopt when
  // every spare keycode holds another character pressed less than
  // kSpareReuseAfter ago (or there is none): try again at free_at().
  std::optional<Use> use(xkb_keysym_t keysym, Instant now);
  // When use() of a new keysym can succeed (nullopt: never, no spare).
  std::optional<Instant> free_at() const;

  // Every send_input call, with or without a spare key, keeps the mapping.
  void note_call(Instant now) { last_call_ = now; }
  Instant last_call() const { return last_call_; }
  // When the mapped keycodes are due to be restored (nullopt: none mapped).
  std::optional<Instant> restore_at() const;
  // The keycodes to restore now (all of them once the idle time passed),
  // forgotten by the planner.
  std::vector<xkb_keycode_t> due(Instant now);
  // Every mapped keycode, forgotten: at exit and on a keymap change.
  std::vector<xkb_keycode_t> take_all();

  struct Slot {
    xkb_keycode_t keycode = 0;
    xkb_keysym_t keysym = XKB_KEY_NoSymbol;  // NoSymbol: not mapped
    Instant last_press{};
  };
  const std::vector<Slot>& slots() const { return slots_; }

 private:
  std::vector<Slot> slots_;
  Instant last_call_{};
};

// Joins a high surrogate with the low surrogate of the next unit (the
// typing code sends them in two calls). One per direction (presses,
// releases).
class Utf16Joiner {
 public:
  // The character complete with this unit; nullopt while a high surrogate
  // waits. A low surrogate without its high gives U+FFFD; a high surrogate
  // followed by anything but a low is dropped.
  std::optional<char32_t> feed(char16_t unit);

 private:
  char16_t high_ = 0;
};

}  // namespace twk::platform::x11
