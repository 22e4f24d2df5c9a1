// Process-wide values that live outside AppState: single atomics that
// threads read and write without the state lock, and the update on offer
// behind a mutex of its own. Each is written only by the code named beside
// it; they start as below and none is saved.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace twk::core {

struct ProcessFlags {
  // Set by `frontend_ready` once the main page has booted; read once by the
  // blank-window watchdog. Never cleared.
  std::atomic<bool> main_rendered{false};
  // A one-shot request to centre the next actions window on its monitor
  // (set by the screen-text flows; taken by one exchange on every build).
  std::atomic<bool> actions_center_next{false};
  // An actions-window opening is under way; one exchange lets exactly one of
  // two simultaneous openings proceed.
  std::atomic<bool> actions_popup_opening{false};
  // Quick-actions captures running now (each counts itself in and out on every
  // path; shortcut re-registration waits while it is above zero).
  std::atomic<std::uint32_t> actions_capture_active{0};
  // Typing pop-up: every show increments the generation (fetch-add); a
  // show's time-out acts only while it is still the latest.
  std::atomic<std::uint64_t> typing_generation{0};
  std::atomic<bool> typing_hint_active{false};
  std::atomic<std::uint8_t> typing_outcome{0};
  std::atomic<bool> typing_persona_active{false};
};

ProcessFlags& process_flags();

// Tests: every value back to its start.
void reset_process_values_for_tests();

// The update on offer: empty at start; every `show_update_window` replaces it
// before it shows the window; `get_update_data` copies it; nothing empties it.
class PendingUpdate {
 public:
  struct Offer {
    std::string version;
    std::string notes;
  };
  void set(std::string version, std::string notes);
  std::optional<Offer> get() const;

 private:
  friend void reset_process_values_for_tests();
  mutable std::mutex m_;
  std::optional<Offer> offer_;
};

PendingUpdate& pending_update();

}  // namespace twk::core
