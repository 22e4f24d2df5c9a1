#include "core/commands/dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "platform/event_loop.h"
#include "platform/future.h"
#include "platform/sim/fake_clock.h"
#include "support/diag_capture.h"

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
      EXPECT_EQ(got[std::size_t{2} * i], i);
      EXPECT_EQ(got[2 * i + 1], i);
    }
  }
  EXPECT_EQ(sync_threads, std::set<std::thread::id>{loop_thread});
  EXPECT_EQ(async_threads.count(loop_thread), 0u);
  EXPECT_EQ(blocking_threads.size(), 1u);  // one serial worker
  EXPECT_EQ(blocking_threads.count(loop_thread), 0u);
}

// The page server calls the dispatcher from threads of its own: several
// callers at once, sync, async and blocking commands mixed with argument
// errors. Every call gets exactly one reply; sync bodies run on the loop
// thread, the others off it.
TEST(Dispatcher, CallsFromSeveralThreadsGetOneReplyEachWithSyncBodiesOnTheLoop) {
  Fixture f;
  platform::EventLoop loop(f.clock);
  std::mutex m;
  std::map<std::string, std::set<std::thread::id>> ran_on;
  auto note = [&](const char* name) {
    std::lock_guard g(m);
    ran_on[name].insert(std::this_thread::get_id());
  };
  f.table.add("sync_cmd", CommandKind::kSync, {"n"}, [&](int n) {
    note("sync_cmd");
    return n;
  });
  f.table.add("async_cmd", CommandKind::kAsync, {"n"}, [&](int n) {
    f.clock.sleep_for(std::chrono::milliseconds(50 - n % 50));
    note("async_cmd");
    return n;
  });
  f.table.add("blocking_cmd", CommandKind::kBlocking, {"n"}, [&](int n) {
    f.clock.sleep_for(1ms);
    note("blocking_cmd");
    return n;
  });
  Dispatcher d(f.table, f.tasks, f.blocking, loop);
  std::thread loop_thread([&] { loop.run(); });
  const auto loop_id = loop_thread.get_id();

  constexpr int kCallers = 4;
  constexpr int kCallsEach = 30;
  std::mutex rm;
  std::condition_variable all_in;
  std::map<std::string, int> replies;  // "name/n" -> replies seen
  int total = 0;
  auto caller = [&](int c) {
    for (int i = 0; i < kCallsEach; ++i) {
      const int n = c * kCallsEach + i;
      for (const char* name : {"sync_cmd", "async_cmd", "blocking_cmd"}) {
        // Every fifth call of each command has an argument of the wrong type.
        Json payload = i % 5 == 0 ? Json{{"n", "x"}} : Json{{"n", n}};
        const std::string id = std::string(name) + "/" + std::to_string(n);
        ASSERT_TRUE(d.invoke(name, payload, [&, id, bad = i % 5 == 0, n](Reply r) {
          if (bad) {
            EXPECT_FALSE(r.ok()) << id;
          } else {
            EXPECT_TRUE(r.ok() && r->get<int>() == n) << id;
          }
          std::lock_guard g(rm);
          ++replies[id];
          ++total;
          all_in.notify_all();
        }));
      }
    }
  };
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) callers.emplace_back(caller, c);
  for (auto& t : callers) t.join();
  {
    std::unique_lock g(rm);
    ASSERT_TRUE(all_in.wait_for(g, 20s, [&] { return total >= kCallers * kCallsEach * 3; }));
  }
  loop.quit(0);
  loop_thread.join();

  EXPECT_EQ(total, kCallers * kCallsEach * 3);
  EXPECT_EQ(replies.size(), static_cast<std::size_t>(kCallers * kCallsEach * 3));
  for (const auto& [id, count] : replies) EXPECT_EQ(count, 1) << id;
  EXPECT_EQ(ran_on["sync_cmd"], std::set<std::thread::id>{loop_id});
  EXPECT_EQ(ran_on["async_cmd"].count(loop_id), 0u);
  EXPECT_GT(ran_on["async_cmd"].size(), 1u);  // side by side on the task pool
  EXPECT_EQ(ran_on["blocking_cmd"].size(), 1u);
  EXPECT_EQ(ran_on["blocking_cmd"].count(loop_id), 0u);
}

// A blocking sync body that waits holds neither the loop nor other sync
// commands; blocking bodies run one at a time in arrival order.
TEST(Dispatcher, AWaitingBlockingBodyLeavesTheLoopFreeAndTheNextWaitsItsTurn) {
  Fixture f;
  platform::EventLoop loop(f.clock);
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::vector<std::string> order;
  f.table.add("test_byok_key", CommandKind::kBlocking, {"n"}, [&](int n) -> Result<std::string> {
    std::unique_lock g(m);
    order.push_back("start " + std::to_string(n));
    if (n == 1) cv.wait(g, [&] { return release; });  // a hung provider
    order.push_back("end " + std::to_string(n));
    return fail("key " + std::to_string(n) + " refused");
  });
  f.table.add("is_ready", CommandKind::kSync, {}, [] { return true; });
  Dispatcher d(f.table, f.tasks, f.blocking, loop);
  std::thread loop_thread([&] { loop.run(); });

  platform::Promise<std::string> first(f.clock), second(f.clock);
  auto first_reply = first.future(), second_reply = second.future();
  auto to_text = [](Reply r) { return r.ok() ? r->dump() : r.error(); };
  ASSERT_TRUE(d.invoke("test_byok_key", Json{{"n", 1}}, [&](Reply r) { first.set(to_text(r)); }));
  ASSERT_TRUE(d.invoke("test_byok_key", Json{{"n", 2}}, [&](Reply r) { second.set(to_text(r)); }));
  // The loop still answers sync commands while the key test hangs.
  auto ready = loop.call([&] {
    std::string got;
    EXPECT_TRUE(d.invoke("is_ready", Json::object(), [&](Reply r) { got = to_text(r); }));
    return got;
  });
  EXPECT_EQ(ready, "true");
  EXPECT_FALSE(first_reply.ready());
  EXPECT_FALSE(second_reply.ready());
  {
    std::lock_guard g(m);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(*first_reply.get(), "key 1 refused");
  EXPECT_EQ(*second_reply.get(), "key 2 refused");
  EXPECT_EQ(order, (std::vector<std::string>{"start 1", "end 1", "start 2", "end 2"}));
  loop.quit(0);
  loop_thread.join();
}

TEST(Dispatcher, ASyncCallAfterTheLoopEndedStillGetsItsOneReply) {
  Fixture f;
  platform::EventLoop loop(f.clock);
  f.table.add("is_ready", CommandKind::kSync, {}, [] { return true; });
  Dispatcher d(f.table, f.tasks, f.blocking, loop);
  loop.quit(0);
  EXPECT_EQ(loop.run(), 0);
  int replies = 0;
  std::string error;
  EXPECT_TRUE(d.invoke("is_ready", Json::object(), [&](Reply r) {
    ++replies;
    error = r.ok() ? "" : r.error();
  }));
  EXPECT_EQ(replies, 1);
  EXPECT_EQ(error, "The command could not run.");
}

TEST(Dispatcher, ABodyThatThrowsStillGetsOneReply) {
  twk::testing::DiagCapture diag;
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
  EXPECT_EQ(diag.lines(), std::vector<std::string>{"[crash] command boom failed: x"});
}

// A task body that throws anything leaves the process running and the next
// command answered.
TEST(Dispatcher, AThrowingTaskEndsOnlyItsOwnBody) {
  Fixture f;
  f.table.add("boom", CommandKind::kAsync, {}, []() -> int { throw 42; });
  f.table.add("fine", CommandKind::kAsync, {}, [] { return 7; });
  Dispatcher d(f.table, f.tasks, f.blocking);
  platform::Promise<std::string> boom(f.clock), fine(f.clock);
  auto boom_reply = boom.future(), fine_reply = fine.future();
  auto to_text = [](Reply r) { return r.ok() ? r->dump() : r.error(); };
  ASSERT_TRUE(d.invoke("boom", Json::object(), [&](Reply r) { boom.set(to_text(r)); }));
  ASSERT_TRUE(d.invoke("fine", Json::object(), [&](Reply r) { fine.set(to_text(r)); }));
  EXPECT_EQ(*boom_reply.get(), "Something went wrong. Please try again.");
  EXPECT_EQ(*fine_reply.get(), "7");
}

}  // namespace
}  // namespace twk::core::commands
