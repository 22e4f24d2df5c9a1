// The switch between dictation and a voice-driven action once a transcript
// is final: the mode "paste" (exactly) types the transcript into the target
// as dictation; any other mode, the empty one included, runs that action on
// it. The two workers belong to the voice flow (DeliveryHooks).
#pragma once

#include <string>

#include "capture/delivery_env.h"

namespace twk::capture {

inline constexpr std::string_view kDictationMode = "paste";
// A transcript no worker could take: it is kept on the clipboard.
inline constexpr std::string_view kVoiceNotStartedHint =
    "Tarnwick could not start working on your dictation. Your text is on your clipboard: paste it with Ctrl+V.";

// Starts the worker on a thread of its own and returns at once (the voice
// flow's workers are required: start-up checks them). When the thread
// cannot be started the transcript is put on the clipboard and reported as
// a failed delivery with kVoiceNotStartedHint.
void dispatch_voice_transcript(const DeliveryEnv& env, const std::string& transcript, std::string mode);

}  // namespace twk::capture
