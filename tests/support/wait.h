// Waits for a state, bounded by real time. A test waits for what it needs
// (an event emitted, a request recorded, a window mapped), never for a fixed
// time, and gives up only after `limit` of real time: a busy machine makes
// the work slower, not different.
//
// - wait_for: for work no fake clock governs (a thread of its own, a
//   loopback peer, a browser, another process, an X client).
// - run_until: for workers on a fake clock whose work is partly out of the
//   clock's sight (a network exchange the client marks as blocked, a join):
//   simulated time moves in steps while it waits, as much as the workers
//   need and no more than the real time allows. Simulated time keeps moving
//   while such a worker waits for its peer, so a wait measured in simulated
//   time says nothing about whether the work is done.
// Where every piece of the work waits on the fake clock (the network not
// marked, time standing during an exchange), simulated time alone is exact:
// advance the clock by the length the case is about.
#pragma once

#include <chrono>
#include <thread>

#include "platform/sim/fake_clock.h"

namespace twk::testing {

// Long enough for a sanitizer build on a loaded machine; a wait that ends
// there has failed, not been slow.
inline constexpr std::chrono::milliseconds kStateLimit{30000};

template <class Done>
bool wait_for(Done&& done, std::chrono::milliseconds limit = kStateLimit,
              std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(step);
  }
}

// Each step lets `step` of simulated time pass and waits until the workers
// due in it have acted (FakeClock::advance), then gives the threads outside
// the clock a moment of real time before the next look.
template <class Done>
bool run_until(platform::FakeClock& clock, Done&& done, std::chrono::milliseconds limit = kStateLimit,
               platform::Nanos step = std::chrono::milliseconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    clock.advance(step);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace twk::testing
