// The launcher's two runners and the running flag that keeps actions from
// overlapping.
//
// run_palette_text_action runs one action mode on a known source text and
// puts the result back into the source application (or shows it in the
// result window when there is no field to put it in); run_palette_action
// runs a free instruction as one "natural" request, on the source text when
// there is one, and always shows the answer in the result window. Both block
// their worker thread until the action has ended, hold the state lock only
// for short copies, and report every failure once through the action-error
// report.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "actions/action_runs.h"
#include "platform/clock.h"

namespace twk::actions {

// A flag held this many whole seconds (the fraction dropped) still refuses
// a new claim; from the next second on it is taken over.
inline constexpr std::chrono::seconds kBusyHoldSeconds{15};

// The runners' fixed pauses.
inline constexpr platform::Millis kLauncherRunDelay{350};         // before a runner starts
inline constexpr platform::Millis kAfterFocusRestored{200};       // the source application back in front
inline constexpr platform::Millis kAfterTypingPopupStarted{100};  // the typing pop-up on its way
inline constexpr platform::Millis kAfterTypingPopupClosed{50};

// How many characters of the source text, or of the instruction alone, the
// result window shows beside a free instruction's answer.
inline constexpr std::size_t kInstructionSourceShown = 400;
inline constexpr std::size_t kInstructionAloneShown = 120;

inline constexpr const char* kEmptyResultDetail = "The AI returned an empty result.";

// What the runners need beyond the action runs.
struct LauncherRunEnv {
  const ActionRuns& runs;
  // Starts the typing pop-up with this label and returns without waiting;
  // unset: no pop-up.
  std::function<void(std::string label)> show_typing_popup;
};

// True while a flag claimed at `started` refuses a claim at `now`.
bool running_flag_refuses(bool running, platform::Instant started, platform::Instant now);

// Claims AppState.action_running under one hold of the state lock. False:
// another action holds it, the busy error has been reported and the caller
// stops without any further effect.
bool claim_running_flag(const ActionRuns& r);
void clear_running_flag(const ActionRuns& r);
// The end of every run: the flag released and the typing pop-up closed
// through the action UI (windows::finish_typing_run is the same end for
// callers that hold the window environment).
void finish_run(const ActionRuns& r);

void run_palette_text_action(const LauncherRunEnv& env, const std::string& text, const std::string& mode,
                             const std::optional<std::string>& language);
void run_palette_action(const LauncherRunEnv& env, const std::string& instruction,
                        const std::optional<std::string>& text);

// The prompt of a free instruction: "INSTRUCTION: {I}\n---\nTEXT: {T}",
// where an instruction holding "\n---\n" carries its own text after it
// (used when `text` is blank).
std::string instruction_prompt(std::string_view instruction, std::string_view text);
// What the result window shows beside the answer to a free instruction.
std::string instruction_display_text(std::string_view instruction, std::string_view source);

// The thread bodies: wait kLauncherRunDelay, then run; a runner that ends
// with an escaped failure releases the flag and ends quietly.
void dispatch_action_thread(const LauncherRunEnv& env, std::string text, std::string mode,
                            std::optional<std::string> language);
void palette_action_thread(const LauncherRunEnv& env, std::string instruction, std::optional<std::string> text);

}  // namespace twk::actions
