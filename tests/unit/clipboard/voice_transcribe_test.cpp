// A recording spoken by espeak-ng sent through both transcription routes to
// the loopback peer, the parts as the peer received them, and the bad
// recordings and bad replies of the own-service route.
#include "clipboard/voice_transcribe.h"

#include <gtest/gtest.h>

#include "ai/transcription.h"
#include "support/spoken_wav.h"
#include "support/temp_dir.h"
#include "unit/ai/ai_fixture.h"

namespace twk::clipboard {
namespace {

using ai::testing::PeerFixture;
using ai::testing::Reply;

std::shared_ptr<const std::vector<std::uint8_t>> spoken(const std::string& text) {
  testing::TempDir dir;
  const auto wav = dir / "spoken.wav";
  if (!testing::speak_to_wav(text, wav)) {
    ADD_FAILURE() << "espeak-ng could not speak (scripts/setup.sh installs it)";
    return std::make_shared<const std::vector<std::uint8_t>>();
  }
  return std::make_shared<const std::vector<std::uint8_t>>(testing::read_bytes(wav));
}

TEST(VoiceTranscribe, SpokenWavThroughBothRoutes) {
  const auto wav = spoken("Meet me at the station at noon.");
  const auto info = testing::read_wav_info(*wav);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->channels, 1);
  EXPECT_EQ(info->bits, 16);
  EXPECT_GT(info->duration_ms(), 1000);
  EXPECT_EQ(audio_container(*wav), "wav");

  PeerFixture f;
  f.peer.always("POST", "/api/transcribe",
                Reply::json(200, R"({"text":"  Meet me at the station at noon. ","model":"p"})"));
  f.peer.always("POST", "/v1/audio/transcriptions", Reply::json(200, R"({"text":"Meet me at the station at noon."})"));

  auto service = service_transcribe_audio(*f.http, "tok-1",
                                          VoiceRecording{wav, "audio.wav", info->duration_ms(), std::string("de-CH")});
  ASSERT_TRUE(service.ok()) << service.error();
  EXPECT_EQ(*service, "Meet me at the station at noon.");
  auto own = ai::byok_transcribe_audio(*f.http, "sk-own", *wav, "audio.wav", std::string("de"));
  ASSERT_TRUE(own.ok()) << own.error();
  EXPECT_EQ(*own, "Meet me at the station at noon.");
  EXPECT_EQ(wav.use_count(), 1) << "the upload let go of the recording";

  const std::string bytes(wav->begin(), wav->end());
  const auto to_service = f.peer.requests_to("POST", "/api/transcribe");
  ASSERT_EQ(to_service.size(), 1u);
  const auto& s = to_service[0];
  EXPECT_EQ(s.header("x-desktop-token"), "tok-1");
  EXPECT_EQ(s.header_count("Authorization"), 0u);
  EXPECT_TRUE(s.header("Content-Type")->starts_with("multipart/form-data; boundary="));
  ASSERT_EQ(s.parts.size(), 3u);
  EXPECT_EQ(s.parts[0].name, "audio");
  EXPECT_EQ(s.parts[0].filename, "audio.wav");
  EXPECT_EQ(s.parts[0].content_type, "application/octet-stream");
  EXPECT_EQ(s.parts[0].data.size(), wav->size());
  EXPECT_TRUE(s.parts[0].data == bytes) << "the recording arrives byte for byte";
  EXPECT_EQ(s.parts[1].name, "durationMs");
  EXPECT_EQ(s.parts[1].data, std::to_string(info->duration_ms()));
  EXPECT_EQ(s.parts[2].name, "language");
  EXPECT_EQ(s.parts[2].data, "de");

  const auto to_openai = f.peer.requests_to("POST", "/v1/audio/transcriptions");
  ASSERT_EQ(to_openai.size(), 1u);
  const auto& o = to_openai[0];
  EXPECT_EQ(o.header("Authorization"), "Bearer sk-own");
  ASSERT_EQ(o.parts.size(), 3u);
  EXPECT_EQ(o.parts[0].name, "model");
  EXPECT_EQ(o.parts[0].data, "whisper-1");
  EXPECT_EQ(o.parts[1].name, "file");
  EXPECT_EQ(o.parts[1].filename, "audio.wav");
  EXPECT_EQ(o.parts[1].content_type, "application/octet-stream");
  EXPECT_TRUE(o.parts[1].data == bytes);
  EXPECT_EQ(o.parts[2].data, "de");
}

// Recordings refused before a byte is sent, and the language rules.
TEST(VoiceTranscribe, BadRecordingsNeverReachTheService) {
  PeerFixture f;
  f.peer.always("POST", "/api/transcribe", Reply::json(200, R"({"text":"ok"})"));
  const auto wav = spoken("One two three.");
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
  const std::string text = "this is a text file, not a recording";

  struct Case {
    std::string name;
    std::shared_ptr<const std::vector<std::uint8_t>> audio;
    std::string token;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"empty", std::make_shared<const std::vector<std::uint8_t>>(), "t", std::string(kNoAudioMessage)},
      {"missing", nullptr, "t", std::string(kNoAudioMessage)},
      {"200 MB", std::make_shared<const std::vector<std::uint8_t>>(200u * 1024 * 1024, 0), "t",
       "The recording is too large to transcribe (200 MB; at most 25 MB)."},
      {"a picture", std::make_shared<const std::vector<std::uint8_t>>(png), "t", std::string(kNotAudioMessage)},
      {"a text", std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()), "t",
       std::string(kNotAudioMessage)},
      {"signed out", wav, "  ", std::string(kNoSessionMessage)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = service_transcribe_audio(*f.http, c.token, VoiceRecording{c.audio, "audio.wav", 900, std::nullopt});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(f.peer.count(), 0u);

  // Languages: a code the transcription does not know is left out (the
  // service detects the language) rather than failing the take.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> languages = {
      {std::string("pt-BR"), std::string("pt")},
      {std::string("fil-PH"), std::string("tl")},
      {std::string(" EN "), std::string("en")},
      {std::string("xx-YY"), std::nullopt},
      {std::string("english"), std::nullopt},
      {std::string(""), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [given, sent] : languages) {
    f.peer.reset();
    f.peer.always("POST", "/api/transcribe", Reply::json(200, R"({"text":"ok"})"));
    ASSERT_TRUE(service_transcribe_audio(*f.http, "t", VoiceRecording{wav, "audio.wav", 0, given}).ok());
    const auto req = f.only_request();
    std::optional<std::string> got;
    for (const auto& p : req.parts) {
      if (p.name == "language") got = p.data;
    }
    EXPECT_EQ(got, sent) << given.value_or("(none)");
    EXPECT_EQ(req.parts.at(1).data, "1") << "a duration is at least 1 ms";
  }
}

TEST(VoiceTranscribe, ServiceRepliesTable) {
  PeerFixture f;
  const auto stalls = ai::testing::client_for(f.peer.origin(), ai::testing::hang_limits());
  const auto wav = spoken("Hello.");
  struct Case {
    std::string name;
    Reply reply;
    std::optional<std::string> text;
    std::string error;  // trailing "…": prefix
  };
  const std::vector<Case> cases = {
      {"text", Reply::json(200, R"({"text":"\n Hello. ","model":"m"})"), std::string("Hello."), ""},
      {"no text", Reply::json(200, R"({"model":"m"})"), std::string(""), ""},
      {"401", Reply::json(401, R"({"error":"Unauthorized"})"), std::nullopt,
       "Your session has expired. Please sign in again."},
      {"500 with a message", Reply::json(500, R"({"error":"Transcription backend down"})"), std::nullopt,
       "Transcription backend down"},
      {"500 HTML", Reply::text(500, "<html>oops</html>", "text/html"), std::nullopt,
       "Transcription failed (HTTP 500 Internal Server Error)"},
      {"garbage", Reply::text(200, "\x01\x02 not json"), std::nullopt, "Could not parse transcription: …"},
      {"an array", Reply::json(200, "[1,2]"), std::nullopt, "Could not parse transcription: not a JSON object"},
      {"nothing", Reply::close_no_reply(), std::nullopt, "Transcription request failed: …"},
      {"hang", Reply::hang(), std::nullopt, "Transcription request failed: …"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f.peer.reset();
    f.peer.script("POST", "/api/transcribe", c.reply);
    auto r = service_transcribe_audio(ai::testing::hangs(c.reply) ? *stalls : *f.http, "t",
                                      VoiceRecording{wav, "audio.wav", 1200, std::nullopt});
    if (c.text) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, *c.text);
    } else {
      ASSERT_FALSE(r.ok());
      if (c.error.ends_with("…")) {
        EXPECT_TRUE(r.error().starts_with(c.error.substr(0, c.error.size() - std::string("…").size()))) << r.error();
      } else {
        EXPECT_EQ(r.error(), c.error);
      }
    }
    f.peer.release_hangs();
  }
}

}  // namespace
}  // namespace twk::clipboard
