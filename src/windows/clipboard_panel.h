// The clipboard panel's window (label "clipboard"): frameless, always on
// top, resizable, centred on the monitor under the pointer. Shortly after
// start-up it is built in advance, invisibly (cloaked, no-activate), and
// then parked hidden, so that the first real opening only shows it. Once its
// page has painted it switches to the translucent backdrop.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/result.h"
#include "core/commands/command_table.h"
#include "core/setup_steps.h"
#include "windows/placement.h"
#include "windows/window_env.h"

namespace twk::windows {

inline constexpr platform::Millis kClipboardPrewarmDelay{6000};
inline constexpr platform::Millis kClipboardPrewarmFinish{2600};
inline constexpr platform::Millis kClipboardShowDelay{60};
inline constexpr platform::Millis kClipboardMaterialDelay{900};
inline constexpr host::LogicalSize kClipboardPanelSize{620, 720};  // at text scale 1
inline constexpr host::LogicalSize kClipboardPanelMinSize{440, 420};

// The size of a new panel: the base size times the text scale, capped at
// 96 % of the monitor in each direction.
host::LogicalSize clipboard_panel_size(double text_scale, const LogicalRect& monitor);

class ClipboardPanel {
 public:
  explicit ClipboardPanel(WindowEnv& env) : env_(env) {}

  // Opens the panel (prewarm false: the user's opening, which closes the
  // other quick pop-ups and suspends the main window's hide-on-blur) or
  // builds it in advance (prewarm true: nothing when it exists). A failed
  // build answers "Failed to create clipboard panel: " and the host's text.
  // Runs off the event loop.
  Status show(bool prewarm);
  // Starts the thread that builds the panel in advance after 6 s.
  bool start_prewarm();
  // The page has painted: the backdrop follows 900 ms later (Windows 11
  // look only).
  void painted();

 private:
  void finish_prewarm(const WindowRef& window, std::uint64_t openings_at_build);

  WindowEnv& env_;
  // Openings that showed the panel; the prewarm finish leaves a panel that
  // was opened since its build visible.
  std::atomic<std::uint64_t> openings_{0};
};

// show_clipboard_panel, clipboard_painted. `panel` must outlive the table.
void register_clipboard_panel_commands(core::commands::CommandTable& table, ClipboardPanel& panel);
// "clipboard_prewarm": starts the prewarm.
void add_clipboard_prewarm_step(core::SetupSteps& steps, ClipboardPanel& panel);

}  // namespace twk::windows
