// The keys the server repeats while one is held. XInput2 raw events carry
// the press a person makes and none of its repeats (one raw press for a
// Backspace held a second, which deleted 15 characters), so the typed
// triggers would lose count of what a held key did. The RECORD extension's
// device events carry every press the server makes, repeats included: a
// press of a key already down there is a repeat.
#pragma once

#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/x11/x11_connection.h"

namespace twk::platform::x11 {

// The keys down in the recorded stream, and which presses repeat one. Pure.
class RepeatFilter {
 public:
  // One recorded device event; true for a press that repeats a key held.
  bool feed(bool press, std::uint8_t keycode);

 private:
  std::array<bool, 256> down_{};
};

// Server times are milliseconds that wrap: `a` is at or after `b`.
inline bool time_at_or_after(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) >= 0; }

// A recording of every client's key events on a connection of its own; the
// context belongs to `control`, which must outlive it.
class KeyRepeats {
 public:
  using OnRepeat = std::function<void(std::uint8_t keycode, std::uint32_t time)>;

  // nullptr when the display has no RECORD or refuses the context.
  static std::unique_ptr<KeyRepeats> open(Connection& control, const std::string& display);
  ~KeyRepeats();
  KeyRepeats(const KeyRepeats&) = delete;
  KeyRepeats& operator=(const KeyRepeats&) = delete;

  int fd() const { return data_->fd(); }
  bool broken() const { return data_->broken(); }
  // Reads what has come, calling `on_repeat` for each repeat in order.
  void read(const OnRepeat& on_repeat);
  // Reads until the recording reached server time `time` (an event the
  // caller saw elsewhere at that time is in it too), at most `limit`.
  void catch_up(std::uint32_t time, std::chrono::milliseconds limit, const OnRepeat& on_repeat);

 private:
  KeyRepeats(Connection& control, std::unique_ptr<Connection> data, std::uint32_t context, unsigned sequence)
      : control_(control), data_(std::move(data)), context_(context), sequence_(sequence) {}

  Connection& control_;
  std::unique_ptr<Connection> data_;
  std::uint32_t context_ = 0;
  unsigned sequence_ = 0;  // of the enable request, whose replies carry the events
  RepeatFilter filter_;
  bool seen_any_ = false;
  std::uint32_t seen_until_ = 0;
};

}  // namespace twk::platform::x11
