// The capture-and-run flow: the road of an action started by a key press (a
// user shortcut bound to an action mode, the summarize-page shortcut, the
// launcher's delayed run). In one blocking call it claims the running flag,
// gives the foreground back to the user's application, captures its
// selection (or, for a page summary, the whole page), removes it, sends it
// with the mode to the AI service, and puts the answer in its place with a
// read-back check, or hands the work to the streaming result window.
//
// The capture is a fixed chain: the focused edit control through window
// messages, then UI Automation, then the clipboard (cut, or select-all and
// copy for a page). "[capture] {method} {n}ch" is logged for every capture.
//
// Every outcome is an event or an action error. A selection the flow removed
// from the application is put back (clipboard, Ctrl+V into the target) on
// every refusal or failure after the removal, so a failed request never
// costs the user their text; it then stays on the clipboard.
//
// Runs on its caller's worker thread, never on the event loop. The input
// lock is held for the capture and for the delivery, never across the
// request; the state lock for short reads and writes, and through each UI
// Automation reading (at most 800 ms).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "actions/action_runs.h"
#include "platform/clock.h"

namespace twk::actions {

// The busy rule, on the locked state: a run claims the flag unless one
// started under 16 s ago still runs, or the last one started or ended under
// 1,000 ms ago; a run that has held the flag for 16 s or more is taken over.
// True when claimed (the flag set, the start instant now).
bool claim_action_running(core::AppState& state, platform::Instant now);

void run_action_with_capture(const ActionRuns& r, const std::string& mode, const std::optional<std::string>& language);

}  // namespace twk::actions
