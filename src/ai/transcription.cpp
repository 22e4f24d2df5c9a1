#include "ai/transcription.h"

#include "ai/providers.h"
#include "base/strings.h"

namespace twk::ai {

std::string transcription_parse_error(std::string_view parser_description) {
  return "Could not parse transcription: " + std::string(parser_description);
}

Result<std::string> byok_transcribe_audio(const HttpClient& http, std::string_view api_key,
                                          const std::vector<std::uint8_t>& audio, std::string_view filename,
                                          const std::optional<std::string>& language) {
  if (api_key.empty()) return fail("No API key configured. Add one in Settings → API Key.");
  HttpRequest req;
  req.method = "POST";
  req.url = http.endpoints().openai + "/v1/audio/transcriptions";
  req.headers = {{"Authorization", "Bearer " + std::string(api_key)}};
  req.timeout = http.limits().transcription;
  req.form.push_back(MultipartPart{"model", "whisper-1", std::nullopt, std::nullopt, nullptr});
  // The recording is read in place while it is sent: the call blocks while
  // the caller's buffer lives, so the part only borrows it.
  const std::shared_ptr<const std::vector<std::uint8_t>> borrowed(std::shared_ptr<void>(), &audio);
  req.form.push_back(
      MultipartPart{"file", {}, std::string(filename), std::string("application/octet-stream"), borrowed});
  if (language && !is_blank(*language)) {
    req.form.push_back(MultipartPart{"language", *language, std::nullopt, std::nullopt, nullptr});
  }

  const TextReply reply = exchange_text(http, req);
  if (const NetError* lost = reply.lost()) return fail("Transcription request failed: " + lost->description);
  if (reply.status == 401) return fail("Invalid OpenAI API key. Check your key in Settings.");
  if (!reply.success()) {
    auto msg = body_error_message(reply.body);
    // A blank message would show the user an empty failure.
    if (msg && !is_blank(*msg)) return fail(*msg);
    return fail("Transcription failed (HTTP " + status_text(reply.status) + ")");
  }
  ParsedJson p = parse_json_described(reply.body);
  if (!p.value) return fail(transcription_parse_error(p.error));
  return std::string(trim(get_string(*p.value, "text").value_or("")));
}

}  // namespace twk::ai
