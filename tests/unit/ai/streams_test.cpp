#include "ai/streams.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <stdexcept>
#include <thread>

#include "platform/sim/fake_clock.h"
#include "support/data_dir.h"
#include "unit/ai/ai_fixture.h"
#include "unit/ai/stream_transcripts.h"

namespace twk::ai {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// The body in pieces of `size` bytes (splits land inside lines, characters
// and CR LF pairs), a few of them after a short pause.
std::vector<Piece> in_pieces(const std::string& body, std::size_t size) {
  std::vector<Piece> out;
  for (std::size_t i = 0; i < body.size(); i += size) {
    out.push_back(Piece{body.substr(i, size), (i / size) % 5 == 4 ? 3ms : 0ms});
  }
  return out;
}

// Time stands still on the client's clock (nothing moves it), so the window
// events are exactly: the first piece at once, everything after it in one
// event at the end.
struct StreamFixture : PeerFixture {
  twk::testing::DataDirScope data;
  core::RecordingEventSink events;
  platform::FakeClock clock;
  // For the rows whose peer stalls: they wait this client's short limits.
  std::shared_ptr<HttpClient> stalls = client_for(peer.origin(), hang_limits(), &clock);

  StreamFixture() { http = client_for(peer.origin(), answer_limits(), &clock); }

  AiRequest request(std::string text = "héllo", std::string mode = "fix") {
    AiRequest r;
    r.http = http;
    r.auth_token = "tok";
    r.text = std::move(text);
    r.mode = std::move(mode);
    return r;
  }
  AiRequest own_key(Provider p, std::string model, std::string key = "sk") {
    AiRequest r = request();
    r.byok_enabled = true;
    r.byok_provider = p;
    r.byok_model = std::move(model);
    r.byok_api_key = std::move(key);
    return r;
  }
  // (chunk, accumulated) of every stream-chunk sent to `label`, in order.
  std::vector<std::pair<std::string, std::string>> chunks(const std::string& label) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : events.named("stream-chunk")) {
      EXPECT_EQ(e.label, label);
      EXPECT_EQ(e.payload.size(), 2u);
      EXPECT_EQ(e.payload.begin().key(), "chunk");
      out.emplace_back(e.payload["chunk"], e.payload["accumulated"]);
    }
    return out;
  }
};

using Chunks = std::vector<std::pair<std::string, std::string>>;

// The events of pieces that all arrive while the clock stands still.
Chunks held_after_first(const std::vector<std::string>& pieces) {
  Chunks out;
  if (pieces.empty()) return out;
  out.emplace_back(pieces[0], pieces[0]);
  if (pieces.size() == 1) return out;
  std::string rest, all = pieces[0];
  for (std::size_t i = 1; i < pieces.size(); ++i) rest += pieces[i];
  out.emplace_back(rest, all + rest);
  return out;
}

TEST(ServiceStream, RequestChunkEventsAndResult) {
  StreamFixture f;
  f.peer.always("POST", "/api/process", Reply::sse(in_pieces(transcripts::kService, 7)));
  AiRequest r = f.request("héllo", "translate");
  r.language = "German";
  r.app_category = "Email";
  r.custom_prompt = true;  // plays no part in a stream
  auto out = stream_ai_completion(r, f.events, "ai-result");
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->text, "Hello €😀 wörld!");
  EXPECT_EQ(out->credits_remaining, 41);
  EXPECT_EQ(f.chunks("ai-result"), held_after_first({"Hel", "lo", " ", "€😀", "", " wörld", "!"}));
  const auto req = f.only_request();
  EXPECT_EQ(req.body,
            R"({"app_category":"Email","language":"German","mode":"translate","stream":true,"text":"héllo"})");
  EXPECT_EQ(req.header("x-desktop-token"), "tok");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
}

struct FailureRow {
  std::string name;
  Reply reply;
  std::string expected;  // trailing "…": prefix
};

void expect_failure(const Result<StreamedCompletion>& out, const std::string& expected, const std::string& name) {
  ASSERT_FALSE(out.ok()) << name;
  if (expected.ends_with("…")) {
    EXPECT_TRUE(out.error().starts_with(expected.substr(0, expected.size() - 3))) << name << ": " << out.error();
  } else {
    EXPECT_EQ(out.error(), expected) << name;
  }
}

TEST(ServiceStream, FailureRows) {
  StreamFixture f;
  Reply stall = Reply::sse({Piece{"data: {\"chunk\":\"a\"}\n\n"}});
  stall.fault = Reply::Fault::kHangAfterPieces;
  Reply cut = Reply::sse({Piece{"data: {\"chunk\":\"a\"}\n\nda"}});
  cut.fault = Reply::Fault::kCloseAfterPieces;
  const FailureRow rows[] = {
      {"401", Reply::json(401, R"({"error":"x"})"), "Not authenticated. Please login."},
      {"503 empty", Reply::empty(503), "Request failed (503). Please try again."},
      {"500 text", Reply::text(500, "Service down for maintenance"), "Service down for maintenance"},
      {"422 JSON shown as it came", Reply::json(422, R"({"error":"Too long"})"), R"({"error":"Too long"})"},
      {"error mid-stream",
       Reply::sse({Piece{"data: {\"chunk\":\"a\"}\n\n"}, Piece{"data: {\"error\":\"No credits left\"}\n\n"}}),
       "No credits left"},
      {"blank error", Reply::sse({Piece{"data: {\"error\":\"  \"}\n\n"}}), "Request failed (200). Please try again."},
      {"no data line", Reply::sse({Piece{": ping\n\nevent: x\n\n"}}), "The AI returned an empty result."},
      {"CRLF framing still yields text", Reply::sse({Piece{"data: {\"chunk\":\"ok\"}\r\n\r\n"}}), ""},
      {"hang before headers", Reply::hang(), "Network error: Timeout was reached…"},
      {"closed with no reply", Reply::close_no_reply(), "Network error: …"},
      {"stream longer than the limit", stall, "Stream read error: Timeout was reached…"},
      {"cut mid-line", cut, "Stream read error: …"},
  };
  for (const auto& row : rows) {
    f.peer.reset();
    f.events.clear();
    f.peer.script("POST", "/api/process", row.reply);
    AiRequest r = f.request();
    if (hangs(row.reply)) r.http = f.stalls;
    auto out = stream_ai_completion(r, f.events, "actions");
    if (row.expected.empty()) {
      ASSERT_TRUE(out.ok()) << row.name << ": " << out.error();
      EXPECT_EQ(out->text, "ok");
      continue;
    }
    expect_failure(out, row.expected, row.name);
  }
  f.peer.release_hangs();
  EXPECT_NE(f.data.log().find("[action] empty-result failed: the model returned nothing usable"), std::string::npos);
}

TEST(ServiceStream, TextLimitAndClosedPort) {
  StreamFixture f;
  f.peer.always("POST", "/api/process", Reply::sse({Piece{"data: {\"chunk\":\"ok\"}\n\n"}}));
  EXPECT_TRUE(stream_ai_completion(f.request(std::string(100000, 'a')), f.events, "actions").ok());
  expect_failure(stream_ai_completion(f.request(std::string(100001, 'a')), f.events, "actions"),
                 "Text too long (100001 chars). Maximum is 100000 chars.", "too long");
  EXPECT_EQ(f.peer.count(), 1u);
  AiRequest r = f.request();
  r.http = client_for("http://127.0.0.1:" + std::to_string(peers::closed_port()));
  expect_failure(stream_ai_completion(r, f.events, "actions"), "Network error: Couldn't connect…", "closed");
}

struct ProviderCase {
  std::string name;
  Provider provider;
  std::string model;
  std::string key;
  std::string path;
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> absent_headers;
  std::string body;
  std::string transcript;
  std::vector<std::string> pieces;
  std::string result;
};

TEST(ProviderStreams, RequestsChunkEventsAndResults) {
  StreamFixture f;
  const std::string gem_sys = "SYS[translate]" + std::string(kGeminiSystemSuffix);
  const std::vector<std::string> openai_chunks = {"", "Hel", "lo", " ", "✓", "!"};
  const std::vector<ProviderCase> cases = {
      {"openai",
       Provider::kOpenAi,
       " GPT-4o-mini ",
       "sk",
       "/v1/chat/completions",
       "",
       {{"Authorization", "Bearer sk"}},
       {"HTTP-Referer"},
       R"({"messages":[{"content":"SYS[translate]","role":"system"},{"content":" Translate the following text to English\n\nhéllo","role":"user"}],"model":"gpt-4.1-nano","stream":true,"temperature":0.3})",
       transcripts::kOpenAi,
       openai_chunks,
       "Hello ✓!"},
      {"openai default model",
       Provider::kOpenAi,
       "gpt-5.4-mini",
       "sk",
       "/v1/chat/completions",
       "",
       {},
       {},
       R"({"messages":[{"content":"SYS[translate]","role":"system"},{"content":" Translate the following text to English\n\nhéllo","role":"user"}],"model":"gpt-5.4-mini","stream":true})",
       transcripts::kOpenAi,
       openai_chunks,
       "Hello ✓!"},
      {"openrouter",
       Provider::kOpenRouter,
       " Org/Model-X ",
       "sk",
       "/api/v1/chat/completions",
       "",
       {{"Authorization", "Bearer sk"}},
       {"HTTP-Referer", "X-Title"},
       R"({"messages":[{"content":"SYS[translate]","role":"system"},{"content":" Translate the following text to English\n\nhéllo","role":"user"}],"model":"Org/Model-X","stream":true,"temperature":0.3})",
       transcripts::kOpenAi,
       openai_chunks,
       "Hello ✓!"},
      {"custom without key",
       Provider::kCustom,
       " Qwen/Qwen2.5-7B-Instruct ",
       "",
       "/custom/v1/chat/completions",
       "",
       {},
       {"Authorization"},
       R"({"messages":[{"content":"SYS[translate]","role":"system"},{"content":" Translate the following text to English\n\nhéllo","role":"user"}],"model":"Qwen/Qwen2.5-7B-Instruct","stream":true,"temperature":0.3})",
       transcripts::kOpenAi,
       openai_chunks,
       "Hello ✓!"},
      {"anthropic",
       Provider::kAnthropic,
       " claude-x ",
       "sk",
       "/v1/messages",
       "",
       {{"x-api-key", "sk"}, {"anthropic-version", "2023-06-01"}},
       {"Authorization"},
       R"({"max_tokens":8192,"messages":[{"content":" Translate the following text to English\n\nhéllo","role":"user"}],"model":" claude-x ","stream":true,"system":"SYS[translate]"})",
       transcripts::kAnthropic,
       {"Hi", " there"},
       "Hi there"},
      {"gemini",
       Provider::kGemini,
       "a/b?c",
       "sk",
       "/v1beta/models/a%2Fb%3Fc:streamGenerateContent",
       "alt=sse",
       {{"x-goog-api-key", "sk"}},
       {"Authorization"},
       R"({"contents":[{"parts":[{"text":" Translate the following text to English\n\nhéllo"}]}],"generationConfig":{"temperature":0.3},"system_instruction":{"parts":[{"text":")" +
           gem_sys + R"("}]}})",
       transcripts::kGemini,
       {"<think>x</think>Hel", "lo", " "},
       "Hello"},
  };
  for (const auto& c : cases) {
    f.peer.reset();
    f.events.clear();
    f.peer.always("POST", c.path, Reply::sse(in_pieces(c.transcript, 5)));
    AiRequest r = f.own_key(c.provider, c.model, c.key);
    r.mode = "translate";
    r.byok_base_url = f.peer.origin() + "/custom/v1/";
    auto out = stream_ai_completion(r, f.events, "actions");
    ASSERT_TRUE(out.ok()) << c.name << ": " << out.error();
    EXPECT_EQ(out->text, c.result) << c.name;
    EXPECT_FALSE(out->credits_remaining) << c.name;
    EXPECT_EQ(f.chunks("actions"), held_after_first(c.pieces)) << c.name;
    const auto reqs = f.peer.requests();
    ASSERT_EQ(reqs.size(), 1u) << c.name;
    EXPECT_EQ(reqs[0].path, c.path) << c.name;
    EXPECT_EQ(reqs[0].query, c.query) << c.name;
    EXPECT_EQ(reqs[0].body, c.body) << c.name;
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json") << c.name;
    for (const auto& [k, v] : c.headers) EXPECT_EQ(reqs[0].header(k), v) << c.name << " " << k;
    for (const auto& k : c.absent_headers) EXPECT_EQ(reqs[0].header(k), std::nullopt) << c.name << " " << k;
  }
}

TEST(ProviderStreams, FailureRows) {
  StreamFixture f;
  struct Row {
    std::string name;
    Provider provider;
    std::string path;
    Reply reply;
    std::string expected;
    std::size_t chunk_events = 0;
  };
  const std::string gem = "/v1beta/models/m:streamGenerateContent";
  Reply stall = Reply::sse({Piece{"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n"}});
  stall.fault = Reply::Fault::kHangAfterPieces;
  const std::vector<Row> rows = {
      {"openai 401", Provider::kOpenAi, "/v1/chat/completions", Reply::json(401, "{}"), "Invalid OpenAI API key."},
      {"openrouter 401", Provider::kOpenRouter, "/api/v1/chat/completions", Reply::json(401, "{}"),
       "Invalid OpenRouter API key."},
      {"openrouter 500 names OpenRouter", Provider::kOpenRouter, "/api/v1/chat/completions",
       Reply::text(500, "<html/>"), "OpenRouter API error (HTTP 500 Internal Server Error)"},
      {"custom 503", Provider::kCustom, "/custom/v1/chat/completions", Reply::empty(503),
       "Custom endpoint API error (HTTP 503 Service Unavailable)"},
      {"openai 429 message", Provider::kOpenAi, "/v1/chat/completions",
       Reply::json(429, R"({"error":{"message":"Rate limit reached"}})").header("Retry-After", "1"),
       "Rate limit reached"},
      {"openai 500 empty message", Provider::kOpenAi, "/v1/chat/completions",
       Reply::json(500, R"({"error":{"message":""}})"), "OpenAI API error (HTTP 500 Internal Server Error)"},
      {"openai 599", Provider::kOpenAi, "/v1/chat/completions", Reply::empty(599),
       "OpenAI API error (HTTP 599 <unknown status code>)"},
      {"anthropic 401", Provider::kAnthropic, "/v1/messages", Reply::json(401, "{}"), "Invalid Anthropic API key."},
      {"anthropic 529", Provider::kAnthropic, "/v1/messages",
       Reply::json(529, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"),
       "Overloaded"},
      {"gemini 401", Provider::kGemini, gem, Reply::json(401, "{}"), "Gemini API error (HTTP 401 Unauthorized)"},
      {"gemini 400 message", Provider::kGemini, gem,
       Reply::json(400, "{\n  \"error\": {\n    \"code\": 400,\n    \"message\": \"API key not valid.\"\n  }\n}\n"),
       "API key not valid."},
      {"gemini 403 not JSON", Provider::kGemini, gem, Reply::text(403, "no"), "Invalid Gemini API key."},
      {"two chunks then an error line", Provider::kAnthropic, "/v1/messages",
       Reply::sse(
           {Piece{
                "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"A\"}}\n\n"},
            Piece{"data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"B\"}}\n\n"},
            Piece{"event: error\ndata: "
                  "{\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}\n\n"}}),
       "Overloaded", 2},
      {"blank error object", Provider::kGemini, gem,
       Reply::sse({Piece{"data: {\"error\":{\"code\":500,\"message\":\"\"}}\r\n\r\n"}}),
       "Gemini API error (HTTP 200 OK)"},
      {"nothing but reasoning", Provider::kGemini, gem,
       Reply::sse(
           {Piece{"data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"<think>x</think> \"}]}}]}\r\n\r\n"}}),
       "The AI returned an empty result.", 1},
      {"no content at all", Provider::kOpenAi, "/v1/chat/completions", Reply::sse({Piece{"data: [DONE]\n\n"}}),
       "The AI returned an empty result."},
      {"longer than the limit", Provider::kOpenAi, "/v1/chat/completions", stall,
       "Stream read error: Timeout was reached…", 1},
      {"hang before headers", Provider::kOpenAi, "/v1/chat/completions", Reply::hang(),
       "OpenAI stream request failed: Timeout was reached…"},
      {"closed", Provider::kAnthropic, "/v1/messages", Reply::close_no_reply(), "Anthropic stream request failed: …"},
  };
  for (const auto& row : rows) {
    f.peer.reset();
    f.events.clear();
    f.peer.script("POST", row.path, row.reply);
    AiRequest r = f.own_key(row.provider, "m");
    r.byok_base_url = f.peer.origin() + "/custom/v1";
    if (hangs(row.reply)) r.http = f.stalls;
    expect_failure(stream_ai_completion(r, f.events, "actions"), row.expected, row.name);
    EXPECT_EQ(f.events.named("stream-chunk").size(), row.chunk_events) << row.name;
    EXPECT_EQ(f.peer.count(), 1u) << row.name << ": nothing is retried";
  }
  f.peer.release_hangs();
}

TEST(ProviderStreams, CustomServerErrorFormsFailWithTheServersMessage) {
  StreamFixture f;
  const std::string two =
      "data: {\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"lo\"}}]}\n\n";
  const std::pair<std::string, std::string> rows[] = {
      {"data: {\"object\":\"error\",\"message\":\"The model `m` does not exist.\",\"type\":\"NotFoundError\","
       "\"code\":404}\n\n",
       "The model `m` does not exist."},
      {"error: {\"code\":500,\"message\":\"CUDA out of memory\",\"type\":\"server_error\"}\n\n", "CUDA out of memory"},
      {"error: {\"message\":\"\"}\n\n", "Custom endpoint API error (HTTP 200 OK)"},
  };
  for (const auto& [tail, message] : rows) {
    f.peer.reset();
    f.events.clear();
    f.peer.script("POST", "/custom/v1/chat/completions", Reply::sse({Piece{two}, Piece{tail}}));
    AiRequest r = f.own_key(Provider::kCustom, "m", "");
    r.byok_base_url = f.peer.origin() + "/custom/v1";
    expect_failure(stream_ai_completion(r, f.events, "actions"), message, message);
    EXPECT_EQ(f.chunks("actions"), (Chunks{{"Hel", "Hel"}, {"lo", "Hello"}})) << "what was shown stays shown";
  }
}

TEST(ProviderStreams, ACustomServerWritingDataWithoutTheSpaceStreams) {
  StreamFixture f;
  f.peer.always("POST", "/custom/v1/chat/completions",
                Reply::sse({Piece{"data:{\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\n\n"},
                            Piece{"data:{\"choices\":[{\"delta\":{\"content\":\"lo\"}}]}\n\ndata:[DONE]\n\n"}}));
  AiRequest r = f.own_key(Provider::kCustom, "m", "");
  r.byok_base_url = f.peer.origin() + "/custom/v1";
  auto out = stream_ai_completion(r, f.events, "actions");
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->text, "Hello");
}

// The limits as the stream has them: quiet time (idle) and the whole
// exchange (total), shrunk to fractions of a second where a case runs into
// them, with room for a busy machine where it must not.
TEST(StreamLimits, ALongButLiveStreamCompletesAndAStallFailsAtTheIdleLimit) {
  StreamFixture f;
  HttpLimits limits = answer_limits();
  limits.stream_idle = Millis(600);
  f.http = client_for(f.peer.origin(), limits, &f.clock);
  std::vector<Piece> slow;
  // 1.5 s in all, never quiet for long
  for (int i = 0; i < 15; ++i) slow.push_back(Piece{"data: {\"chunk\":\"w\"}\n\n", 100ms});
  f.peer.script("POST", "/api/process", Reply::sse(slow));
  auto out = stream_ai_completion(f.request(), f.events, "actions");
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->text, std::string(15, 'w'));

  Reply stall = Reply::sse({Piece{"data: {\"chunk\":\"a\"}\n\n"}});
  stall.fault = Reply::Fault::kHangAfterPieces;
  f.peer.script("POST", "/api/process", stall);
  f.peer.script("POST", "/v1/chat/completions", Reply::hang());
  const auto start = std::chrono::steady_clock::now();
  expect_failure(stream_ai_completion(f.request(), f.events, "actions"), "Stream read error: Timeout was reached…",
                 "stall mid-body");
  expect_failure(stream_ai_completion(f.own_key(Provider::kOpenAi, "m"), f.events, "actions"),
                 "OpenAI stream request failed: Timeout was reached…", "no headers");
  EXPECT_LT(std::chrono::steady_clock::now() - start, limits.stream_total)
      << "the idle limit ended both, not the total one";
  f.peer.release_hangs();

  limits.stream_idle = Millis(1000);
  limits.stream_total = Millis(400);
  f.http = client_for(f.peer.origin(), limits, &f.clock);
  f.peer.script("POST", "/api/process", Reply::sse(slow));
  expect_failure(stream_ai_completion(f.request(), f.events, "actions"), "Stream read error: Timeout was reached…",
                 "past the total limit");
}

// A listener whose accept queue is full, so a new connection waits: its
// opening packet is dropped and sent again about a second later. After
// `closed_for` the server accepts everything and answers the first request
// with one streamed piece.
class SlowToConnect {
 public:
  explicit SlowToConnect(std::chrono::milliseconds closed_for) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) throw std::runtime_error("bind");
    ::listen(listener_, 0);
    socklen_t len = sizeof(addr);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    for (int& fd : fillers_) {
      fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));  // non-blocking: under way
    }
    server_ = std::thread([this, closed_for] { serve(closed_for); });
  }
  ~SlowToConnect() {
    stop_ = true;
    server_.join();
    for (int fd : fillers_) ::close(fd);
    ::close(listener_);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve(std::chrono::milliseconds closed_for) {
    const auto open_at = std::chrono::steady_clock::now() + closed_for;
    while (!stop_ && std::chrono::steady_clock::now() < open_at) std::this_thread::sleep_for(5ms);
    std::vector<pollfd> fds{{listener_, POLLIN, 0}};
    std::map<int, std::string> got;
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    while (!stop_ && std::chrono::steady_clock::now() < give_up) {
      for (auto& p : fds) p.revents = 0;
      ::poll(fds.data(), fds.size(), 50);
      if (fds[0].revents & POLLIN) {
        const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) fds.push_back({c, POLLIN, 0});
      }
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        char buf[4096];
        const ssize_t n = ::recv(fds[i].fd, buf, sizeof(buf), 0);
        if (n <= 0) continue;
        std::string& in = got[fds[i].fd];
        in.append(buf, static_cast<std::size_t>(n));
        const auto head = in.find("\r\n\r\n");
        if (head == std::string::npos || in.size() < head + 4 + 10) continue;  // wait for some of the body
        const std::string body = "data: {\"choices\":[{\"delta\":{\"content\":\"hi\"}}]}\n\n";
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body;
        ::send(fds[i].fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        for (std::size_t k = 1; k < fds.size(); ++k) ::close(fds[k].fd);
        return;
      }
    }
    for (std::size_t k = 1; k < fds.size(); ++k) ::close(fds[k].fd);
  }

  int listener_ = -1;
  int port_ = 0;
  int fillers_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::thread server_;
};

TEST(StreamLimits, ProviderStreamsHaveNoConnectLimitButTheirIdleOne) {
  StreamFixture f;
  HttpLimits limits = answer_limits();
  limits.connect = Millis(100);  // the shared client's connect limit, shrunk
  {
    SlowToConnect server(300ms);
    auto r = f.own_key(Provider::kOpenAi, "m");
    r.http = client_for(server.origin(), limits);
    auto out = stream_ai_completion(r, f.events, "actions");
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out->text, "hi");
  }
  {
    SlowToConnect server(300ms);
    auto r = f.request();
    r.http = client_for(server.origin(), limits);
    expect_failure(stream_ai_completion(r, f.events, "actions"), "Network error: Timeout was reached…",
                   "the own service's stream keeps the connect limit");
  }
}

TEST(StreamLimits, ALongAnswerArrivingAtOnceSendsFewEventsEndingWithTheWholeText) {
  StreamFixture f;
  f.http = client_for(f.peer.origin());  // the real clock
  std::string body, want;
  for (int i = 0; i < 50000; ++i) {
    const std::string word = "w" + std::to_string(i % 10) + " ";
    body += "data: {\"choices\":[{\"delta\":{\"content\":\"" + word + "\"}}]}\n\n";
    want += word;
  }
  f.peer.always("POST", "/v1/chat/completions", Reply::sse({Piece{body}}));
  const auto started = std::chrono::steady_clock::now();
  auto out = stream_ai_completion(f.own_key(Provider::kOpenAi, "m"), f.events, "actions");
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->text, want);
  const Chunks seen = f.chunks("actions");
  ASSERT_FALSE(seen.empty());
  // At most one event per interval (plus the first and the final flush),
  // however slowly a loaded machine reads the body: far fewer than pieces.
  EXPECT_LE(seen.size(), static_cast<std::size_t>(took / kChunkEventInterval) + 2);
  EXPECT_LT(seen.size(), 5000u);
  std::string joined;
  for (const auto& [chunk, accumulated] : seen) {
    joined += chunk;
    EXPECT_EQ(accumulated, joined) << "each event: the text added and the whole text so far";
  }
  EXPECT_EQ(seen.back().second, want) << "the last event carries the whole text";
}

TEST(ProviderStreams, CustomEndpointsThatCannotBeUsed) {
  StreamFixture f;
  AiRequest r = f.own_key(Provider::kCustom, "m", "");
  r.byok_base_url = "///";
  expect_failure(stream_ai_completion(r, f.events, "actions"), "Custom endpoint stream request failed: builder error…",
                 "slashes");
  r.byok_base_url = "file:///etc/passwd";
  expect_failure(stream_ai_completion(r, f.events, "actions"), "Custom endpoint stream request failed: builder error…",
                 "file");
  r.byok_base_url = "   ";
  r.byok_api_key = "sk";
  f.peer.always("POST", "/api/process", Reply::sse({Piece{"data: {\"chunk\":\"service\"}\n\n"}}));
  EXPECT_EQ(stream_ai_completion(r, f.events, "actions")->text, "service") << "a blank base URL: the own service";
}

std::vector<std::string> payloads(core::RecordingEventSink& events) {
  std::vector<std::string> out;
  for (const auto& e : events.emitted()) {
    EXPECT_EQ(e.label, "ai-result");
    EXPECT_EQ(e.event, "stream-chunk");
    out.push_back(dump_compact(e.payload));
  }
  return out;
}

TEST(StreamChunkSink, HoldsFastPiecesAndSendsThemWithinTheInterval) {
  platform::FakeClock clock;
  core::RecordingEventSink events;
  StreamChunkSink sink(&events, "ai-result", clock);
  sink.add("a");  // the first piece goes at once
  sink.add("");
  sink.add("b\"");
  clock.advance_ms(32);
  sink.tick();
  EXPECT_EQ(payloads(events), (std::vector<std::string>{R"({"chunk":"a","accumulated":"a"})"}));
  clock.advance_ms(1);
  sink.add("c");  // joins the held text, which goes at the next tick (after the network read)
  EXPECT_EQ(sink.events_sent(), 1u);
  sink.tick();  // the interval has passed: held text goes without a new piece
  sink.tick();
  EXPECT_EQ(payloads(events), (std::vector<std::string>{R"({"chunk":"a","accumulated":"a"})",
                                                        R"({"chunk":"b\"c","accumulated":"ab\"c"})"}));
  sink.add("");  // held: an empty piece still reaches the window, at the end
  sink.flush();
  sink.flush();
  EXPECT_EQ(payloads(events).back(), R"({"chunk":"","accumulated":"ab\"c"})");
  EXPECT_EQ(sink.events_sent(), 3u);
}

TEST(StreamChunkSink, SlowPiecesGetOneEventEach) {
  platform::FakeClock clock;
  core::RecordingEventSink events;
  StreamChunkSink sink(&events, "ai-result", clock);
  std::vector<std::string> want;
  std::string all;
  for (const std::string piece : {"Hel", "lo", "", " wörld"}) {
    sink.add(piece);
    all += piece;
    want.push_back(dump_compact(OrderedJson{{"chunk", piece}, {"accumulated", all}}));
    clock.advance(kChunkEventInterval);
  }
  sink.flush();
  EXPECT_EQ(payloads(events), want);
}

TEST(StreamChunkSink, WithoutAWindowOnlyAccumulates) {
  platform::FakeClock clock;
  StreamChunkSink sink(nullptr, "gone", clock);
  sink.add("a");
  sink.add("b");
  sink.flush();
  EXPECT_EQ(sink.accumulated(), "ab");
  EXPECT_EQ(sink.events_sent(), 0u);
}

}  // namespace
}  // namespace twk::ai
