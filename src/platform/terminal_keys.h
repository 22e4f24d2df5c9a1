// Copy, cut and paste keys made safe for terminals. The layers above copy
// with Ctrl+C and paste with Ctrl+V everywhere; in a terminal those keys are
// characters for the program running in it (Ctrl+C interrupts the person's
// command, Ctrl+V makes the shell insert the next key literally). This
// keyboard sits in front of the desktop's own and, while the foreground
// window is a terminal, goes through the terminal's selection instead: what
// the terminal has selected is the copy, and an answer becomes its
// selection, pasted with Shift+Insert. Every X11 terminal selects into
// PRIMARY and pastes it with Shift+Insert, also the ones with clipboard
// keys: their Ctrl+Shift+V is our own clipboard panel's default shortcut,
// grabbed on the whole display, so a synthesised one would open the panel.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "platform/window_handle.h"
#include "platform/windows.h"

namespace twk::platform {

// Whether a window's class (the class part of WM_CLASS, any case) is a
// terminal's.
bool is_terminal_class(std::u16string_view window_class);

// The selection of a terminal (on X11 PRIMARY, which a terminal fills when
// text is selected and pastes with Shift+Insert).
class TerminalSelection {
 public:
  virtual ~TerminalSelection() = default;
  // The text `terminal` holds selected: empty when it holds none (the
  // selection is empty or belongs to another application); nullopt when it
  // holds the selection but does not give it (no answer in time).
  virtual std::optional<std::string> selected_text(WindowHandle terminal) = 0;
  // Makes `text` what the terminal's paste-selection key inserts.
  virtual bool offer(std::string_view text) = 0;
  // The paste key for the offered text went to `terminal`: once it has taken
  // the text, the selection is put back as it was before the offer.
  virtual void pasted(WindowHandle terminal) { (void)terminal; }
};

// How long a select-all that a terminal could not take keeps the next copy
// from reading what the terminal still has selected from before.
inline constexpr std::chrono::milliseconds kTerminalSelectAllHold{2000};

class TerminalKeyboard final : public KeyboardInput {
 public:
  // `selection` may be null: a terminal then gets no copy and no paste at
  // all (never a control character).
  TerminalKeyboard(KeyboardInput& keys, WindowSystem& windows, Clipboard& clipboard, TerminalSelection* selection,
                   Clock& clock);

  std::uint32_t send_input(std::span<const KeyInput> events) override;
  std::uint32_t map_vk_to_scan(std::uint32_t vk) override { return keys_.map_vk_to_scan(vk); }
  bool is_key_down(std::uint32_t vk) override { return keys_.is_key_down(vk); }
  std::vector<std::uint32_t> keys_down(std::span<const std::uint32_t> vks) override { return keys_.keys_down(vks); }
  // Checks that the desktop's keyboard can type, then types through this one
  // (its Ctrl+C goes through the same translation).
  Result<std::unique_ptr<InputSimulator>> create_simulator() override;
  // What the terminal selection reads for any window (PRIMARY while it owns it).
  std::optional<std::string> selection_of(WindowHandle window) override;
  bool keeps_selections() const override { return selection_ != nullptr || keys_.keeps_selections(); }

 private:
  enum class Chord { kCopy, kPaste, kOther };
  std::uint32_t send_to_terminal(std::span<const KeyInput> events, WindowHandle terminal);
  // True when `out` holds the keys of a paste of offered text.
  bool run_chord(Chord chord, WindowHandle terminal, std::vector<KeyInput>& out);
  void copy_selection(WindowHandle terminal);
  // True when the paste keys were put in `out`.
  bool offer_clipboard(std::vector<KeyInput>& out);
  KeyInput key(std::uint32_t vk, bool up);

  KeyboardInput& keys_;
  WindowSystem& windows_;
  Clipboard& clipboard_;
  TerminalSelection* selection_;
  Clock& clock_;

  std::mutex m_;
  // Control pressed by our own earlier batches (a simulator presses it in a
  // batch of its own before the letter).
  bool ctrl_held_ = false;
  // A select-all or select-to-start a terminal could not take: the copy that
  // follows in the same terminal captures nothing.
  WindowHandle select_dropped_in_ = kNoWindow;
  Instant select_dropped_at_{};
};

}  // namespace twk::platform
