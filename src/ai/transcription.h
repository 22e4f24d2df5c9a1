// Transcription of a voice recording with the user's own OpenAI key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/http_client.h"
#include "base/result.h"

namespace twk::ai {

// Blocking. The trimmed transcript (possibly empty) or a failure sentence.
Result<std::string> byok_transcribe_audio(const HttpClient& http, std::string_view api_key,
                                          const std::vector<std::uint8_t>& audio, std::string_view filename,
                                          const std::optional<std::string>& language);

// "Could not parse transcription: {}".
std::string transcription_parse_error(std::string_view parser_description);

}  // namespace twk::ai
