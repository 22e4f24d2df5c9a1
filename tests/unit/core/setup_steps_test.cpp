#include "core/setup_steps.h"

#include <gtest/gtest.h>

#include "log_lines.h"
#include "support/data_dir.h"
#include "support/fixed_process.h"

namespace twk::core {
namespace {

using testing::DataDirScope;
using testing::FixedProcess;

// The setup order, step by step, as the pages and workers rely on it.
TEST(SetupSteps, TheOrderIsFixed) {
  const std::vector<std::string_view> order(kSetupStepOrder.begin(), kSetupStepOrder.end());
  EXPECT_EQ(order, (std::vector<std::string_view>{
                       "banner", "crash_filter", "main_window", "clipboard_prewarm", "usage_scheduler",
                       "blank_window_watchdog", "links", "tray", "global_shortcuts", "clipboard_monitor",
                       "app_context_tracker", "trigger_engine", "taskbar_style", "foreground_tracker", "model_ready"}));
}

TEST(SetupSteps, StepsAddedInAnyOrderRunInTheFixedOrderAndTwiceOrUnknownAreWiringFaults) {
  DataDirScope scope;
  std::vector<std::string> ran;
  auto step = [&](std::string name) {
    return [&ran, name]() -> Status {
      ran.push_back(name);
      return {};
    };
  };
  SetupSteps steps;
  steps.add("tray", step("tray"));
  steps.add("model_ready", step("model_ready"));
  steps.add("banner", step("banner"));
  steps.add("links", step("links"));
  try {
    steps.add("tray", step("again"));
    FAIL() << "added twice";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "setup step tray added twice");
  }
  EXPECT_THROW(steps.add("banner", step("again")), std::logic_error);
  EXPECT_THROW(steps.add("Model_ready", step("x")), std::logic_error);
  EXPECT_THROW(steps.add("model-ready", step("x")), std::logic_error);
  EXPECT_THROW(steps.add("", step("x")), std::logic_error);
  const std::vector<std::string> order = {"banner", "links", "tray", "model_ready"};
  EXPECT_EQ(steps.names(), order);
  ASSERT_TRUE(steps.run());
  EXPECT_EQ(ran, order);
}

TEST(SetupSteps, EveryStepHasAnOwningSubsystem) {
  for (std::string_view name : kSetupStepOrder) {
    EXPECT_FALSE(setup_step_owner(name).empty()) << name;
  }
  EXPECT_EQ(setup_step_owner("usage_scheduler"), "ai");
  EXPECT_EQ(setup_step_owner("foreground_tracker"), "capture");
  EXPECT_EQ(setup_step_owner("no_such_step"), "");
}

TEST(SetupSteps, RunInOrderAndStopAtTheFirstError) {
  DataDirScope scope;
  std::vector<std::string> ran;
  SetupSteps steps;
  steps.add("banner", [&]() -> Status {
    ran.push_back("banner");
    return {};
  });
  steps.add("tray", [&]() -> Status {
    ran.push_back("tray");
    return fail("Failed to build the tray icon");
  });
  steps.add("model_ready", [&]() -> Status {
    ran.push_back("model_ready");
    return {};
  });
  const Status st = steps.run();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "setup step tray failed: Failed to build the tray icon");
  EXPECT_EQ(ran, (std::vector<std::string>{"banner", "tray"}));
  EXPECT_EQ(scope.log(), "");  // the summary is written only after a complete setup

  SetupSteps throwing;
  throwing.add("links", []() -> Status { throw std::runtime_error("no link service"); });
  EXPECT_EQ(throwing.run().error(), "setup step links failed: no link service");
}

TEST(SetupSteps, TheCoreStepsWriteTheBannerThenTheCrashLineAndTellThePagesLast) {
  DataDirScope scope;
  FixedProcess process;
  RecordingEventSink events;
  std::string version = "0.0.0";
  SetupSteps steps;
  add_banner_step(steps, version, process);
  add_crash_filter_step(steps);
  steps.add("main_window", [&]() -> Status {
    EXPECT_TRUE(events.emitted().empty());  // the pages hear nothing before the last step
    return {};
  });
  add_model_ready_step(steps, events);
  version = "1.7.6";  // read when the step runs
  ASSERT_TRUE(steps.run().ok());
  const auto lines = log_messages(scope.log());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("=== session start === app=1.7.6 os=linux", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(" pid=4242 exe=/opt/tarnwick/tarnwick"), std::string::npos);
  EXPECT_EQ(lines[1], "[crash] handler installed");
  EXPECT_EQ(lines[2], "[app] setup steps run in order: banner, crash_filter, main_window, model_ready");
  const auto emitted = events.emitted();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].event, "model-ready");
  EXPECT_FALSE(emitted[0].label.has_value());  // to every window
  EXPECT_TRUE(emitted[0].payload.is_null());
}

TEST(SetupSteps, AFailingModelReadyEmitIsIgnored) {
  struct FailingSink final : EventSink {
    void emit(std::string_view, const OrderedJson&) override { throw std::runtime_error("no pages"); }
    void emit_to(std::string_view, std::string_view, const OrderedJson&) override {}
  } sink;
  DataDirScope scope;
  SetupSteps steps;
  add_model_ready_step(steps, sink);
  EXPECT_TRUE(steps.run().ok());
}

}  // namespace
}  // namespace twk::core
