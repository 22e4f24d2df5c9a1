#include "clipboard/voice_transcribe.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "ai/providers.h"
#include "ai/transcription.h"
#include "base/json.h"
#include "base/strings.h"

namespace twk::clipboard {
namespace {

// The primary subtags the transcription accepts.
constexpr std::array<std::string_view, 59> kTranscriptionLanguages = {
    "af", "ar", "hy", "az", "be", "bs", "bg",  "ca", "zh", "hr", "cs", "da", "nl", "en", "et",
    "fi", "fr", "gl", "de", "el", "he", "hi",  "hu", "is", "id", "it", "ja", "kn", "kk", "ko",
    "lv", "lt", "mk", "ms", "mr", "mi", "ne",  "nb", "no", "fa", "pl", "pt", "ro", "ru", "sr",
    "sk", "sl", "es", "sw", "sv", "tl", "fil", "ta", "th", "tr", "uk", "ur", "vi", "cy"};

bool starts_with_bytes(const std::vector<std::uint8_t>& b, std::size_t at, std::string_view magic) {
  return b.size() >= at + magic.size() && std::memcmp(b.data() + at, magic.data(), magic.size()) == 0;
}

constexpr std::size_t kMegabyte = std::size_t{1024} * 1024;

std::string megabytes(std::size_t bytes) { return std::to_string((bytes + kMegabyte - 1) / kMegabyte) + " MB"; }

}  // namespace

std::optional<std::string_view> audio_container(const std::vector<std::uint8_t>& b) {
  if (starts_with_bytes(b, 0, "\x1A\x45\xDF\xA3")) return "webm";
  if (starts_with_bytes(b, 0, "OggS")) return "ogg";
  if (starts_with_bytes(b, 4, "ftyp")) return "mp4";
  if (starts_with_bytes(b, 0, "RIFF") && starts_with_bytes(b, 8, "WAVE")) return "wav";
  if (starts_with_bytes(b, 0, "fLaC")) return "flac";
  if (starts_with_bytes(b, 0, "ID3") || (b.size() >= 2 && b[0] == 0xFF && (b[1] & 0xE0) == 0xE0)) return "mp3";
  return std::nullopt;
}

Status check_recording(const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return fail(std::string(kNoAudioMessage));
  if (bytes.size() > kMaxVoiceAudioBytes) {
    return fail("The recording is too large to transcribe (" + megabytes(bytes.size()) + "; at most " +
                megabytes(kMaxVoiceAudioBytes) + ").");
  }
  if (!audio_container(bytes)) return fail(std::string(kNotAudioMessage));
  return {};
}

std::optional<std::string> transcription_language(std::string_view code) {
  const std::string_view trimmed = trim(code);
  std::string primary = ascii_lower(trimmed.substr(0, trimmed.find('-')));
  if (primary == "fil") primary = "tl";
  if (std::find(kTranscriptionLanguages.begin(), kTranscriptionLanguages.end(), primary) ==
      kTranscriptionLanguages.end()) {
    return std::nullopt;
  }
  return primary;
}

Result<std::string> service_transcribe_audio(const ai::HttpClient& http, std::string_view token,
                                             const VoiceRecording& recording) {
  if (!recording.audio) return fail(std::string(kNoAudioMessage));
  if (Status ok = check_recording(*recording.audio); !ok) return fail(ok.error());
  if (ai::is_blank(token)) return fail(std::string(kNoSessionMessage));

  ai::HttpRequest req;
  req.method = "POST";
  req.url = http.endpoints().service_base_url + "/api/transcribe";
  req.headers = {{"x-desktop-token", std::string(token)}};
  req.timeout = http.limits().transcription;
  req.form.push_back(
      ai::MultipartPart{"audio", {}, recording.filename, std::string("application/octet-stream"), recording.audio});
  req.form.push_back(ai::MultipartPart{"durationMs", std::to_string(std::max<std::int64_t>(1, recording.duration_ms)),
                                       std::nullopt, std::nullopt, nullptr});
  if (recording.language) {
    if (auto language = transcription_language(*recording.language)) {
      req.form.push_back(ai::MultipartPart{"language", *language, std::nullopt, std::nullopt, nullptr});
    }
  }

  const ai::TextReply reply = ai::exchange_text(http, req);
  if (const ai::NetError* lost = reply.lost()) return fail("Transcription request failed: " + lost->description);
  if (reply.status == 401) return fail("Your session has expired. Please sign in again.");
  if (!reply.success()) {
    if (auto j = parse_json(reply.body)) {
      if (auto msg = get_string(*j, "error"); msg && !ai::is_blank(*msg)) return fail(*msg);
    }
    return fail("Transcription failed (HTTP " + ai::status_text(reply.status) + ")");
  }
  ai::ParsedJson p = ai::parse_json_described(reply.body);
  if (!p.value || !p.value->is_object()) {
    return fail(ai::transcription_parse_error(p.value ? "not a JSON object" : p.error));
  }
  return std::string(trim(get_string(*p.value, "text").value_or("")));
}

}  // namespace twk::clipboard
