#include "ai/transcription.h"

#include <gtest/gtest.h>

#include "unit/ai/ai_fixture.h"

namespace twk::ai {
namespace {

using namespace testing;

const std::vector<std::uint8_t> kAudio = {0x1A, 0x45, 0xDF, 0xA3, 0x00, 0x0D, 0x0A, 0xFF};

TEST(ByokTranscribe, UploadIsExact) {
  PeerFixture f;
  f.peer.always("POST", "/v1/audio/transcriptions", Reply::json(200, R"({"text":"  Hallo Welt \n"})"));
  auto r = byok_transcribe_audio(*f.http, "sk-v", kAudio, "audio.webm", std::string(" de "));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "Hallo Welt");
  auto blank = byok_transcribe_audio(*f.http, "sk-v", kAudio, "a\"\r\nX: y.webm", std::string("  "));
  ASSERT_TRUE(blank.ok());

  const auto reqs = f.peer.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer sk-v");
  ASSERT_EQ(reqs[0].parts.size(), 3u);
  EXPECT_EQ(reqs[0].parts[0].name, "model");
  EXPECT_EQ(reqs[0].parts[0].data, "whisper-1");
  EXPECT_EQ(reqs[0].parts[1].name, "file");
  EXPECT_EQ(reqs[0].parts[1].filename, "audio.webm");
  EXPECT_EQ(reqs[0].parts[1].content_type, "application/octet-stream");
  EXPECT_EQ(reqs[0].parts[1].data, std::string(kAudio.begin(), kAudio.end()));
  EXPECT_EQ(reqs[0].parts[2].name, "language");
  EXPECT_EQ(reqs[0].parts[2].data, " de ") << "sent unchanged";

  ASSERT_EQ(reqs[1].parts.size(), 2u) << "a blank language is left out";
  EXPECT_EQ(reqs[1].parts[1].filename, "a%22%0D%0AX: y.webm");
  EXPECT_EQ(reqs[1].parts[1].headers.size(), 2u);
}

TEST(ByokTranscribe, Replies) {
  PeerFixture f;
  struct Case {
    std::string name;
    Reply reply;
    std::optional<std::string> text;
    std::string error;  // trailing "…": prefix
  };
  const Case cases[] = {
      {"no text", Reply::json(200, "{}"), std::string(""), ""},
      {"text null", Reply::json(200, R"({"text":null})"), std::string(""), ""},
      {"not JSON", Reply::text(200, "x"), std::nullopt, "Could not parse transcription: …"},
      {"401", Reply::json(401, R"({"error":{"message":"x"}})"), std::nullopt,
       "Invalid OpenAI API key. Check your key in Settings."},
      {"429 message", Reply::json(429, R"({"error":{"message":"Rate limit reached"}})"), std::nullopt,
       "Rate limit reached"},
      {"500 HTML", Reply::text(500, "<html/>", "text/html"), std::nullopt,
       "Transcription failed (HTTP 500 Internal Server Error)"},
      {"400 blank message", Reply::json(400, R"({"error":{"message":""}})"), std::nullopt,
       "Transcription failed (HTTP 400 Bad Request)"},
      {"closed", Reply::close_no_reply(), std::nullopt, "Transcription request failed: …"},
      {"cut mid-body",
       [] {
         Reply r = Reply::json(200, R"({"text":"hello there"})");
         r.truncate_at = 6;
         return r;
       }(),
       std::nullopt, "Transcription request failed: Transferred a partial file…"},
  };
  for (const auto& c : cases) {
    f.peer.reset();
    f.peer.script("POST", "/v1/audio/transcriptions", c.reply);
    auto r = byok_transcribe_audio(*f.http, "k", kAudio, "audio.ogg", std::nullopt);
    if (c.text) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
      EXPECT_EQ(*r, *c.text) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      if (c.error.ends_with("…")) {
        EXPECT_TRUE(r.error().starts_with(c.error.substr(0, c.error.size() - 3))) << c.name << ": " << r.error();
      } else {
        EXPECT_EQ(r.error(), c.error) << c.name;
      }
    }
  }
}

TEST(ByokTranscribe, EmptyKeySendsNothing) {
  PeerFixture f;
  auto r = byok_transcribe_audio(*f.http, "", kAudio, "audio.mp4", std::nullopt);
  EXPECT_EQ(r.error(), "No API key configured. Add one in Settings → API Key.");
  EXPECT_EQ(f.peer.count(), 0u);
}

}  // namespace
}  // namespace twk::ai
