// A loopback peer and an HTTP client whose origins all point at it. Its
// limits are ample for every answered exchange; a case about a time-out
// gives the requests meant to hang a client with short limits of their own.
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

// Every limit of the client set to `limit`.
inline HttpLimits all_limits(Millis limit) {
  HttpLimits l;
  l.shared_total = limit;
  l.connect = limit;
  l.provider_chat = limit;
  l.key_test = limit;
  l.gemini_key_test = limit;
  l.openrouter_models = limit;
  l.transcription = limit;
  l.stream_idle = limit;
  l.stream_total = limit;
  return l;
}

// For exchanges the peer answers: far beyond any loopback exchange, a
// sanitizer build on a busy machine included, so that an answered request
// never runs into a limit; a case whose answer never comes still fails well
// within the test runner's limit.
inline HttpLimits answer_limits() { return all_limits(Millis(20000)); }

// For requests meant to run into the client's limit (the peer hangs or
// stalls): they end this soon. Only such requests go through a client with
// these limits; the answered rows of the same case use answer_limits().
inline HttpLimits hang_limits(Millis limit = Millis(300)) { return all_limits(limit); }

// Whether the peer leaves this reply unfinished, so that only a limit ends it.
inline bool hangs(const Reply& r) {
  return r.fault == Reply::Fault::kHang || r.fault == Reply::Fault::kHangAfterPieces;
}

inline AiEndpoints endpoints_at(const std::string& origin) {
  return AiEndpoints{origin, origin, origin, origin, origin};
}

inline std::shared_ptr<HttpClient> client_for(const std::string& origin, HttpLimits limits = answer_limits(),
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
