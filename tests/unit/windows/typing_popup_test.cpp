#include "windows/typing_popup.h"

#include <atomic>
#include <thread>

#include "actions/report.h"
#include "core/commands/command_table.h"
#include "unit/windows/popup_fixture.h"

namespace twk::windows {
namespace {

using namespace std::chrono_literals;
using platform::Rect;
using platform::ex_style::kNoActivate;
using testing::kLeft;
using testing::kPrimary;

// The action layer's report over these windows, as the program wires it:
// the time-out closes a stale pop-up and reports a network failure.
class TypingActionUi final : public actions::ActionUi {
 public:
  explicit TypingActionUi(WindowEnv& env) : env_(env) {}
  void clear_typing_outcome() override { core::process_flags().typing_outcome.store(0); }
  bool typing_popup_exists() override { return WindowRef::find(env_, "typing").has_value(); }
  void close_typing_popup() override {
    if (auto w = WindowRef::find(env_, "typing")) (void)w->close();
  }
  void show_error_notification(std::string, std::string) override {}

 private:
  WindowEnv& env_;
};

class TypingPopup : public testing::PopupFixture {
 protected:
  TypingPopup() {
    env_.arm_typing_timeout = [this](bool hint) { actions::arm_typing_popup_watchdog(app_, hint); };
  }
  std::size_t action_errors() { return events_.named("action-error").size(); }

  TypingActionUi ui_{env_};
  actions::ActionContext app_{state_, events_, ui_, sim_.threads};
};

TEST_F(TypingPopup, PlacedCentredNearTheBottomOfTheForegroundMonitor) {
  const platform::MonitorInfo right125{Rect::from_size(1920, 0, 2560, 1440), Rect::from_size(1920, 0, 2560, 1400), 1.25,
                                       false};
  struct Case {
    const char* what;
    std::vector<platform::MonitorInfo> monitors;
    Rect foreground;
    host::LogicalPosition at;
  } cases[] = {
      {"1920 x 1080", {kPrimary}, Rect::from_size(100, 100, 800, 600), {775, 916}},
      {"2560 x 1440 at 125 % on the right", {kPrimary, right125}, Rect::from_size(2400, 200, 800, 600), {2375, 988}},
      {"left of the primary", {kPrimary, kLeft}, Rect::from_size(-1800, 100, 800, 600), {-1920 + 775, 916}},
      {"no monitor", {}, Rect::from_size(100, 100, 800, 600), {775, 916}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(typing_popup_position(LogicalRect{0, 0, 1920, 1080}).x, 775);
    sim_.desk.set_monitors(c.monitors);
    foreign_window(c.foreground);
    ASSERT_TRUE(show_typing_popup_with_label(env_, "Processing (Fix)..."));
    const host::LogicalPosition p = logical_position("typing");
    EXPECT_NEAR(p.x, c.at.x, 1);
    EXPECT_NEAR(p.y, c.at.y, 1);
    EXPECT_NEAR(logical_size("typing").width, 370, 1);
    EXPECT_NEAR(logical_size("typing").height, 64, 1);
    close_typing_popup(env_);
  }
}

TEST_F(TypingPopup, ASecondShowMovesAndRefreshesTheOpenWindowWithoutRebuildingOrFocusing) {
  sim_.desk.set_monitors({kPrimary, kLeft});
  const platform::WindowHandle app = foreign_window(Rect::from_size(100, 100, 800, 600));
  ASSERT_TRUE(show_typing_window(env_, "Processing (Fix)...", false));
  host::WindowState s = state_of("typing");
  EXPECT_TRUE(s.visible);
  EXPECT_FALSE(s.focused);
  EXPECT_TRUE(s.always_on_top);
  EXPECT_TRUE(s.skip_taskbar);
  EXPECT_NE(ex_style(s.handle) & kNoActivate, 0u);
  EXPECT_EQ(env_.system.foreground_window(), app);

  // The page loads: the three flag lines; 200 ms after the show: the label.
  core::process_flags().typing_outcome.store(2);
  driver_.finish_page_load("typing");
  sim_.clock.advance(200ms);
  ASSERT_FALSE(events_.named("typing-outcome").empty());
  EXPECT_EQ(events_.named("typing-outcome").back().payload, OrderedJson("Replaces your selection"));
  ASSERT_EQ(events_.named("typing-label").size(), 1u);
  EXPECT_EQ(events_.named("typing-label")[0].payload, OrderedJson("Processing (Fix)..."));

  // One second later, with another application in front on the left monitor.
  sim_.clock.advance(800ms);
  foreign_window(Rect::from_size(-1800, 100, 800, 600));
  events_.clear();
  core::process_flags().typing_outcome.store(7);  // unknown codes read as none
  core::process_flags().typing_persona_active.store(true);
  ASSERT_TRUE(show_typing_window(env_, "Polishing text...", false));
  EXPECT_EQ(builds("typing"), 1);
  EXPECT_EQ(event_names(),
            (std::vector<std::string>{"typing-label", "typing-outcome", "typing-persona", "typing-hint"}));
  const auto emitted = events_.emitted();
  EXPECT_EQ(emitted[0].payload, OrderedJson("Polishing text..."));
  EXPECT_EQ(emitted[1].payload, OrderedJson(nullptr));
  EXPECT_EQ(emitted[2].payload, OrderedJson("Custom prompt on"));
  EXPECT_EQ(emitted[3].payload, OrderedJson(false));
  EXPECT_NEAR(logical_position("typing").x, -1920 + 775, 1);
  EXPECT_FALSE(state_of("typing").focused);
}

TEST_F(TypingPopup, OnlyTheLatestShowsTimeOutClosesTheWindowAndReportsIt) {
  ASSERT_TRUE(show_typing_window(env_, "first", false));
  sim_.clock.advance(1s);
  ASSERT_TRUE(show_typing_window(env_, "second", false));
  sim_.clock.advance(89500ms);  // 90.5 s: the first show's time-out has passed
  EXPECT_TRUE(model_.exists("typing"));
  EXPECT_EQ(action_errors(), 0u);
  sim_.clock.advance(500ms);  // 91 s: 90 s after the second show
  EXPECT_FALSE(model_.exists("typing"));
  ASSERT_EQ(action_errors(), 1u);
}

TEST_F(TypingPopup, HintModeWaitsTwiceAsLong) {
  ASSERT_TRUE(show_typing_window(env_, "Type ;;fix to run", true));
  EXPECT_TRUE(core::process_flags().typing_hint_active.load());
  sim_.clock.advance(100s);
  EXPECT_TRUE(model_.exists("typing")) << "a working show would be gone by now";
  sim_.clock.advance(80s);
  EXPECT_FALSE(model_.exists("typing"));
  EXPECT_EQ(action_errors(), 1u);

  // A working show after the hint clears hint mode.
  ASSERT_TRUE(show_typing_window(env_, "Processing your request\u2026", false));
  EXPECT_FALSE(core::process_flags().typing_hint_active.load());
  dismiss_typing_hint(env_);
  EXPECT_FALSE(model_.exists("typing"));
  sim_.clock.advance(100s);
  EXPECT_EQ(action_errors(), 1u) << "a closed pop-up is not reported";
}

TEST_F(TypingPopup, ClosingPathsAndTheCommands) {
  core::commands::CommandTable table;
  register_typing_commands(table, env_);
  // close_typing_popup with no window: the outcome is cleared, null.
  core::process_flags().typing_outcome.store(3);
  auto reply = table.find("close_typing_popup")->invoke(core::commands::Payload(Json::object()));
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, OrderedJson(nullptr));
  EXPECT_EQ(core::process_flags().typing_outcome.load(), 0);

  reply = table.find("show_typing_popup")->invoke(core::commands::Payload(Json{{"label", "Working"}}));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE(model_.exists("typing"));
  state_.with([](core::AppState& s) { s.action_running = true; });
  ASSERT_TRUE(table.find("close_typing_popup")->invoke(core::commands::Payload(Json::object())));
  EXPECT_FALSE(model_.exists("typing"));
  EXPECT_TRUE(state_.with([](core::AppState& s) { return s.action_running; })) << "the command leaves it";

  show_processing_popup_task(env_, "Fix");
  sim_.clock.advance(300ms);
  EXPECT_EQ(events_.named("typing-label").back().payload, OrderedJson("Processing (Fix)..."));
  finish_typing_run(env_);
  EXPECT_FALSE(model_.exists("typing"));
  EXPECT_FALSE(state_.with([](core::AppState& s) { return s.action_running; }));

  // A failed build answers the error; its time-out later finds no window.
  model_.inject_fault("build", {"denied", 1, std::string("typing")});
  reply = table.find("show_typing_popup")->invoke(core::commands::Payload(Json{{"label", "x"}}));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Failed to create typing popup: denied");
  sim_.clock.advance(100s);
  EXPECT_EQ(action_errors(), 0u);
}

TEST_F(TypingPopup, TwoShowsRacingForANewWindowBothSucceedWithOneWindow) {
  env_.arm_typing_timeout = nullptr;
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> failures{0};
    std::thread other([&] {
      if (!show_typing_window(env_, "from a task", false)) ++failures;
    });
    if (!show_typing_window(env_, "from the page", false)) ++failures;
    other.join();
    EXPECT_EQ(failures.load(), 0) << "round " << round;
    EXPECT_TRUE(model_.exists("typing"));
    close_typing_popup(env_);
  }
}

}  // namespace
}  // namespace twk::windows
