// Delivery of a finished dictation. The voice pop-up hands its text to
// voice_to_text_complete; from there everything runs on short-lived threads
// with fixed pauses: the pop-up closes, the window the user dictated into
// comes back to the front, and the text is pasted unchanged ("paste"),
// polished by the `fix` action and pasted (any other mode), or handed to the
// quick-actions pop-up ("actions", "palette").
//
// Every paste step holds the process-wide input lock, so two dictations (or a
// dictation and another flow) never interleave their keys; events go out
// after the lock is released. A paste goes only to the recorded target
// window: when that window is gone, or will not come to the front, the text
// stays on the clipboard and the failure is reported instead.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "actions/errors.h"
#include "ai/cloud_ai.h"
#include "capture/delivery_env.h"
#include "core/commands/command_table.h"

namespace twk::clipboard {

using namespace std::chrono_literals;

inline constexpr std::string_view kVoiceWindowLabel = "voice";
inline constexpr std::string_view kTypingWindowLabel = "typing";

// The pauses of the delivery, in their order.
inline constexpr auto kVoiceWindowCloseDelay = 150ms;  // before the pop-up closes
inline constexpr auto kVoiceStartDelay = 350ms;        // before the target comes back
inline constexpr auto kVoiceRefocusDelay = 300ms;      // in each worker, before the second refocus
inline constexpr auto kPolishingPopupSettle = 200ms;   // after the polishing pop-up was started
inline constexpr auto kTypingClosedSettle = 50ms;      // after the typing pop-up closed
inline constexpr auto kPasteClipboardSettle = 100ms;   // clipboard written .. modifiers released
inline constexpr auto kPasteModifierSettle = 30ms;     // modifiers released .. Ctrl+V
inline constexpr auto kPasteAfterKeys = 100ms;         // Ctrl+V .. modifiers released again

// The mode a missing mode stands for, and the action every mode but the
// dictation and quick-actions ones runs.
inline constexpr std::string_view kVoiceDefaultMode = "fix";
inline constexpr std::string_view kVoiceUsageSurface = "voice";

// `mode` of the action-complete event.
inline constexpr std::string_view kRawDictationName = "Voice Dictation";
inline constexpr std::string_view kPolishedDictationName = "Voice Input";

inline constexpr std::string_view kQuickActionsToastTitle = "Could not open Quick Actions";
inline constexpr std::string_view kQuickActionsMissing = "Quick Actions are not available.";

// Reported (kind delivery) when the recorded target cannot take the paste.
inline constexpr std::string_view kVoiceTargetGoneHint =
    "The window you dictated into is no longer open. Your text is on your clipboard: paste it with Ctrl+V.";
inline constexpr std::string_view kVoiceTargetAwayHint =
    "The window you dictated into could not be brought to the front. Your text is on your clipboard: paste it "
    "with Ctrl+V.";

// The reply of prepare_macos_voice: nothing to prepare on this platform.
OrderedJson prepare_voice_reply();

// What the delivery needs beyond the capture services. Every function may be
// unset; each says what that means.
struct VoiceDeps {
  // Capture services, our windows (close by label) and the event sink.
  const capture::DeliveryEnv& delivery;
  // The usage event `action_used` {surface, mode}; unset: not sent.
  std::function<void(std::string_view surface, std::string_view mode)> action_used;
  // Starts the task that opens the quick-actions pop-up with the text (it
  // waits 350 ms, opens the pop-up and shows the "Could not open Quick
  // Actions" toast itself when that fails) and returns at once. Unset: the
  // toast says Quick Actions are not available.
  std::function<void(const std::string& text)> open_quick_actions_task;
  // Starts the task that shows the typing pop-up with "Polishing text..." and
  // returns at once; unset: no pop-up.
  std::function<void()> show_polishing_popup_task;
  // The action-error report; unset: the failure is only logged.
  std::function<void(actions::ActionError error)> report_error;
  // One blocking AI request; unset: ai::run_ai_action_request.
  std::function<ai::AiResponse(const ai::AiRequest& request)> run_request;
};

class VoiceDictation {
 public:
  // `deps` (and what it refers to) outlives every thread started here.
  explicit VoiceDictation(VoiceDeps deps) : deps_(std::move(deps)) {}

  // voice_to_text_complete: starts the delivery and returns at once. A
  // transcript of white space only does nothing at all.
  void complete(const std::string& transcript, const std::optional<std::string>& mode);

  // The two workers that the transcript hand-off starts on a thread of
  // their own (installed into the delivery hooks).
  void dictation_paste(const std::string& text);
  void polish_and_paste(const std::string& text);
  void install_workers(capture::DeliveryHooks& hooks);

 private:
  const capture::CaptureServices& capture() const { return deps_.delivery.capture; }
  void report(actions::ActionError error) const;
  // Clipboard, pauses, modifiers, Ctrl+V; the caller holds the input lock.
  // False (and reported) when the target cannot take the paste: no key sent.
  bool paste_step(const std::string& text) const;
  void emit_complete(std::string_view name, const std::string& original, const std::string& result) const;
  // False, logged, when the thread cannot be started.
  bool start_thread(const char* name, std::function<void()> body) const;

  VoiceDeps deps_;
};

// voice_to_text_complete and prepare_macos_voice. `voice` outlives the table.
void register_voice_commands(core::commands::CommandTable& table, VoiceDictation& voice);

}  // namespace twk::clipboard
