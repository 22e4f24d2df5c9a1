#include "core/commands/dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "platform/event_loop.h"
#include "platform/sim/fake_clock.h"

namespace twk::core::commands {
namespace {

using namespace std::chrono_literals;

struct Fixture {
  platform::FakeClock clock;
  platform::ThreadSpawner threads{clock};
  platform::WorkerPool tasks{threads, "tasks", 8};
  platform::WorkerPool blocking{threads, "blocking-sync", 1};
  CommandTable table;
  ~Fixture() {
    tasks.stop();
    blocking.stop();
    threads.wait_all_ended();
  }
};

TEST(Dispatcher, UnknownNamesAreNotHandled) {
  Fixture f;
  Dispatcher d(f.table, f.tasks, f.blocking);
  bool replied = false;
  EXPECT_FALSE(d.invoke("Get_Triggers", Json::object(), [&](Reply) { replied = true; }));
  EXPECT_FALSE(replied);
  EXPECT_EQ(command_not_found("Get_Triggers"), "Command Get_Triggers not found");
}

TEST(Dispatcher, SyncOnTheCallerAsyncAndBlockingOffItOneReplyEach) {
  Fixture f;
  std::mutex m;
  std::set<std::thread::id> sync_threads, async_threads, blocking_threads;
  f.table.add("sync_cmd", CommandKind::kSync, {"n"}, [&](int n) {
    std::lock_guard g(m);
    sync_threads.insert(std::this_thread::get_id());
    return n;
  });
  f.table.add("async_cmd", CommandKind::kAsync, {"n"}, [&](int n) {
    f.clock.sleep_for(std::chrono::milliseconds(100 - n));  // later calls may finish first
    std::lock_guard g(m);
    async_threads.insert(std::this_thread::get_id());
    return n;
  });
  f.table.add("blocking_cmd", CommandKind::kBlocking, {"n"}, [&](int n) {
    f.clock.sleep_for(10ms);
    std::lock_guard g(m);
    blocking_threads.insert(std::this_thread::get_id());
    return n;
  });
  Dispatcher d(f.table, f.tasks, f.blocking);
  platform::EventLoop loop(f.clock);
  std::mutex rm;
  std::map<std::string, std::vector<int>> replies;
  std::atomic<int> outstanding{0};
  constexpr int kCalls = 20;
  auto call_all = [&] {
    for (int i = 0; i < kCalls; ++i) {
      for (const char* name : {"sync_cmd", "async_cmd", "blocking_cmd"}) {
        ++outstanding;
        loop.post([&, name, i] {
          ASSERT_TRUE(d.invoke(name, Json{{"n", i}}, [&, name](Reply r) {
            std::lock_guard g(rm);
            replies[name].push_back(r.ok() ? r->get<int>() : -1);
            --outstanding;
          }));
        });
      }
    }
  };
  std::thread a(call_all), b(call_all);
  a.join();
  b.join();
  const auto loop_thread = std::this_thread::get_id();
  f.clock.attach();
  while (outstanding.load() > 0) {
    loop.run_pending();
    f.clock.advance(1ms);
  }
  f.clock.detach();
  for (const char* name : {"sync_cmd", "async_cmd", "blocking_cmd"}) {
    auto got = replies[name];
    ASSERT_EQ(got.size(), 2u * kCalls) << name;
    std::sort(got.begin(), got.end());
    for (int i = 0; i < kCalls; ++i) {
      EXPECT_EQ(got[2 * i], i);
      EXPECT_EQ(got[2 * i + 1], i);
    }
  }
  EXPECT_EQ(sync_threads, std::set<std::thread::id>{loop_thread});
  EXPECT_EQ(async_threads.count(loop_thread), 0u);
  EXPECT_EQ(blocking_threads.size(), 1u);  // one serial worker
  EXPECT_EQ(blocking_threads.count(loop_thread), 0u);
}

TEST(Dispatcher, ABodyThatThrowsStillGetsOneReply) {
  Fixture f;
  f.table.add("boom", CommandKind::kSync, {}, []() -> int { throw std::runtime_error("x"); });
  Dispatcher d(f.table, f.tasks, f.blocking);
  int replies = 0;
  std::string error;
  EXPECT_TRUE(d.invoke("boom", Json::object(), [&](Reply r) {
    ++replies;
    error = r.ok() ? "" : r.error();
  }));
  EXPECT_EQ(replies, 1);
  EXPECT_EQ(error, "Something went wrong. Please try again.");
}

}  // namespace
}  // namespace twk::core::commands
