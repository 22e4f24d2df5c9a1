// The switch between dictation and a voice-driven action once a transcript
// is final: the mode "paste" (exactly) types the transcript into the target
// as dictation; any other mode, the empty one included, runs that action on
// it. The two workers belong to the voice flow (DeliveryHooks).
#pragma once

#include <string>

#include "capture/delivery_env.h"

namespace twk::capture {

inline constexpr std::string_view kDictationMode = "paste";

// Starts the worker on a thread of its own and returns at once. When the
// thread cannot be started, or the voice flow installed no worker, the
// transcript is not delivered and a "[voice]" line says so.
void dispatch_voice_transcript(const DeliveryEnv& env, std::string transcript, std::string mode);

}  // namespace twk::capture
