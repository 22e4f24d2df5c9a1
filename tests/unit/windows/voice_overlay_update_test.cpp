// The voice pop-up, the screen-text overlay and the update window.
#include "core/commands/command_table.h"
#include "core/state/process_values.h"
#include "platform/sim/fixture_apps.h"
#include "unit/windows/popup_fixture.h"
#include "windows/screen_overlay.h"
#include "windows/update_window.h"
#include "windows/voice_popup.h"

namespace twk::windows {
namespace {

using namespace std::chrono_literals;
using platform::Rect;
using testing::kLeft;
using testing::kPrimary;
using testing::kRight150;

using VoiceOverlayUpdate = testing::PopupFixture;

TEST(VoicePopupPlacement, TextScaleTimesTheBaseCappedByTheMonitor) {
  struct Row {
    const char* what;
    double scale;
    LogicalRect monitor;
    host::LogicalSize size;
    host::LogicalPosition at;
  } rows[] = {
      {"1920 x 1080 at scale 1", 1.0, {0, 0, 1920, 1080}, {380, 112}, {770, 872}},
      {"scale 1.5", 1.5, {0, 0, 1920, 1080}, {570, 168}, {675, 816}},
      {"scale 1.5, 500 wide", 1.5, {0, 0, 500, 1080}, {460, 168}, {20, 816}},
      {"scale 2.25 on 1366 x 768", 2.25, {0, 0, 1366, 768}, {855, 252}, {255.5, 420}},
      {"200 high", 2.25, {0, 0, 1920, 200}, {855, 192}, {532.5, -88}},
      {"negative origin", 1.0, {-1920, 0, 1920, 1080}, {380, 112}, {-1150, 872}},
  };
  for (const Row& r : rows) {
    const VoicePopupPlacement p = voice_popup_placement(r.scale, r.monitor);
    EXPECT_NEAR(p.size.width, r.size.width, 1e-9) << r.what;
    EXPECT_NEAR(p.size.height, r.size.height, 1e-9) << r.what;
    EXPECT_NEAR(p.position.x, r.at.x, 1e-9) << r.what;
    EXPECT_NEAR(p.position.y, r.at.y, 1e-9) << r.what;
  }
}

TEST_F(VoiceOverlayUpdate, TheVoicePopUpTwiceOpensThenStopsAndKeepsTheFirstTarget) {
  sim_.desk.set_monitors({kPrimary, kRight150});
  sim_.desk.set_cursor({2500, 700});
  const platform::WindowHandle editor = foreign_window(Rect::from_size(100, 100, 800, 600));
  build(plain_recipe("clipboard"));
  ASSERT_TRUE(show_voice_window(env_));
  EXPECT_FALSE(model_.exists("clipboard")) << "the other quick pop-ups close";
  EXPECT_EQ(state_.with([](core::AppState& s) { return s.voice_target_window; }), editor);
  const host::LogicalPosition p = logical_position("voice");
  EXPECT_NEAR(p.x, 1280 + (1920 - 380) / 2.0, 1);
  EXPECT_NEAR(p.y, 1080 - 112 - 96, 1);
  EXPECT_FALSE(state_of("voice").visible);
  sim_.clock.advance(60ms);
  EXPECT_TRUE(state_of("voice").visible);
  EXPECT_TRUE(state_of("voice").focused);
  EXPECT_NE(env_.system.foreground_window(), editor) << "our pop-up took the foreground";

  // The second press: only "voice-stop"; the target is still the editor,
  // not our own pop-up that is in front now.
  core::commands::CommandTable table;
  register_voice_commands(table, env_);
  auto reply = table.find("show_voice_popup")->invoke(core::commands::Payload(Json::object()));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, OrderedJson(nullptr));
  EXPECT_EQ(events_.named("voice-stop").size(), 1u);
  EXPECT_EQ(builds("voice"), 1);
  EXPECT_EQ(state_.with([](core::AppState& s) { return s.voice_target_window; }), editor);
}

TEST_F(VoiceOverlayUpdate, AFailedVoiceBuildKeepsTheTarget) {
  const platform::WindowHandle editor = foreign_window(Rect::from_size(100, 100, 800, 600));
  model_.inject_fault("build", {"gone", 1, std::string("voice")});
  auto shown = show_voice_window(env_);
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), "Failed to create voice popup: gone");
  EXPECT_EQ(state_.with([](core::AppState& s) { return s.voice_target_window; }), editor);
  EXPECT_TRUE(events_.named("voice-stop").empty());
}

TEST_F(VoiceOverlayUpdate, TheOverlayCoversTheVirtualScreenInDevicePixels) {
  // The second monitor (150 %) left of the primary: origin negative.
  const platform::MonitorInfo left150{Rect::from_size(-2880, 0, 2880, 1620), Rect::from_size(-2880, 0, 2880, 1560), 1.5,
                                      false};
  struct Case {
    const char* what;
    std::vector<platform::MonitorInfo> monitors;
    host::PhysicalPosition at;
    host::PhysicalSize size;
  } cases[] = {
      {"two 1920 x 1080, second on the left", {kPrimary, kLeft}, {-1920, 0}, {3840, 1080}},
      {"150 % on the left", {kPrimary, left150}, {-2880, 0}, {4800, 1620}},
      {"150 % on the right", {kPrimary, kRight150}, {0, 0}, {4800, 1620}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim_.desk.set_monitors(c.monitors);
    // The region flow's screenshot covers the whole virtual screen.
    ASSERT_TRUE(open_ocr_overlay_window(env_, sim_.desk.screen().virtual_screen()));
    const host::WindowState s = state_of("ocr-overlay");
    EXPECT_EQ(s.outer_position, c.at);
    EXPECT_EQ(s.inner_size, c.size);
    EXPECT_TRUE(s.visible);
    EXPECT_TRUE(s.focused);
    EXPECT_TRUE(s.transparent);
    EXPECT_TRUE(s.always_on_top);
    EXPECT_TRUE(s.skip_taskbar);
    EXPECT_FALSE(s.shadow);
    EXPECT_EQ(s.title, "Select an area");
    ASSERT_TRUE(model_.close("ocr-overlay"));
  }
}

TEST_F(VoiceOverlayUpdate, AnOverlayThatCannotBeBuiltAnswersTheSelectorsTextOnce) {
  model_.inject_fault("build", {"busy", 1, std::string("ocr-overlay")});
  auto shown = open_ocr_overlay_window(env_, sim_.desk.screen().virtual_screen());
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), "Could not open the selector: busy");
  EXPECT_FALSE(model_.exists("ocr-overlay"));
}

TEST_F(VoiceOverlayUpdate, TheUpdateCardSitsInTheForegroundMonitorsCornerAndNeverTakesTheFocus) {
  struct Case {
    const char* what;
    std::vector<platform::MonitorInfo> monitors;
    Rect foreground;
    host::LogicalPosition at;
  } cases[] = {
      {"1920 x 1080", {kPrimary}, Rect::from_size(100, 100, 800, 600), {1516, 812}},
      {"150 % on the right", {kPrimary, kRight150}, Rect::from_size(2200, 100, 800, 600), {1280 + 1516, 812}},
      {"left of the primary", {kPrimary, kLeft}, Rect::from_size(-1800, 100, 800, 600), {-1920 + 1516, 812}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim_.desk.set_monitors(c.monitors);
    const platform::WindowHandle app = foreign_window(c.foreground);
    ASSERT_TRUE(show_update_window(env_, "2.0.0", "notes"));
    EXPECT_FALSE(state_of("update").visible) << "shown once its page has loaded";
    driver_.finish_page_load("update");
    sim_.clock.settle();
    const host::WindowState s = state_of("update");
    EXPECT_TRUE(s.visible);
    EXPECT_FALSE(s.focused);
    EXPECT_TRUE(s.always_on_top);
    EXPECT_EQ(env_.system.foreground_window(), app);
    const host::LogicalPosition p = logical_position("update");
    EXPECT_NEAR(p.x, c.at.x, 1);
    EXPECT_NEAR(p.y, c.at.y, 1);
    ASSERT_TRUE(model_.close("update"));
  }
  EXPECT_TRUE(log_has("[update] card for v2.0.0"));
}

TEST_F(VoiceOverlayUpdate, ASecondOfferReplacesThePendingUpdateAndShowsTheSameCard) {
  core::commands::CommandTable table;
  register_update_commands(table, env_);
  auto reply =
      table.find("show_update_window")->invoke(core::commands::Payload(Json{{"version", "2.0.0"}, {"notes", "first"}}));
  ASSERT_TRUE(reply) << reply.error();
  driver_.finish_page_load("update");
  sim_.clock.settle();
  ASSERT_TRUE(model_.hide("update"));
  reply = table.find("show_update_window")
              ->invoke(core::commands::Payload(Json{{"version", "2.1.0"}, {"notes", "second"}}));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(builds("update"), 1);
  EXPECT_TRUE(state_of("update").visible);
  EXPECT_FALSE(state_of("update").focused);
  auto offer = core::pending_update().get();
  ASSERT_TRUE(offer.has_value());
  EXPECT_EQ(offer->version, "2.1.0");
  EXPECT_EQ(offer->notes, "second");

  ASSERT_TRUE(model_.close("update"));
  model_.inject_fault("build", {"nope", 1, std::string("update")});
  reply =
      table.find("show_update_window")->invoke(core::commands::Payload(Json{{"version", "3.0.0"}, {"notes", "third"}}));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Failed to create update window: nope");
  EXPECT_EQ(core::pending_update().get()->version, "3.0.0") << "the offer is stored before the build";
}

}  // namespace
}  // namespace twk::windows
