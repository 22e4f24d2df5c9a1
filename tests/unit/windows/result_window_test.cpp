#include "windows/result_window.h"

#include "unit/windows/popup_fixture.h"

namespace twk::windows {
namespace {

using namespace std::chrono_literals;
using testing::kLeft;
using testing::kPrimary;
using testing::kRight150;

class ResultWindow : public testing::PopupFixture {};

TEST(ResultWindowPosition, CentredWithTheTopEdgeKeptBelowTheMonitorsTop) {
  struct Row {
    LogicalRect monitor;
    host::LogicalPosition at;
  } rows[] = {
      {{0, 0, 1920, 1080}, {550, 210}},
      {{0, 0, 1366, 600}, {273, 20}},          // centred y would be -30
      {{-1920, 0, 1920, 1080}, {-1370, 210}},  // negative origin
      {{0, -700, 1366, 690}, {273, -680}},     // low monitor above the primary
  };
  for (const Row& r : rows) {
    const host::LogicalPosition p = result_window_position(r.monitor);
    EXPECT_DOUBLE_EQ(p.x, r.at.x);
    EXPECT_DOUBLE_EQ(p.y, r.at.y);
  }
}

TEST_F(ResultWindow, BuiltOnTheCursorsMonitorShownWithoutFocusAfterItsDelay) {
  sim_.desk.set_monitors({kPrimary, kRight150, kLeft});
  sim_.desk.set_cursor({-1000, 500});
  ASSERT_TRUE(show_ai_result_window(env_, {"teh cat", "the cat", "fix"}));
  EXPECT_TRUE(log_has("[window] ai-result created"));
  host::WindowState s = state_of("ai-result");
  EXPECT_EQ(s.title, "AI Result");
  EXPECT_TRUE(s.always_on_top);
  EXPECT_FALSE(s.skip_taskbar);
  EXPECT_TRUE(s.resizable);
  EXPECT_EQ(s.min_inner_size, std::optional(kResultWindowMinSize));
  EXPECT_EQ(s.window_background, kResultPlainBackground);
  EXPECT_FALSE(s.visible);
  const host::LogicalPosition p = logical_position("ai-result");
  EXPECT_NEAR(p.x, -1920 + 550, 1);
  EXPECT_NEAR(p.y, 210, 1);
  sim_.clock.advance(60ms);
  s = state_of("ai-result");
  EXPECT_TRUE(s.visible);
  EXPECT_FALSE(s.focused);
}

TEST_F(ResultWindow, ASecondResultFocusesTheOpenWindowAndPushesTheRecordToEveryPage) {
  ASSERT_TRUE(show_ai_result_window(env_, {"p1", "r1", "fix"}));
  sim_.clock.advance(100ms);
  // An insertion in progress has hidden it.
  ASSERT_TRUE(model_.hide("ai-result"));
  ASSERT_TRUE(show_ai_result_window(env_, {"p2", "r2", "ask"}));
  EXPECT_EQ(builds("ai-result"), 1);
  const auto data = events_.named("ai-result-data");
  ASSERT_EQ(data.size(), 1u);
  EXPECT_FALSE(data[0].label.has_value()) << "to every window";
  EXPECT_EQ(dump_compact(data[0].payload), R"({"mode":"ask","prompt":"p2","result":"r2"})");
  EXPECT_FALSE(state_of("ai-result").visible) << "stays hidden until the insertion shows it";
  const auto stored = state_.with([](core::AppState& s) { return std::pair(s.pending_ai_result, s.ai_result_insert); });
  ASSERT_TRUE(stored.first && stored.second);
  EXPECT_EQ(stored.first->result, "r2");
  EXPECT_EQ(*stored.second, (std::pair<std::string, std::string>{"p2", "ask"}));
}

TEST_F(ResultWindow, AFailedBuildKeepsTheResultAndIsLogged) {
  model_.inject_fault("build", {"out of handles", 1, std::string("ai-result")});
  auto shown = show_ai_result_window(env_, {"prompt", "answer", "fix"});
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), "Failed to create AI result window: out of handles");
  EXPECT_TRUE(log_has("[window] ai-result FAILED to create: out of handles"));
  const auto stored = state_.with([](core::AppState& s) { return std::pair(s.pending_ai_result, s.ai_result_insert); });
  ASSERT_TRUE(stored.first.has_value());
  EXPECT_EQ(stored.first->result, "answer");
  EXPECT_EQ(*stored.second, (std::pair<std::string, std::string>{"prompt", "fix"}));
  store_ai_result(env_, "other", "translate");
  EXPECT_EQ(state_.with([](core::AppState& s) { return s.ai_result_insert; })->second, "translate");
}

TEST_F(ResultWindow, ConcurrentCallsNeverLeaveTheRecordOfOneBesideThePairOfAnother) {
  // Two writers race; a reader checks every snapshot: the pending record's
  // prompt and mode always match the insert pair.
  std::atomic<bool> stop{false};
  std::atomic<int> mismatches{0};
  std::thread reader([&] {
    while (!stop) {
      state_.with([&](core::AppState& s) {
        if (s.pending_ai_result && s.ai_result_insert &&
            (s.pending_ai_result->prompt != s.ai_result_insert->first ||
             s.pending_ai_result->mode != s.ai_result_insert->second)) {
          ++mismatches;
        }
      });
    }
  });
  model_.inject_fault("build", {"no", -1, std::string("ai-result")});  // the record path alone
  std::thread a([&] {
    for (int i = 0; i < 300; ++i) (void)show_ai_result_window(env_, {"a", "ra", "fix"});
  });
  for (int i = 0; i < 300; ++i) (void)show_ai_result_window(env_, {"b", "rb", "ask"});
  a.join();
  stop = true;
  reader.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace twk::windows
