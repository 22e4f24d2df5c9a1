// The X11 keys on a real display (run it inside tests/x11/session.sh):
// - a key sent by another client (XTEST) to the hook record of the X11
//   keys, beside a bare XInput2 raw-event listener reading the same key in
//   the same run (the floor the display and the machine set);
// - one character of our own typing: the send_input call of one UTF-16 unit
//   (press and release), for a character of the layout and for one on a
//   spare keycode; the typing code's 5 ms pause between characters is kept
//   between calls but not timed.
// Each reports its median and 99th percentile in microseconds.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/percentile.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_input.h"

namespace {

using namespace twk;
using SteadyClock = std::chrono::steady_clock;
using platform::x11::Connection;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
}

// The floor: a connection that selects raw key presses on the root and
// stamps each one as it reads it.
class BareListener {
 public:
  BareListener() : conn_(std::move(Connection::open("")).value()) {
    struct {
      xcb_input_event_mask_t head;
      std::uint32_t mask;
    } m{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS};
    std::free(xcb_input_xi_query_version_reply(conn_->get(), xcb_input_xi_query_version(conn_->get(), 2, 2), nullptr));
    conn_->check(xcb_input_xi_select_events_checked(conn_->get(), conn_->root(), 1, &m.head));
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        while (auto* e = xcb_poll_for_event(conn_->get())) {
          if ((e->response_type & 0x7f) == XCB_GE_GENERIC) {
            seen_at_.store(now_ns());
            seen_.fetch_add(1);
          }
          std::free(e);
        }
        pollfd fd{conn_->fd(), POLLIN, 0};
        poll(&fd, 1, 50);
      }
    });
  }
  ~BareListener() {
    stop_.store(true);
    thread_.join();
  }
  std::atomic<std::uint64_t> seen_{0};
  std::atomic<std::int64_t> seen_at_{0};

 private:
  std::unique_ptr<Connection> conn_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void report(benchmark::State& st, const std::vector<double>& us, const char* name) {
  st.counters[std::string(name) + "_p50_us"] = bench::percentile(us, 0.5);
  st.counters[std::string(name) + "_p99_us"] = bench::percentile(us, 0.99);
}

void BM_OtherClientsKeyToHookRecord(benchmark::State& st) {
  auto input = platform::x11::X11Input::open("");
  if (!input) {
    st.SkipWithError(("no X11 keys: " + input.error()).c_str());
    return;
  }
  auto& keys = *input.value();
  std::atomic<std::uint64_t> hooked{0};
  std::atomic<std::int64_t> hooked_at{0};
  std::atomic<bool> ready{false};
  std::thread hook([&] {
    keys.install_keyboard([&](const platform::KeyboardRecord& r) {
      if (r.message != platform::hook_msg::kKeyDown) return;
      hooked_at.store(now_ns());
      hooked.fetch_add(1);
    });
    ready.store(true);
    keys.run_message_loop();
    keys.uninstall();
  });
  while (!ready.load()) std::this_thread::yield();
  BareListener bare;
  auto sender = std::move(Connection::open("")).value();
  constexpr xcb_keycode_t kRightControl = 105;  // types nothing anywhere
  std::vector<double> ours;
  std::vector<double> floor;
  std::uint64_t want = 0;
  for (auto _ : st) {
    ++want;
    const std::int64_t t0 = now_ns();
    xcb_test_fake_input(sender->get(), XCB_KEY_PRESS, kRightControl, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    xcb_test_fake_input(sender->get(), XCB_KEY_RELEASE, kRightControl, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    sender->flush();
    const auto limit = SteadyClock::now() + std::chrono::seconds(2);
    while ((hooked.load() < want || bare.seen_.load() < want) && SteadyClock::now() < limit) std::this_thread::yield();
    if (hooked.load() < want || bare.seen_.load() < want) {
      const std::string what = "a key did not arrive: hook " + std::to_string(hooked.load()) + ", bare " +
                               std::to_string(bare.seen_.load()) + " of " + std::to_string(want);
      st.SkipWithError(what.c_str());
      break;
    }
    const double hook_us = static_cast<double>(hooked_at.load() - t0) / 1000.0;
    ours.push_back(hook_us);
    floor.push_back(static_cast<double>(bare.seen_at_.load() - t0) / 1000.0);
    st.SetIterationTime(hook_us / 1e6);
  }
  keys.quit_message_loop();
  hook.join();
  report(st, ours, "hook");
  report(st, floor, "bare_xi2");
}
BENCHMARK(BM_OtherClientsKeyToHookRecord)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

void type_one(benchmark::State& st, char16_t unit) {
  auto input = platform::x11::X11Input::open("");
  if (!input) {
    st.SkipWithError(("no X11 keys: " + input.error()).c_str());
    return;
  }
  auto& keys = *input.value();
  auto other = std::move(Connection::open("")).value();
  std::vector<double> us;
  std::vector<double> round_trips;
  for (auto _ : st) {
    // The floor: one plain round trip to the display at this moment.
    const auto r0 = SteadyClock::now();
    std::free(xcb_get_input_focus_reply(other->get(), xcb_get_input_focus(other->get()), nullptr));
    round_trips.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - r0).count());
    platform::KeyInput down;
    down.scan = unit;
    down.flags = platform::key_flag::kUnicode;
    platform::KeyInput up = down;
    up.flags |= platform::key_flag::kKeyUp;
    const platform::KeyInput batch[] = {down, up};
    const auto t0 = SteadyClock::now();
    benchmark::DoNotOptimize(keys.send_input(batch));
    const double took = std::chrono::duration<double, std::micro>(SteadyClock::now() - t0).count();
    us.push_back(took);
    st.SetIterationTime(took / 1e6);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the typing code's pause, not timed
  }
  report(st, us, "send_input");
  report(st, round_trips, "round_trip");
}

void BM_SendInputLayoutCharacter(benchmark::State& st) { type_one(st, u'a'); }
void BM_SendInputSpareKeycodeCharacter(benchmark::State& st) { type_one(st, u'\u2713'); }
// Voluntary context switches of every thread of this process but the
// calling one: each is a wake-up.
std::uint64_t wakeups_of_other_threads() {
  const auto self = static_cast<long>(syscall(SYS_gettid));
  std::uint64_t total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (std::stol(task.path().filename().string()) == self) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stoull(line.substr(24));
    }
  }
  return total;
}

// At rest (no key, no typing, one shortcut registered, the hook loop
// running) the threads of the X11 keys do not wake. TWK_REST_SECONDS sets
// the time watched (10 s unless set).
void BM_RestWakeups(benchmark::State& st) {
  auto input = platform::x11::X11Input::open("");
  if (!input) {
    st.SkipWithError(("no X11 keys: " + input.error()).c_str());
    return;
  }
  auto& keys = *input.value();
  std::atomic<bool> ready{false};
  std::thread hook([&] {
    keys.install_keyboard([](const platform::KeyboardRecord&) {});
    keys.install_mouse([](const platform::MouseRecord&) {});
    ready.store(true);
    keys.run_message_loop();
    keys.uninstall();
  });
  while (!ready.load()) std::this_thread::yield();
  (void)keys.register_hotkey({platform::hotkey_mod::kControl | platform::hotkey_mod::kAlt, 'Q'},
                             [](platform::HotkeyState) {});
  const char* env = std::getenv("TWK_REST_SECONDS");
  const int seconds = env != nullptr ? std::atoi(env) : 10;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let start-up settle
  std::uint64_t woke = 0;
  for (auto _ : st) {
    const auto before = wakeups_of_other_threads();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    woke = wakeups_of_other_threads() - before;
  }
  st.counters["wakeups"] = static_cast<double>(woke);
  st.counters["seconds"] = seconds;
  keys.quit_message_loop();
  hook.join();
}
BENCHMARK(BM_RestWakeups)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_SendInputLayoutCharacter)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SendInputSpareKeycodeCharacter)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
