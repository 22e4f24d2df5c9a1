// The voice pop-up (label "voice"): a small bar near the bottom of the
// screen under the cursor in which the page records a dictation. The window
// in front when it opens is remembered as the dictation's target; asking
// for the pop-up while it is open tells its page to stop.
#pragma once

#include "base/result.h"
#include "core/commands/command_table.h"
#include "windows/placement.h"
#include "windows/window_env.h"

namespace twk::windows {

inline constexpr host::LogicalSize kVoicePopupSize{380, 112};  // at text scale 1
inline constexpr platform::Millis kVoiceShowDelay{60};

struct VoicePopupPlacement {
  host::LogicalSize size;
  host::LogicalPosition position;
};

// The base size times the text scale, capped at 92 % of the monitor's width
// and 96 % of its height; centred, 96 logical pixels above its lower edge.
VoicePopupPlacement voice_popup_placement(double text_scale, const LogicalRect& monitor);

// Opens the pop-up, or, when it is open, emits "voice-stop" to every page and
// builds nothing. A failed build answers "Failed to create voice popup: "
// and the host's text (the target stays recorded). Runs off the event loop.
Status show_voice_window(WindowEnv& env);

// The voice shortcut's task: one show on a thread of its own, errors
// dropped. Returns at once.
void voice_shortcut_task(WindowEnv& env);

// show_voice_popup. `env` must outlive the table.
void register_voice_commands(core::commands::CommandTable& table, WindowEnv& env);

}  // namespace twk::windows
