// A dictation's recording sent to the own AI service for its transcript: the
// same multipart request the voice pop-up makes (POST /api/transcribe with
// the sign-in token; parts `audio`, `durationMs` and, when there is one,
// `language`), made from the back end. The recording is checked before any
// byte goes out and is streamed from its buffer, never copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/http_client.h"
#include "base/result.h"

namespace twk::clipboard {

// The largest recording the transcription takes.
inline constexpr std::size_t kMaxVoiceAudioBytes = std::size_t{25} * 1024 * 1024;

inline constexpr std::string_view kNoAudioMessage = "No audio was recorded.";
inline constexpr std::string_view kNotAudioMessage = "The recording is not audio.";
inline constexpr std::string_view kNoSessionMessage = "Not signed in: cannot transcribe.";

struct VoiceRecording {
  std::shared_ptr<const std::vector<std::uint8_t>> audio;
  std::string filename;  // "audio.webm", "audio.wav", ...
  std::int64_t duration_ms = 0;
  // A language code ("de", "pt-BR"); nullopt or one the transcription does
  // not know: the language is detected.
  std::optional<std::string> language;
};

// The container of a recording by its first bytes: "webm" (EBML), "ogg",
// "mp4", "wav", "mp3", "flac"; nullopt for anything else.
std::optional<std::string_view> audio_container(const std::vector<std::uint8_t>& bytes);

// Empty, too large (the size and the limit in the message) or not audio.
Status check_recording(const std::vector<std::uint8_t>& bytes);

// The primary subtag of a code, lower-cased ("fil" as "tl"), when the
// transcription accepts it; nullopt otherwise.
std::optional<std::string> transcription_language(std::string_view code);

// Blocking. The trimmed transcript (possibly empty) or a failure sentence.
Result<std::string> service_transcribe_audio(const ai::HttpClient& http, std::string_view token,
                                             const VoiceRecording& recording);

}  // namespace twk::clipboard
