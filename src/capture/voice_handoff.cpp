#include "capture/voice_handoff.h"

#include "capture/delivery.h"
#include "core/log.h"

namespace twk::capture {

namespace {

void report_not_started(const DeliveryEnv& env, const std::string& transcript) {
  core::write_log_line("[voice] transcript not delivered: no thread");
  (void)write_clipboard(env.capture, transcript);
  if (env.hooks.report_delivery_error) env.hooks.report_delivery_error(std::string(kVoiceNotStartedHint));
}

}  // namespace

void dispatch_voice_transcript(const DeliveryEnv& env, const std::string& transcript, std::string mode) {
  const DeliveryHooks& hooks = env.hooks;
  bool started = false;
  if (mode == kDictationMode) {
    started = env.capture.threads.spawn("voice-handoff",
                                        [worker = hooks.voice_dictation_paste, t = transcript] { worker(t); });
  } else {
    started = env.capture.threads.spawn(
        "voice-handoff", [worker = hooks.voice_input_process, t = transcript, m = std::move(mode)] { worker(t, m); });
  }
  if (!started) report_not_started(env, transcript);
}

}  // namespace twk::capture
