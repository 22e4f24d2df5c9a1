#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "platform/diag.h"
#include "platform/event_loop.h"
#include "platform/sim/fake_clock.h"
#include "platform/threads.h"
#include "platform/worker_pool.h"
#include "support/diag_capture.h"
#include "support/wait.h"

namespace twk::platform {
namespace {

using namespace std::chrono_literals;

using testing::DiagCapture;

TEST(EventLoop, RunsPostedWorkInOrderAndTimersOnTheClock) {
  FakeClock clock;
  EventLoop loop(clock);
  std::vector<std::string> order;
  loop.post_after(500ms, [&] {
    order.push_back("timer@" + std::to_string(clock.elapsed_ms()));
    loop.quit(3);
  });
  loop.post([&] { order.push_back("a"); });
  loop.post([&] { order.push_back("b"); });
  EXPECT_EQ(loop.run(), 3);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "timer@500"}));
  EXPECT_FALSE(loop.post([] {}));  // ended: dropped
}

TEST(EventLoop, CallRunsInlineOnTheLoopAndWaitsFromElsewhere) {
  RealClock& clock = real_clock();
  EventLoop loop(clock);
  std::thread::id ran_on;
  std::optional<int> from_worker;
  std::thread worker([&] {
    from_worker = loop.call([&] {
      ran_on = std::this_thread::get_id();
      EXPECT_EQ(loop.call([] { return 5; }), 5);  // inline: no deadlock
      return 42;
    });
    loop.quit(0);
  });
  const auto loop_thread = std::this_thread::get_id();
  loop.run();
  worker.join();
  EXPECT_EQ(from_worker, 42);
  EXPECT_EQ(ran_on, loop_thread);
}

TEST(EventLoop, CallAfterTheLoopEndedAnswersNothing) {
  EventLoop loop(real_clock());
  loop.post([&] { loop.quit(0); });
  loop.run();
  std::optional<int> r = 1;
  std::thread([&] { r = loop.call([] { return 9; }); }).join();
  EXPECT_FALSE(r.has_value());
}

// A loop quit while nothing runs it (a test's end, or a quit before the run)
// drops its queue at once: a worker waiting on a call wakes with no answer
// instead of waiting for the loop to be destroyed.
TEST(EventLoop, AQuitLoopThatIsNotRunningLetsItsWaitingCallersGo) {
  EventLoop loop(real_clock());
  std::atomic<bool> ran{false};
  std::optional<int> r = 1;
  std::thread caller([&] {
    r = loop.call([&] {
      ran = true;
      return 9;
    });
  });
  ASSERT_TRUE(testing::wait_for([&] { return loop.queued() == 1; }));
  loop.quit(0);
  caller.join();
  EXPECT_FALSE(r.has_value());
  EXPECT_FALSE(ran.load()) << "a quit loop ran nothing";
  EXPECT_EQ(loop.run(), 0);
}

// A test's end shuts the clock down under every wait. A caller must not
// leave while the loop still runs its task, which refers to the caller's
// frame: it leaves once the task is done (the loop ended by the same shutdown
// drops what is left, so nobody waits for ever).
TEST(EventLoop, ACallerWhoseClockShutsDownStaysUntilTheLoopIsDoneWithItsTask) {
  FakeClock clock;
  EventLoop loop(clock);
  std::promise<void> started;
  std::promise<void> release;
  std::atomic<bool> caller_left{false};
  std::atomic<bool> loop_ended{false};
  std::thread looping([&] {
    try {
      loop.run();
    } catch (const ClockShutdown&) {
    }
    loop_ended = true;
  });
  std::thread caller([&] {
    const std::string mine = "the caller's own text";
    try {
      (void)loop.call([&] {
        started.set_value();
        release.get_future().wait();
        return mine.size();
      });
    } catch (const ClockShutdown&) {
    }
    caller_left = true;
  });
  started.get_future().wait();
  clock.shutdown();
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(caller_left.load()) << "left while the loop still ran its task";
  release.set_value();
  caller.join();
  looping.join();
  EXPECT_TRUE(loop_ended.load());
  EXPECT_FALSE(loop.post([] {})) << "ended by the shutdown";
}

TEST(EventLoop, AThrowingTaskIsLoggedAndTheLoopGoesOn) {
  DiagCapture diag;
  EventLoop loop(real_clock());
  bool after = false;
  loop.post([] { throw std::runtime_error("boom"); });
  loop.post([&] {
    after = true;
    loop.quit(0);
  });
  loop.run();
  EXPECT_TRUE(after);
  ASSERT_EQ(diag.lines().size(), 1u);
  EXPECT_EQ(diag.lines()[0], "[crash] event-loop failed: boom");
}

// A call that throws answers nothing, and is the loop's crash whether it was
// posted from another thread or ran inline on the loop.
TEST(EventLoop, AThrowingCallAnswersNothingAndIsLoggedTheSameFromEitherThread) {
  DiagCapture diag;
  EventLoop loop(real_clock());
  auto throwing = []() -> int { throw std::runtime_error("bad window"); };
  std::optional<int> inline_answer = 1, posted_answer = 1;
  loop.post([&] {
    inline_answer = loop.call(throwing);
    EXPECT_EQ(loop.call([] { return 3; }), 3);
  });
  std::thread worker([&] {
    posted_answer = loop.call(throwing);
    loop.quit(0);
  });
  loop.run();
  worker.join();
  EXPECT_EQ(inline_answer, std::nullopt);
  EXPECT_EQ(posted_answer, std::nullopt);
  EXPECT_EQ(diag.lines(), (std::vector<std::string>{"[crash] event-loop failed: bad window",
                                                    "[crash] event-loop failed: bad window"}));
}

TEST(ThreadSpawner, BodiesRunInTheCatchAllAndStartsAreRecorded) {
  DiagCapture diag;
  FakeClock clock;
  ThreadSpawner threads(clock);
  EXPECT_TRUE(threads.spawn("clipboard-monitor", [] { throw std::runtime_error("bad clipboard"); }));
  EXPECT_TRUE(threads.spawn("app-context-tracker", [] {}));
  ASSERT_TRUE(threads.wait_all_ended());
  EXPECT_EQ(threads.started(), (std::vector<std::string>{"clipboard-monitor", "app-context-tracker"}));
  EXPECT_EQ(diag.lines(), (std::vector<std::string>{"[crash] clipboard-monitor failed: bad clipboard"}));
}

TEST(ThreadSpawner, ARefusedStartIsLoggedAndReported) {
  DiagCapture diag;
  FakeClock clock;
  ThreadSpawner threads(clock);
  threads.set_refuse_policy([](std::string_view name) -> std::optional<std::string> {
    if (name == "voice-paste") return std::string("Resource temporarily unavailable");
    return std::nullopt;
  });
  bool ran = false;
  EXPECT_FALSE(threads.spawn("voice-paste", [&] { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_EQ(diag.lines(),
            (std::vector<std::string>{
                "[crash] voice-paste failed: could not start thread (Resource temporarily unavailable)"}));
  clock.advance(1s);  // an abandoned start leaves no phantom runner behind
}

TEST(ThreadSpawner, HonoursALargeStack) {
  FakeClock clock;
  ThreadSpawner threads(clock);
  std::atomic<bool> ok{false};
  threads.spawn(
      "context-builder",
      [&] {
        volatile char big[12 * 1024 * 1024];  // overflows the default 8 MiB stack
        big[0] = 1;
        big[sizeof(big) - 1] = 1;
        ok = big[0] == 1;
      },
      std::size_t{16} * 1024 * 1024);
  ASSERT_TRUE(threads.wait_all_ended());
  EXPECT_TRUE(ok);
}

TEST(WorkerPool, RunsJobsConcurrentlyAndReportsFailures) {
  FakeClock clock;
  ThreadSpawner threads(clock);
  {
    FakeClock::Participant test_thread(clock);  // checks times while the pool runs
    WorkerPool pool(threads, "tasks", 8);
    auto slow = pool.run([&] {
      clock.sleep_for(10s);
      return std::string("slow");
    });
    auto fast = pool.run([&] {
      clock.sleep_for(1s);
      return std::string("fast");
    });
    auto bad = pool.run([]() -> int { throw std::runtime_error("disk full"); });
    auto r_fast = fast.get();
    EXPECT_EQ(clock.elapsed_ms(), 1000);
    auto r_slow = slow.get();
    EXPECT_EQ(clock.elapsed_ms(), 10000);  // both slept side by side
    ASSERT_TRUE(r_fast.ok());
    EXPECT_EQ(*r_fast, "fast");
    EXPECT_EQ(*r_slow, "slow");
    auto r_bad = bad.get();
    ASSERT_FALSE(r_bad.ok());
    EXPECT_EQ(r_bad.error(), "disk full");
    pool.stop();
  }
  EXPECT_TRUE(threads.wait_all_ended());
}

TEST(WorkerPool, SerialWorkerKeepsArrivalOrder) {
  FakeClock clock;
  ThreadSpawner threads(clock);
  WorkerPool serial(threads, "blocking-sync", 1);
  std::vector<int> order;
  std::mutex m;
  std::vector<Future<void>> done;
  for (int i = 0; i < 5; ++i) {
    done.push_back(serial.run([&, i] {
      clock.sleep_for(Millis(50 - i * 10));
      std::lock_guard g(m);
      order.push_back(i);
    }));
  }
  for (auto& f : done) EXPECT_TRUE(f.get().ok());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(serial.threads(), 1u);
  serial.stop();
  EXPECT_TRUE(threads.wait_all_ended());
}

TEST(WorkerPool, AJobDroppedByAStoppedPoolStillAnswers) {
  FakeClock clock;
  ThreadSpawner threads(clock);
  WorkerPool pool(threads, "tasks", 2);
  pool.stop();
  auto f = pool.run([] { return 1; });
  auto r = f.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "the task ended without a result");
}

}  // namespace
}  // namespace twk::platform
