#include "actions/report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/fake_clock.h"
#include "platform/threads.h"
#include "support/data_dir.h"
#include "unit/actions/recording_action_ui.h"

namespace twk::actions {
namespace {

using namespace std::chrono_literals;

// Reads the shared state from inside every emit: proves that no report emits
// while it holds the AppState lock (that would deadlock here) and records
// what the pages would see at that moment.
class StateProbingSink final : public core::EventSink {
 public:
  explicit StateProbingSink(core::SharedState& state) : state_(state) {}
  void emit(std::string_view event, const OrderedJson& payload) override {
    const bool running = state_.with([](core::AppState& s) { return s.action_running; });
    std::lock_guard g(m_);
    seen_.push_back({std::string(event), payload, running});
  }
  void emit_to(std::string_view, std::string_view, const OrderedJson&) override { ADD_FAILURE() << "emit_to"; }

  struct Seen {
    std::string event;
    OrderedJson payload;
    bool running_at_emit;
  };
  std::vector<Seen> seen() {
    std::lock_guard g(m_);
    return seen_;
  }

 private:
  core::SharedState& state_;
  std::mutex m_;
  std::vector<Seen> seen_;
};

class ReportTest : public ::testing::Test {
 protected:
  ReportTest() {
    state_.with([](core::AppState& s) {
      s.action_running = true;
      s.undo_stack.push_back({"before", "after"});
      s.actions_text = "captured";
    });
  }

  platform::FakeClock clock_;
  platform::ThreadSpawner threads_{clock_};
  testing::DataDirScope dir_{&clock_};
  core::SharedState state_;
  testing::RecordingActionUi ui_{true};
};

TEST_F(ReportTest, NonBusyErrorLogsClosesClearsEmitsAndNotifiesInOrder) {
  StateProbingSink events(state_);
  const ActionContext app{state_, events, ui_, threads_};
  report_action_error(app, ActionError::provider("Invalid OpenAI API key."));

  const std::string message = "Invalid OpenAI API key.: You can change the model or key in Settings, AI Provider.";
  EXPECT_NE(dir_.log().find("[action] provider failed: " + message + "\n"), std::string::npos);
  EXPECT_EQ(ui_.journal(),
            (std::vector<std::string>{"clear_typing_outcome", "close_typing_popup", "show_error_notification"}));
  EXPECT_FALSE(ui_.typing_open());
  EXPECT_EQ(ui_.notifications(),
            (std::vector<testing::RecordingActionUi::Notification>{{"Your AI provider declined", message}}));

  const auto seen = events.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].event, "action-error");
  EXPECT_EQ(seen[0].payload.dump(), OrderedJson({{"message", message}}).dump());  // the single key `message`
  EXPECT_FALSE(seen[0].running_at_emit);                                          // cleared before the pages hear of it

  state_.with([](core::AppState& s) {
    EXPECT_FALSE(s.action_running);
    EXPECT_EQ(s.undo_stack.size(), 1u);  // the action's other state is left alone
    EXPECT_EQ(s.actions_text, "captured");
  });
}

TEST_F(ReportTest, NoTypingWindowMeansNothingToClose) {
  core::RecordingEventSink events;
  ui_.set_typing_open(false);
  report_action_error({state_, events, ui_, threads_}, ActionError::no_text());
  EXPECT_EQ(ui_.journal(), (std::vector<std::string>{"clear_typing_outcome", "show_error_notification"}));
  EXPECT_EQ(events.named("action-error").size(), 1u);
  EXPECT_FALSE(state_.with([](core::AppState& s) { return s.action_running; }));
}

TEST_F(ReportTest, BusyTakesNoLockAndLeavesTheRunningActionAlone) {
  core::RecordingEventSink events;
  const ActionContext app{state_, events, ui_, threads_};
  {
    // The busy guard reports while it still holds the state lock.
    auto held = state_.lock();
    auto done = std::async(std::launch::async, [&] { report_action_error(app, ActionError::busy()); });
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << "the busy report waited for the state lock";
    EXPECT_TRUE(held->action_running);
  }
  const std::string message = "Tarnwick is still finishing the last action. Give it a moment, then try again.";
  EXPECT_NE(dir_.log().find("[action] busy failed: " + message + "\n"), std::string::npos);
  const auto emitted = events.named("action-error");
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_FALSE(emitted[0].label.has_value());  // to every window
  EXPECT_EQ(emitted[0].payload.dump(), OrderedJson({{"message", message}}).dump());
  EXPECT_TRUE(ui_.journal().empty());  // no pop-up closed, no outcome reset, no notification
  EXPECT_TRUE(ui_.typing_open());
  EXPECT_FALSE(ui_.typing_outcome_cleared());
  EXPECT_TRUE(state_.with([](core::AppState& s) { return s.action_running; }));
}

TEST_F(ReportTest, UserTextStaysOutOfTheLogButReachesTheUser) {
  core::RecordingEventSink events;
  const ActionContext app{state_, events, ui_, threads_};
  const std::string calc =
      "Tarnwick could not work out \"max(2,3)\" as a calculation, so your text is back as you typed it. Check the "
      "numbers and try again.";
  report_action_error(app, ActionError::usage(calc));
  // A captured text quoted in another kind, marked by its caller.
  const std::string quoted = "Could not paste «geheimer Entwurf» here";
  report_action_error(app, ActionError::delivery(quoted).with_user_text());

  const std::string log = dir_.log();
  EXPECT_EQ(log.find("max(2,3)"), std::string::npos);
  EXPECT_EQ(log.find("geheimer"), std::string::npos);
  EXPECT_NE(log.find("[action] usage failed: " + std::to_string(calc.size()) + " chars\n"), std::string::npos);
  // Counted in characters, not bytes: the guillemets are two bytes each.
  EXPECT_NE(log.find("[action] delivery failed: 39 chars\n"), std::string::npos);

  const auto emitted = events.named("action-error");
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0].payload["message"], calc);
  EXPECT_EQ(emitted[1].payload["message"], quoted);
  ASSERT_EQ(ui_.notifications().size(), 2u);
  EXPECT_EQ(ui_.notifications()[0].title, "Nothing to work on yet");
  EXPECT_EQ(ui_.notifications()[0].message, calc);
}

TEST_F(ReportTest, AFailingWindowLayerDoesNotStopTheReport) {
  core::RecordingEventSink events;
  ui_.set_throw(true);
  report_action_error({state_, events, ui_, threads_}, ActionError::internal("boom"));
  EXPECT_FALSE(state_.with([](core::AppState& s) { return s.action_running; }));
  EXPECT_EQ(events.named("action-error").size(), 1u);
  EXPECT_EQ(ui_.notifications().size(), 1u);
  EXPECT_NE(dir_.log().find("[action] internal failed: boom Please try again"), std::string::npos);
}

TEST_F(ReportTest, MessagesWithLineBreaksStayOneLogLine) {
  core::RecordingEventSink events;
  report_action_error({state_, events, ui_, threads_}, ActionError::internal("line one\nline two"));
  EXPECT_NE(dir_.log().find("[action] internal failed: line one\\nline two Please try again"), std::string::npos);
}

// --- typing pop-up watchdog ---

class WatchdogTest : public ReportTest {
 protected:
  ~WatchdogTest() override { EXPECT_TRUE(threads_.wait_all_ended()); }

  std::size_t error_count() const { return events_.named("action-error").size(); }

  core::RecordingEventSink events_;
  ActionContext app_{state_, events_, ui_, threads_};
};

TEST_F(WatchdogTest, OnlyTheLatestShowCanFire) {
  const std::uint64_t before = typing_watchdog_generation();
  arm_typing_popup_watchdog(app_, false);
  EXPECT_EQ(typing_watchdog_generation(), before + 1);
  clock_.advance(60s);
  arm_typing_popup_watchdog(app_, false);  // a second show 60 s later
  EXPECT_EQ(typing_watchdog_generation(), before + 2);

  clock_.advance(89s);  // 149 s: the first watchdog woke at 90 s and found a newer show
  EXPECT_EQ(error_count(), 0u);
  EXPECT_TRUE(ui_.typing_open());

  clock_.advance(1s);  // 150 s: 90 s after the second show
  EXPECT_FALSE(ui_.typing_open());
  const auto emitted = events_.named("action-error");
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].payload["message"], user_error_message(ActionError::network()));
  EXPECT_EQ(ui_.notifications().size(), 1u);
  EXPECT_EQ(ui_.notifications()[0].title, "Can't reach Tarnwick");
  EXPECT_FALSE(state_.with([](core::AppState& s) { return s.action_running; }));
  EXPECT_NE(dir_.log().find("[action] network failed: Tarnwick could not reach the server."), std::string::npos);
  EXPECT_EQ(threads_.started(), (std::vector<std::string>{"typing-popup-watchdog", "typing-popup-watchdog"}));
}

TEST_F(WatchdogTest, AClosedPopUpBringsNoLateReport) {
  arm_typing_popup_watchdog(app_, false);
  clock_.advance(30s);
  ui_.set_typing_open(false);  // the action ended and closed the pop-up
  clock_.advance(120s);
  EXPECT_EQ(error_count(), 0u);
  EXPECT_TRUE(ui_.journal().empty());
  EXPECT_TRUE(state_.with([](core::AppState& s) { return s.action_running; }));
}

TEST_F(WatchdogTest, TheTriggerHintWaitsThreeMinutes) {
  arm_typing_popup_watchdog(app_, true);
  clock_.advance(179s);
  EXPECT_EQ(error_count(), 0u);
  EXPECT_TRUE(ui_.typing_open());
  clock_.advance(1s);
  EXPECT_EQ(error_count(), 1u);
  EXPECT_FALSE(ui_.typing_open());
}

TEST_F(WatchdogTest, RacingShowsLeaveOnlyTheFinalGenerationArmed) {
  const std::uint64_t before = typing_watchdog_generation();
  std::vector<std::thread> shows;
  for (int i = 0; i < 4; ++i) shows.emplace_back([&] { arm_typing_popup_watchdog(app_, false); });
  for (auto& t : shows) t.join();
  EXPECT_EQ(typing_watchdog_generation(), before + 4);
  clock_.advance(90s);
  EXPECT_EQ(error_count(), 1u);  // four watchdogs, one report
}

}  // namespace
}  // namespace twk::actions
