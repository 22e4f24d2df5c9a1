// A loopback peer and an HTTP client whose origins all point at it, with
// limits small enough that time-out tests take milliseconds.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "ai/http_client.h"
#include "ai/prompts.h"
#include "peers/peer.h"

namespace twk::ai::testing {

using peers::Peer;
using peers::Piece;
using peers::RecordedRequest;
using peers::Reply;

// Short limits for tests; the hang tests rely on these.
inline HttpLimits fast_limits() {
  HttpLimits l;
  l.shared_total = Millis(1500);
  l.connect = Millis(1000);
  l.provider_chat = Millis(1500);
  l.key_test = Millis(1500);
  l.gemini_key_test = Millis(1500);
  l.openrouter_models = Millis(1500);
  l.transcription = Millis(1500);
  l.stream_idle = Millis(1500);
  l.stream_total = Millis(1500);
  return l;
}

inline AiEndpoints endpoints_at(const std::string& origin) {
  return AiEndpoints{origin, origin, origin, origin, origin};
}

inline std::shared_ptr<HttpClient> client_for(const std::string& origin, HttpLimits limits = fast_limits(),
                                              platform::Clock* clock = nullptr) {
  HttpClientOptions o;
  o.endpoints = endpoints_at(origin);
  o.limits = limits;
  o.clock = clock;
  return std::make_shared<HttpClient>(std::move(o));
}

// Prompts the tests can recognise: "SYS[mode]" and the built-in user rule.
inline void use_test_prompts() {
  PromptSource s;
  s.system_prompt_for = [](std::string_view mode) { return "SYS[" + std::string(mode) + "]"; };
  set_prompt_source(std::move(s));
}

// Loopback requests must never go through a proxy of the environment. Set
// by each test before it starts a thread that reads the environment.
inline void keep_loopback_off_proxies() {
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);  // NOLINT(concurrency-mt-unsafe): before the test's threads
}

struct PeerFixture {
  PeerFixture() {
    keep_loopback_off_proxies();
    use_test_prompts();
  }
  Peer peer;
  std::shared_ptr<HttpClient> http = client_for(peer.origin());

  RecordedRequest only_request() {
    auto all = peer.requests();
    if (all.size() != 1) throw std::runtime_error("expected one request, got " + std::to_string(all.size()));
    return all.front();
  }
};

}  // namespace twk::ai::testing
