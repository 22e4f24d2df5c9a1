#include "windows/notification_popup.h"

#include <atomic>
#include <thread>
#include <vector>

#include "core/commands/command_table.h"
#include "unit/windows/popup_fixture.h"
#include "windows/system_look.h"

namespace twk::windows {
namespace {

using namespace std::chrono_literals;
using platform::Rect;
using platform::ex_style::kNoActivate;
using platform::ex_style::kToolWindow;
using testing::kLeft;
using testing::kPrimary;
using testing::kRight150;

class NotificationPopup : public testing::PopupFixture {
 protected:
  NotificationRequest request(std::string title, std::string message = "", std::string kind = "success",
                              bool undo = false) {
    return {std::move(title), std::move(message), std::move(kind), undo, true};
  }
  std::string feed_call(const OrderedJson& args) {
    return std::string(kUpdateNotificationCall) + " " + dump_compact(args);
  }
};

TEST(NotificationLayout, SizeAndDisplayTimeFollowMessageLengthKindAndUndo) {
  const std::string e_acute = "\xC3\xA9";
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Row {
    const char* what;
    NotificationRequest request;
    double width, height;
    std::int64_t display_ms;
  } rows[] = {
      {"60 characters", {"t", std::string(60, 'a'), "success"}, 300, 70, 3500},
      {"61 characters", {"t", std::string(61, 'a'), "success"}, 300, 88, 3500},
      {"61 two-byte letters", {"t", repeat(e_acute, 61), "success"}, 300, 88, 3500},
      {"30 two-byte letters (60 bytes)", {"t", repeat(e_acute, 30), "success"}, 300, 70, 3500},
      {"error", {"t", "", "error"}, 300, 70, 5000},
      {"Error in another case", {"t", "", "Error"}, 300, 70, 3500},
      {"undo", {"t", "", "success", true}, 330, 70, 6000},
      {"undo beats error", {"t", "", "error", true}, 330, 70, 6000},
  };
  for (const Row& r : rows) {
    const NotificationLayout l = notification_layout(r.request);
    EXPECT_EQ(l.width, r.width) << r.what;
    EXPECT_EQ(l.height, r.height) << r.what;
    EXPECT_EQ(l.display.count(), r.display_ms) << r.what;
  }
}

TEST_F(NotificationPopup, PlacedNearTheBottomOfTheForegroundMonitorWithoutTakingTheFocus) {
  struct Case {
    const char* what;
    std::vector<platform::MonitorInfo> monitors;
    Rect foreground;
    host::LogicalPosition at;  // 300 x 70
  } cases[] = {
      {"one monitor", {kPrimary}, Rect::from_size(100, 100, 800, 600), {810, 910}},
      {"second monitor at 150 %",
       {kPrimary, kRight150},
       Rect::from_size(2200, 300, 900, 700),
       {1280 + (1920 - 300) / 2.0, 1080 - 70 - 100}},
      {"negative origin", {kPrimary, kLeft}, Rect::from_size(-1500, 200, 800, 600), {-1920 + 810, 910}},
      {"no monitor: the fallback rectangle", {}, Rect::from_size(100, 100, 800, 600), {810, 910}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim_.desk.set_monitors(c.monitors);
    const platform::WindowHandle app = foreign_window(c.foreground);
    ASSERT_TRUE(show_notification_window(env_, request("Done!")));
    const host::WindowState s = state_of("notification");
    const host::LogicalPosition p = logical_position("notification");
    EXPECT_NEAR(p.x, c.at.x, 1);
    EXPECT_NEAR(p.y, c.at.y, 1);
    EXPECT_NEAR(logical_size("notification").width, 300, 1);
    EXPECT_TRUE(s.visible);
    EXPECT_FALSE(s.focused);
    EXPECT_FALSE(s.focus_on_show);
    EXPECT_TRUE(s.always_on_top);
    EXPECT_TRUE(s.skip_taskbar);
    EXPECT_FALSE(s.resizable || s.minimizable || s.maximizable || s.closable);
    EXPECT_EQ(ex_style(s.handle) & (kNoActivate | kToolWindow), kNoActivate | kToolWindow);
    EXPECT_EQ(env_.system.foreground_window(), app) << "the user keeps typing where they were";
    sim_.clock.advance(10s);
    EXPECT_FALSE(model_.exists("notification")) << "closed after its display time";
  }
}

TEST_F(NotificationPopup, LookFollowsTheBuildNumber) {
  for (const auto& [build, background] :
       {std::pair{u"19045", kDialogBackground}, std::pair{u"22631", kTranslucentBackground}}) {
    set_build(build);
    ASSERT_TRUE(show_notification_window(env_, request("t")));
    const host::WindowState s = state_of("notification");
    EXPECT_EQ(s.window_background, background);
    EXPECT_EQ(s.page_background, background);
    EXPECT_EQ(s.transparent, background == kTranslucentBackground);
  }
}

// The display time counts from the feed, as the page's own bar does: a page
// that connects late (a busy machine) still shows its text for all of it.
TEST_F(NotificationPopup, ThePageIsFedThenFadedThenClosedOnTheClock) {
  for (const auto late : {0ms, 8000ms}) {
    SCOPED_TRACE(late.count());
    ASSERT_TRUE(show_notification_window(env_, request("Saved", "All good", "success")));
    if (late > 0ms) pages_.revoke("notification");
    EXPECT_TRUE(page_calls_to("notification").empty());
    sim_.clock.advance(50ms + late);
    if (late > 0ms) {
      EXPECT_TRUE(page_calls_to("notification").empty());
      (void)pages_.issue_secret("notification");  // its page connects at last
      sim_.clock.advance(50ms);                   // the next try
    }
    EXPECT_EQ(page_calls_to("notification"),
              std::vector<std::string>{feed_call(OrderedJson::array({"Saved", "All good", "success", false, 3500}))});
    sim_.clock.advance(3279ms);
    EXPECT_EQ(page_calls_to("notification").size(), 1u);
    sim_.clock.advance(1ms);  // 3280 ms after the feed: the fade-out
    EXPECT_EQ(page_calls_to("notification").back(), std::string(kAddClassCall) + " [\"notif\",\"hiding\"]");
    EXPECT_TRUE(model_.exists("notification"));
    sim_.clock.advance(219ms);
    EXPECT_TRUE(model_.exists("notification"));
    sim_.clock.advance(1ms);  // 3500 ms after the feed
    EXPECT_FALSE(model_.exists("notification"));
    mark_page_calls();
  }
}

TEST_F(NotificationPopup, ANewerNotificationReplacesTheOlderAndItsStaleTimersReachNothing) {
  ASSERT_TRUE(show_notification_window(env_, request("first")));
  const platform::WindowHandle first = state_of("notification").handle;
  sim_.clock.advance(1000ms);
  ASSERT_TRUE(show_notification_window(env_, request("second")));
  const platform::WindowHandle second = state_of("notification").handle;
  EXPECT_NE(first, second) << "built anew, never reused";
  EXPECT_EQ(builds("notification"), 2);
  sim_.clock.advance(100ms);  // the newer one's page is fed
  mark_page_calls();
  // The first one's fade-out (3330 ms) and close (3550 ms) come and go.
  sim_.clock.advance(2500ms);  // 3600 ms
  EXPECT_TRUE(model_.exists("notification"));
  EXPECT_EQ(state_of("notification").handle, second);
  EXPECT_EQ(page_calls_to("notification").size(), 0u) << "no fade-out sent to the newer window";
  sim_.clock.advance(1000ms);  // 4600 ms: the second's full 3.5 s have passed since its feed
  EXPECT_FALSE(model_.exists("notification"));
}

TEST_F(NotificationPopup, ABurstFromManyThreadsFailsNoneAndLeavesTheNewestOnScreen) {
  constexpr int kThreads = 8;
  constexpr int kEach = 12;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        if (!show_notification_window(env_, request("n" + std::to_string(t) + "-" + std::to_string(i)))) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0) << "no build meets the window of another";
  EXPECT_TRUE(model_.exists("notification"));
  EXPECT_LE(builds("notification"), kThreads * kEach);
  ASSERT_TRUE(show_notification_window(env_, request("last")));
  sim_.clock.advance(100ms);
  const auto calls = page_calls_to("notification");
  ASSERT_FALSE(calls.empty());
  EXPECT_NE(calls.back().find("\"last\""), std::string::npos) << calls.back();
}

TEST_F(NotificationPopup, OutsideTextReachesThePageAsDataWhateverItHolds) {
  const std::string quotes = "He said \"hi\" \\ then </script><img src=x onerror=window.__x=1>";
  const std::string long_text(10000, 'w');
  const std::string ill_formed = std::string("bad \xFF\xFE bytes \xC3");
  struct Row {
    const char* what;
    std::string title, message;
    std::string title_out, message_out;
  } rows[] = {
      {"quotes, backslash and markup", quotes, "a'b\"c\nd", quotes, "a'b\"c\nd"},
      {"10,000 characters", long_text, long_text, long_text, long_text},
      {"ill-formed UTF-8", ill_formed, ill_formed, "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes \xEF\xBF\xBD",
       "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes \xEF\xBF\xBD"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    mark_page_calls();
    ASSERT_TRUE(show_notification_window(env_, request(r.title, r.message)));
    sim_.clock.advance(60ms);
    const auto calls = page_calls_to("notification");
    ASSERT_EQ(calls.size(), 1u);
    const std::string prefix = std::string(kUpdateNotificationCall) + " ";
    ASSERT_EQ(calls[0].rfind(prefix, 0), 0u);
    const Json args = Json::parse(calls[0].substr(prefix.size()));
    EXPECT_EQ(args[0].get<std::string>(), r.title_out);
    EXPECT_EQ(args[1].get<std::string>(), r.message_out);
    EXPECT_EQ(args[3], false);
  }
}

TEST_F(NotificationPopup, APageThatNeverConnectsIsGivenUpAndTheWindowStillCloses) {
  ASSERT_TRUE(show_notification_window(env_, request("t", "", "error")));
  pages_.revoke("notification");
  sim_.clock.advance(20000ms);
  EXPECT_TRUE(page_calls_to("notification").empty());
  EXPECT_TRUE(model_.exists("notification"));
  sim_.clock.advance(50ms);  // 20.05 s: the last try, then the close
  EXPECT_FALSE(model_.exists("notification"));
  sim_.clock.advance(2000ms);
  EXPECT_TRUE(page_calls_to("notification").empty());
}

TEST_F(NotificationPopup, TheCommandAndTheTasksObeyTheSwitchAndReportBuildFailures) {
  core::commands::CommandTable table;
  register_notification_commands(table, env_);
  const auto* command = table.find("show_notification_popup");
  ASSERT_NE(command, nullptr);

  // Defaults: "Done!", empty message, "success".
  auto reply = command->invoke(core::commands::Payload(Json::object()));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, OrderedJson(nullptr));
  sim_.clock.advance(60ms);
  EXPECT_EQ(page_calls_to("notification"),
            std::vector<std::string>{feed_call(OrderedJson::array({"Done!", "", "success", false, 3500}))});
  EXPECT_TRUE(log_has("[notify] title=Done! type=success respect=true"));
  sim_.clock.advance(5s);

  // Switched off: null and nothing shown; the line is still written.
  state_.with([](core::AppState& s) { s.notifications_enabled = false; });
  reply = command->invoke(core::commands::Payload(Json{{"title", "Quiet"}}));
  ASSERT_TRUE(reply);
  notify_text_replaced_task(env_, "Ctrl+Shift+Z");
  sim_.clock.advance(1s);
  EXPECT_FALSE(model_.exists("notification"));
  EXPECT_TRUE(log_has("[notify] title=Quiet type=success respect=true"));
  EXPECT_TRUE(log_has("[notify] title=Text replaced type=success respect=true"));
  state_.with([](core::AppState& s) { s.notifications_enabled = true; });

  model_.inject_fault("build", {"No window for you", 1, std::string("notification")});
  reply = command->invoke(core::commands::Payload(Json::object()));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Failed to create notification: No window for you");
}

TEST_F(NotificationPopup, TextReplacedOffersUndoOnlyWithAnAccelerator) {
  notify_text_replaced_task(env_, "   ");
  sim_.clock.advance(1s);
  EXPECT_EQ(builds("notification"), 0);

  notify_text_replaced_task(env_, " Ctrl+Shift+Z ");
  sim_.clock.advance(100ms);
  EXPECT_NEAR(logical_size("notification").width, 330, 1);
  EXPECT_EQ(page_calls_to("notification"),
            std::vector<std::string>{feed_call(
                OrderedJson::array({"Text replaced", "Press Ctrl+Shift+Z to put it back.", "success", true, 6000}))});
  sim_.clock.advance(5800ms);
  EXPECT_TRUE(model_.exists("notification"));
  sim_.clock.advance(200ms);
  EXPECT_FALSE(model_.exists("notification"));

  show_error_notification_task(env_, "Network error", "Check your connection");
  sim_.clock.advance(100ms);
  EXPECT_EQ(page_calls_to("notification").back(),
            feed_call(OrderedJson::array({"Network error", "Check your connection", "error", false, 5000})));
}

}  // namespace
}  // namespace twk::windows
