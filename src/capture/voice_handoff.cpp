#include "capture/voice_handoff.h"

#include "core/log.h"

namespace twk::capture {

void dispatch_voice_transcript(const DeliveryEnv& env, std::string transcript, std::string mode) {
  const DeliveryHooks& hooks = env.hooks;
  bool started = false;
  if (mode == kDictationMode) {
    if (!hooks.voice_dictation_paste) {
      core::write_log_line("[voice] no dictation worker: transcript dropped");
      return;
    }
    started = env.capture.threads.spawn(
        "voice-handoff", [worker = hooks.voice_dictation_paste, t = std::move(transcript)] { worker(t); });
  } else {
    if (!hooks.voice_input_process) {
      core::write_log_line("[voice] no voice action worker: transcript dropped");
      return;
    }
    started = env.capture.threads.spawn("voice-handoff", [worker = hooks.voice_input_process, t = std::move(transcript),
                                                          m = std::move(mode)] { worker(t, m); });
  }
  if (!started) core::write_log_line("[voice] transcript not delivered: no thread");
}

}  // namespace twk::capture
