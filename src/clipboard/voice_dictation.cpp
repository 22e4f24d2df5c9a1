#include "clipboard/voice_dictation.h"

#include "base/strings.h"
#include "capture/delivery.h"
#include "capture/input_focus.h"
#include "capture/input_lock.h"
#include "capture/voice_handoff.h"
#include "core/ai_outcome.h"
#include "core/log.h"
#include "platform/guard.h"
#include "platform/keys.h"

namespace twk::clipboard {
namespace {

constexpr std::uint16_t kVoicePasteKey = platform::vk::kA + 21;  // V

bool opens_quick_actions(std::string_view mode) { return mode == "actions" || mode == "palette"; }

}  // namespace

OrderedJson prepare_voice_reply() {
  OrderedJson reply = OrderedJson::object();
  reply["hint"] = "";
  reply["status"] = "authorized";
  return reply;
}

void VoiceDictation::report(actions::ActionError error) const {
  if (deps_.report_error) {
    deps_.report_error(std::move(error));
    return;
  }
  core::write_log_line("[voice] " + std::string(actions::kind_name(error.kind())) +
                       " failed (no error report installed)");
}

bool VoiceDictation::start_thread(const char* name, std::function<void()> body) const {
  const bool started = capture().threads.spawn(
      name, [name, body = std::move(body)] { platform::guarded_noexcept(name, [&] { body(); }); });
  if (!started) core::write_log_line(std::string("[voice] ") + name + " not started");
  return started;
}

void VoiceDictation::complete(const std::string& transcript, const std::optional<std::string>& mode_arg) {
  const std::string text(trim(transcript));
  if (text.empty()) return;
  std::string mode = mode_arg.value_or(std::string(kVoiceDefaultMode));
  if (deps_.action_used) deps_.action_used(kVoiceUsageSurface, mode);

  // The pop-up that sent the text closes, not one the user opened since.
  start_thread("hide_voice_window", [this, popup = deps_.delivery.window_instance(kVoiceWindowLabel)] {
    capture().clock.sleep_for(kVoiceWindowCloseDelay);
    deps_.delivery.close_instance(kVoiceWindowLabel, popup);
  });

  if (opens_quick_actions(mode)) {
    if (deps_.open_quick_actions_task) {
      deps_.open_quick_actions_task(text);
    } else {
      OrderedJson toast = OrderedJson::object();
      toast["type"] = "error";
      toast["title"] = kQuickActionsToastTitle;
      toast["message"] = kQuickActionsMissing;
      deps_.delivery.emit("show-toast", toast);
    }
    return;
  }

  const bool started = start_thread("voice_start", [this, text, mode = std::move(mode)] {
    capture().clock.sleep_for(kVoiceStartDelay);
    capture::restore_source_window(capture());
    capture::dispatch_voice_transcript(deps_.delivery, text, mode);
  });
  // Never lost silently: the text on the clipboard, the failure reported.
  if (!started) {
    (void)capture::write_clipboard(capture(), text);
    report(actions::ActionError::delivery(std::string(capture::kVoiceNotStartedHint)));
  }
}

bool VoiceDictation::paste_step(const std::string& text) const {
  const capture::CaptureServices& s = capture();
  // A failed write does not stop the keystroke: the clipboard may still hold
  // the same text from an earlier try.
  if (Status written = s.desktop.clipboard.write_text(text); !written) {
    core::write_log_line("[voice] clipboard write failed: " + written.error());
  }
  s.clock.sleep_for(kPasteClipboardSettle);
  capture::release_held_modifiers(s);
  s.clock.sleep_for(kPasteModifierSettle);

  // The keystroke goes only to the window the user dictated into: when it
  // closed meanwhile, or another window took the front and will not give it
  // back, Ctrl+V would paste into the wrong application.
  const platform::WindowHandle target = s.state.with([](core::AppState& st) { return st.voice_target_window; });
  if (target != platform::kNoWindow) {
    if (!s.desktop.windows.is_window(target)) {
      report(actions::ActionError::delivery(std::string(kVoiceTargetGoneHint)));
      return false;
    }
    if (s.desktop.windows.foreground_window() != target) {
      s.desktop.windows.set_foreground_window(target);
      if (s.desktop.windows.foreground_window() != target) {
        report(actions::ActionError::delivery(std::string(kVoiceTargetAwayHint)));
        return false;
      }
    }
  }
  capture::send_ctrl_chord(s, kVoicePasteKey);
  s.clock.sleep_for(kPasteAfterKeys);
  capture::release_held_modifiers(s);
  return true;
}

void VoiceDictation::emit_complete(std::string_view name, const std::string& original,
                                   const std::string& result) const {
  OrderedJson payload = OrderedJson::object();
  payload["mode"] = name;
  payload["original"] = original;
  payload["result"] = result;
  deps_.delivery.emit("action-complete", payload);
}

void VoiceDictation::dictation_paste(const std::string& text) {
  const capture::CaptureServices& s = capture();
  s.clock.sleep_for(kVoiceRefocusDelay);
  bool pasted = false;
  {
    auto input = s.input_lock.acquire();
    capture::restore_source_window(s);
    pasted = paste_step(text);
  }
  if (pasted) emit_complete(kRawDictationName, text, text);
}

void VoiceDictation::polish_and_paste(const std::string& text) {
  const capture::CaptureServices& s = capture();
  s.clock.sleep_for(kVoiceRefocusDelay);
  {
    auto input = s.input_lock.acquire();
    capture::restore_source_window(s);
  }
  if (deps_.show_polishing_popup_task) deps_.show_polishing_popup_task();
  s.clock.sleep_for(kPolishingPopupSettle);

  ai::AiRequest request = ai::request_with_credentials(s.state.request_context());
  const bool routable = !request.auth_token.empty() || ai::uses_own_key(request.byok_enabled, request.byok_provider,
                                                                        request.byok_api_key, request.byok_base_url);
  if (!routable) {
    report(actions::ActionError::signed_out());
    deps_.delivery.close_if_open(kTypingWindowLabel);
    return;
  }
  request.text = text;
  request.mode = std::string(kVoiceDefaultMode);
  const ai::AiResponse answer = deps_.run_request ? deps_.run_request(request) : ai::run_ai_action_request(request);

  if (answer.error || !answer.result) {
    // A success without a result is reported like a failure: the user sees
    // why nothing was pasted instead of a pop-up that just goes away.
    report(actions::classify_service_error(answer.error.value_or(std::string(core::kEmptyResultError)),
                                           actions::error_source(answer)));
    deps_.delivery.close_if_open(kTypingWindowLabel);
    return;
  }
  const std::string& result = *answer.result;
  if (answer.credits_remaining) {
    const auto credits = static_cast<std::uint32_t>(*answer.credits_remaining);
    s.state.with([credits](core::AppState& st) { st.credits_remaining = credits; });
    OrderedJson balance = OrderedJson::object();
    balance["credits"] = static_cast<std::int32_t>(credits);  // a signed number, as the pages read it
    deps_.delivery.emit("credits-update", balance);
  }

  bool pasted = false;
  {
    auto input = s.input_lock.acquire();
    if (deps_.delivery.window_exists(kTypingWindowLabel)) {
      deps_.delivery.close_if_open(kTypingWindowLabel);
      s.clock.sleep_for(kTypingClosedSettle);
    }
    pasted = paste_step(result);
  }
  if (pasted) emit_complete(kPolishedDictationName, text, result);
}

void VoiceDictation::install_workers(capture::DeliveryHooks& hooks) {
  hooks.voice_dictation_paste = [this](const std::string& text) { dictation_paste(text); };
  hooks.voice_input_process = [this](const std::string& text, const std::string&) { polish_and_paste(text); };
}

void register_voice_commands(core::commands::CommandTable& table, VoiceDictation& voice) {
  using core::commands::CommandKind;
  table.add("voice_to_text_complete", CommandKind::kSync, {"transcript", "mode"},
            [&voice](const std::string& transcript, const std::optional<std::string>& mode) {
              voice.complete(transcript, mode);
            });
  table.add("prepare_macos_voice", CommandKind::kAsync, {}, [] { return prepare_voice_reply(); });
}

}  // namespace twk::clipboard
