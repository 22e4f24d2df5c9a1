#include "platform/guard.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/diag_capture.h"

namespace twk::platform {
namespace {

class Guard : public ::testing::Test {
 protected:
  std::vector<std::string> lines() const { return diag_.lines(); }

 private:
  testing::DiagCapture diag_;
};

struct NotAStdException {};

// What escapes, and the words it leaves in the result and the crash line.
struct Thrower {
  const char* label;
  std::function<void()> raise;
  std::string what;
};
const Thrower kThrowers[] = {
    {"runtime_error", [] { throw std::runtime_error("disk on fire"); }, "disk on fire"},
    {"logic_error", [] { throw std::logic_error("step added twice"); }, "step added twice"},
    {"bad_alloc", [] { throw std::bad_alloc(); }, std::bad_alloc().what()},
    {"int", [] { throw 42; }, "unknown exception"},
    {"struct", [] { throw NotAStdException{}; }, "unknown exception"},
    {"C string", [] { throw "text that is no exception"; }, "unknown exception"},
};

TEST_F(Guard, AnEscapedExceptionBecomesAFailureAndOneCrashLine) {
  for (const Thrower& t : kThrowers) {
    SCOPED_TRACE(t.label);
    const std::size_t before = lines().size();
    const Result<int> r = guarded("task-3", [&]() -> int {
      t.raise();
      return 1;
    });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), t.what);
    ASSERT_EQ(lines().size(), before + 1);
    EXPECT_EQ(lines().back(), "[crash] task-3 failed: " + t.what);
  }
}

TEST_F(Guard, AValueOrTheBodysOwnFailurePassesThroughUnloggedAndUnchanged) {
  EXPECT_EQ(*guarded("a", [] { return std::string("value"); }), "value");
  EXPECT_TRUE(guarded("b", [] {}).ok());
  // A body that answers a failure did not crash: the outer result is fine.
  const Result<Status> own = guarded("c", []() -> Status { return fail("no tray icon"); });
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(own->error(), "no tray icon");
  // Move-only values come through.
  const Result<std::unique_ptr<int>> moved = guarded("d", [] { return std::make_unique<int>(7); });
  EXPECT_EQ(**moved, 7);
  EXPECT_TRUE(lines().empty());
}

TEST_F(Guard, TheQuietFormFailsTheSameWithoutALine) {
  for (const Thrower& t : kThrowers) {
    SCOPED_TRACE(t.label);
    const Status st = guarded_quietly(t.raise);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), t.what);
  }
  EXPECT_TRUE(lines().empty());
}

TEST_F(Guard, FlattenMergesTheBodysFailureWithTheEscapedOne) {
  auto step = [](int mode) -> Status {
    if (mode == 1) return fail("returned");
    if (mode == 2) throw std::runtime_error("thrown");
    return {};
  };
  EXPECT_TRUE(flatten(guarded_quietly([&] { return step(0); })).ok());
  EXPECT_EQ(flatten(guarded_quietly([&] { return step(1); })).error(), "returned");
  EXPECT_EQ(flatten(guarded_quietly([&] { return step(2); })).error(), "thrown");
  const Result<int> value = flatten(guarded_quietly([]() -> Result<int> { return 5; }));
  EXPECT_EQ(*value, 5);
}

TEST_F(Guard, TheNoexceptFormReturnsTheFallbackAndLogs) {
  static_assert(noexcept(guarded_noexcept(
      "x", [] { return 1; }, 0)));
  static_assert(noexcept(guarded_noexcept("x", [] {})));
  for (const Thrower& t : kThrowers) {
    SCOPED_TRACE(t.label);
    const std::size_t before = lines().size();
    const int got = guarded_noexcept(
        "hook",
        [&]() -> int {
          t.raise();
          return 1;
        },
        -1);
    EXPECT_EQ(got, -1);
    guarded_noexcept("worker-1", t.raise);
    const std::vector<std::string> now = lines();
    ASSERT_EQ(now.size(), before + 2);
    EXPECT_EQ(now[before], "[crash] hook failed: " + t.what);
    EXPECT_EQ(now[before + 1], "[crash] worker-1 failed: " + t.what);
  }
  EXPECT_EQ(guarded_noexcept(
                "hook", [] { return 3; }, -1),
            3);
}

TEST_F(Guard, TheQuietNoexceptFormSwallowsEverythingWithoutALine) {
  static_assert(noexcept(guarded_noexcept_quietly([] {})));
  for (const Thrower& t : kThrowers) {
    SCOPED_TRACE(t.label);
    guarded_noexcept_quietly(t.raise);
    EXPECT_FALSE(guarded_noexcept_quietly(
        [&] {
          t.raise();
          return true;
        },
        false));
  }
  EXPECT_TRUE(guarded_noexcept_quietly([] { return true; }, false));
  EXPECT_TRUE(lines().empty());
}

// Simulated time ending is how a test stops its threads: the Result forms
// let it reach the thread's own guard, which ends the body without a line.
TEST_F(Guard, AClockShutdownIsNoCrash) {
  auto shut = [] { throw ClockShutdown(); };
  EXPECT_THROW((void)guarded("command x", shut), ClockShutdown);
  EXPECT_THROW((void)guarded_quietly(shut), ClockShutdown);
  guarded_noexcept("task-0", [&] { (void)guarded("command x", shut); });
  EXPECT_EQ(guarded_noexcept(
                "task-0", [&]() -> int { throw ClockShutdown(); }, 9),
            9);
  EXPECT_TRUE(lines().empty());
}

TEST_F(Guard, NestedGuardsLogOnlyWhereTheExceptionIsCaught) {
  const Status outer = guarded("outer", [] {
    const Status inner = guarded("inner", [] { throw std::runtime_error("x"); });
    EXPECT_FALSE(inner.ok());
  });
  EXPECT_TRUE(outer.ok());
  EXPECT_EQ(lines(), (std::vector<std::string>{"[crash] inner failed: x"}));
}

TEST(CrashLine, HasTheThreadFailureForm) {
  EXPECT_EQ(crash_failed_line("clipboard-monitor", "bad clipboard"), "[crash] clipboard-monitor failed: bad clipboard");
  EXPECT_EQ(crash_failed_line("", ""), "[crash]  failed: ");
}

}  // namespace
}  // namespace twk::platform
