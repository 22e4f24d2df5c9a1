// The account clients on the fake clock against a loopback peer: the shared
// state with a client, recorded events and browser calls, and a counter of
// session-start events. The client does not mark its network waits on the
// fake clock: a thread waiting for the peer counts as running, so simulated
// time stands still until the exchange is over and every wait between two
// requests lasts exactly its simulated length.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>
#include <type_traits>

#include "ai/account_deps.h"
#include "platform/sim/fake_clock.h"
#include "unit/ai/ai_fixture.h"

namespace twk::ai::testing {

// A result as text, "ok:" and the value or "err:" and the message, so that
// tables can compare outcomes.
template <class T>
std::string outcome(const Result<T>& r) {
  if (!r) return "err:" + r.error();
  if constexpr (std::is_same_v<T, OrderedJson> || std::is_same_v<T, Json>) {
    return "ok:" + dump_compact(*r);
  } else {
    return "ok:" + std::string(*r);
  }
}
inline std::string outcome(const Status& r) { return r ? std::string("ok") : "err:" + r.error(); }

struct AccountFixture {
  AccountFixture() {
    keep_loopback_off_proxies();
    http = client_for(peer.origin());
    state.set_clock(&clock);
    state.with([&](core::AppState& s) { s.http = http; });
    clock.attach();  // time moves only while the test waits or advances it
  }
  ~AccountFixture() { stop(); }
  // Ends polls and listeners still sleeping and waits for every thread; a
  // fixture that owns an object those threads use calls it first.
  void stop() {
    clock.shutdown();
    pool.stop();
    threads.wait_all_ended();
  }

  void sign_in(std::string token) {
    state.with([&](core::AppState& s) { s.auth_token = std::move(token); });
  }
  std::size_t count(std::string_view event) const { return events.named(event).size(); }
  RecordedRequest only_request() {
    auto all = peer.requests();
    if (all.size() != 1) throw std::runtime_error("expected one request, got " + std::to_string(all.size()));
    return all.front();
  }
  // Lets simulated time pass a second at a time until `done` holds, at
  // most `limit` of it.
  template <class P>
  bool run_until(P done, std::chrono::seconds limit = std::chrono::seconds(700)) {
    for (auto t = std::chrono::seconds(0); t < limit; t += std::chrono::seconds(1)) {
      if (done()) return true;
      clock.advance(std::chrono::seconds(1));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return done();
  }

  Peer peer;
  platform::FakeClock clock;
  std::shared_ptr<HttpClient> http;
  platform::ThreadSpawner threads{clock};
  platform::WorkerPool pool{threads, "service-call", 4};
  core::SharedState state;
  core::RecordingEventSink events;
  platform::RecordingOpener opener;
  std::atomic<int> session_starts{0};
  AccountDeps deps{state, events, threads, pool, opener, [this] { ++session_starts; }, {}};
};

}  // namespace twk::ai::testing
