#include "platform/sim/fake_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/channel.h"
#include "platform/threads.h"

namespace twk::platform {
namespace {

using namespace std::chrono_literals;

// A shut-down that lands while a sleep is between its first look at the
// clock and its wait (here: inside the sleep observer) still ends that
// sleep: a worker never waits on a clock that nobody will move again.
TEST(FakeClock, AShutDownDuringASleepsSetUpEndsTheSleep) {
  FakeClock clock;
  clock.set_sleep_observer([&clock](Nanos) { clock.shutdown(); });
  EXPECT_THROW(clock.sleep_for(std::chrono::seconds(1)), ClockShutdown);
}

TEST(FakeClock, LongSleepsCostNoRealTime) {
  FakeClock clock;
  const auto real_start = std::chrono::steady_clock::now();
  clock.sleep_for(6h);
  clock.sleep_for(21600s);
  EXPECT_EQ(clock.elapsed(), 12h);
  EXPECT_LT(std::chrono::steady_clock::now() - real_start, 1s);
}

TEST(FakeClock, WallClockFollowsVirtualTimeAndCanBeSetBefore1970) {
  FakeClock clock(1000);
  clock.sleep_for(2500ms);
  EXPECT_EQ(clock.wall_ms(), 3500);
  clock.set_wall_ms(-5000);
  EXPECT_EQ(clock.wall_ms(), -5000);
}

TEST(FakeClock, ThreadsWakeInDeadlineOrder) {
  FakeClock clock;
  ThreadSpawner threads(clock);
  std::mutex m;
  std::vector<std::pair<int, std::int64_t>> woke;
  for (int ms : {300, 100, 200}) {
    threads.spawn("sleeper", [&, ms] {
      clock.sleep_for(Millis(ms));
      std::lock_guard g(m);
      woke.emplace_back(ms, clock.elapsed_ms());
    });
  }
  clock.advance(1s);
  ASSERT_TRUE(threads.wait_all_ended());
  ASSERT_EQ(woke.size(), 3u);
  EXPECT_EQ(woke[0], std::make_pair(100, std::int64_t{100}));
  EXPECT_EQ(woke[1], std::make_pair(200, std::int64_t{200}));
  EXPECT_EQ(woke[2], std::make_pair(300, std::int64_t{300}));
  EXPECT_EQ(clock.elapsed(), 1s);
}

TEST(FakeClock, PeriodicWorkerTicksOnlyAsTimeIsAdvanced) {
  FakeClock clock;
  ThreadSpawner threads(clock);
  std::atomic<int> ticks{0};
  threads.spawn("ticker", [&] {
    for (;;) {
      clock.sleep_for(800ms);
      ++ticks;
    }
  });
  clock.advance(4000ms);
  EXPECT_EQ(ticks.load(), 5);
  clock.advance(799ms);
  EXPECT_EQ(ticks.load(), 5);
  clock.advance(1ms);
  EXPECT_EQ(ticks.load(), 6);
  // Workers alone never move time: with no test waiting, it stays put.
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(clock.elapsed_ms(), 4800);
  EXPECT_EQ(ticks.load(), 6);
  clock.shutdown();  // ends the endless loop
  EXPECT_TRUE(threads.wait_all_ended());
}

TEST(FakeClock, ConditionTimeoutFollowsVirtualTime) {
  FakeClock clock;
  std::mutex m;
  ClockCondition cond(clock);
  std::unique_lock lk(m);
  const bool got = cond.wait_for(lk, 800ms, [] { return false; });
  EXPECT_FALSE(got);
  EXPECT_EQ(clock.elapsed_ms(), 800);
}

TEST(FakeClock, NotifyBeforeDeadlineWinsAndTimeStopsThere) {
  FakeClock clock;
  ThreadSpawner threads(clock);
  Channel<int> ch(clock);
  threads.spawn("producer", [&] {
    clock.sleep_for(120ms);
    ch.send(7);
  });
  auto v = ch.recv_for(800ms);  // the test thread waits on simulated time
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, 7);
  EXPECT_EQ(clock.elapsed_ms(), 120);
  EXPECT_TRUE(threads.wait_all_ended());
}

TEST(FakeClock, LateAnswerLosesToTheDeadline) {
  FakeClock clock;
  ThreadSpawner threads(clock);
  Channel<int> ch(clock);
  threads.spawn("slow", [&] {
    clock.sleep_for(900ms);
    ch.send(1);
  });
  EXPECT_FALSE(ch.recv_for(800ms).has_value());
  EXPECT_EQ(clock.elapsed_ms(), 800);
  clock.advance(200ms);
  EXPECT_TRUE(ch.try_recv().has_value());
  EXPECT_TRUE(threads.wait_all_ended());
}

}  // namespace
}  // namespace twk::platform
