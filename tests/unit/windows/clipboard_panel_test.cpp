#include "windows/clipboard_panel.h"

#include "core/commands/command_table.h"
#include "platform/composition.h"
#include "unit/windows/popup_fixture.h"
#include "windows/window_style.h"
#include "windows/window_table.h"

namespace twk::windows {
namespace {

using namespace std::chrono_literals;
using platform::Rect;
using platform::ex_style::kNoActivate;
using platform::ex_style::kToolWindow;
using testing::kPrimary;
using testing::kRight150;
namespace attr = platform::window_attribute;

class ClipboardPanelTest : public testing::PopupFixture {
 protected:
  std::optional<std::uint32_t> cloak() {
    return sim_.desk.window_attribute(state_of("clipboard").handle, attr::kCloak);
  }
  ClipboardPanel panel_{env_};
};

TEST(ClipboardPanelSize, TextScaleTimesTheBaseCappedAt96PercentOfTheMonitor) {
  struct Row {
    double scale;
    LogicalRect monitor;
    host::LogicalSize size;
  } rows[] = {
      {1.0, {0, 0, 1920, 1080}, {620, 720}},     {1.25, {0, 0, 1366, 768}, {775, 737.28}},
      {1.0, {1280, 0, 1280, 720}, {620, 691.2}}, {2.25, {0, 0, 1920, 1080}, {1395, 1036.8}},
      {1.0, {0, 0, 500, 400}, {480, 384}},
  };
  for (const Row& r : rows) {
    const host::LogicalSize s = clipboard_panel_size(r.scale, r.monitor);
    EXPECT_NEAR(s.width, r.size.width, 1e-9) << r.scale << " on " << r.monitor.width;
    EXPECT_NEAR(s.height, r.size.height, 1e-9) << r.scale << " on " << r.monitor.width;
  }
}

TEST_F(ClipboardPanelTest, PrewarmBuildsCloakedThenParksHiddenAndTheFirstOpeningOnlyShows) {
  sim_.desk.set_monitors({kPrimary, kRight150});
  sim_.desk.set_cursor({500, 500});
  panel_.start_prewarm();
  sim_.clock.advance(5999ms);
  EXPECT_FALSE(model_.exists("clipboard"));
  sim_.clock.advance(1ms);  // 6 s
  EXPECT_TRUE(log_has("[window] clipboard prewarm begins"));
  ASSERT_TRUE(model_.exists("clipboard"));
  const platform::WindowHandle h = state_of("clipboard").handle;
  EXPECT_FALSE(state_of("clipboard").visible);
  EXPECT_EQ(cloak(), std::optional<std::uint32_t>(1));
  EXPECT_EQ(ex_style(h) & (kNoActivate | kToolWindow), kNoActivate | kToolWindow);
  sim_.clock.advance(60ms);
  EXPECT_TRUE(state_of("clipboard").visible) << "shown but not drawn";
  EXPECT_FALSE(state_of("clipboard").focused);
  sim_.clock.advance(2540ms);  // 8.6 s: the finish
  EXPECT_FALSE(state_of("clipboard").visible);
  EXPECT_EQ(cloak(), std::optional<std::uint32_t>(0));
  EXPECT_EQ(ex_style(h) & (kNoActivate | kToolWindow), kToolWindow);
  EXPECT_TRUE(log_has("[window] clipboard prewarmed and parked"));

  // The first opening, on the 150 % monitor: the parked window, centred with
  // its own size, shown and focused.
  sim_.desk.set_cursor({2500, 700});
  ASSERT_TRUE(panel_.show(false));
  EXPECT_EQ(builds("clipboard"), 1);
  const host::WindowState s = state_of("clipboard");
  EXPECT_TRUE(s.visible);
  EXPECT_TRUE(s.focused);
  const double w = s.inner_size.width / s.scale_factor;
  const double hgt = s.inner_size.height / s.scale_factor;
  const host::LogicalPosition p = logical_position("clipboard");
  EXPECT_NEAR(p.x, 1280 + (1920 - w) / 2, 2);
  EXPECT_NEAR(p.y, (1080 - hgt) / 2, 2);
}

// A desktop that cannot cloak a window (X11 without a compositor) would
// show the panel built in advance for the whole prewarm: it stays hidden
// from its build to its first opening, built as a window a person opens
// later (the host gives it the window kept ready), and parks as usual.
TEST_F(ClipboardPanelTest, APanelBuiltInAdvanceNeverShowsWhereNothingCloaksIt) {
  sim_.desk.set_window_attributes_accepted(false);
  panel_.start_prewarm();
  sim_.clock.advance(6s);
  ASSERT_TRUE(model_.exists("clipboard"));
  EXPECT_TRUE(state_of("clipboard").focused_later);
  EXPECT_FALSE(state_of("clipboard").focus_on_show);
  for (int i = 0; i < 30; ++i) {
    sim_.clock.advance(100ms);
    ASSERT_FALSE(state_of("clipboard").visible) << "shown " << (i + 1) * 100 << " ms after its build";
  }
  EXPECT_TRUE(log_has("[window] clipboard prewarmed and parked"));
  EXPECT_EQ(ex_style(state_of("clipboard").handle) & kNoActivate, 0u);
  ASSERT_TRUE(panel_.show(false));
  EXPECT_EQ(builds("clipboard"), 1);
  EXPECT_TRUE(state_of("clipboard").visible);
  EXPECT_TRUE(state_of("clipboard").focused);
}

TEST_F(ClipboardPanelTest, AnOpeningDuringThePrewarmIsNotHiddenByItsFinish) {
  panel_.start_prewarm();
  sim_.clock.advance(7s);  // built at 6 s
  ASSERT_TRUE(panel_.show(false));
  sim_.clock.advance(2s);  // 9 s: the finish (8.6 s) has run
  EXPECT_TRUE(log_has("[window] clipboard prewarmed and parked"));
  const host::WindowState s = state_of("clipboard");
  EXPECT_TRUE(s.visible);
  EXPECT_TRUE(s.focused);
  EXPECT_EQ(cloak(), std::optional<std::uint32_t>(0));
  EXPECT_EQ(ex_style(s.handle) & kNoActivate, 0u);
}

TEST_F(ClipboardPanelTest, AnOpeningBeforeThePrewarmBuildsNormallyAndThePrewarmLeavesItAlone) {
  panel_.start_prewarm();
  sim_.clock.advance(2s);
  ASSERT_TRUE(panel_.show(false));
  const platform::WindowHandle h = state_of("clipboard").handle;
  EXPECT_EQ(ex_style(h) & kNoActivate, 0u);
  sim_.clock.advance(60ms);
  EXPECT_TRUE(state_of("clipboard").visible);
  EXPECT_TRUE(state_of("clipboard").focused);
  sim_.clock.advance(10s);
  EXPECT_EQ(builds("clipboard"), 1);
  EXPECT_TRUE(state_of("clipboard").visible);
  EXPECT_FALSE(log_has("[window] clipboard prewarmed and parked"));
  EXPECT_TRUE(log_has("[window] clipboard prewarm left the open panel alone"));
}

TEST_F(ClipboardPanelTest, AnOpeningClosesTheOtherQuickPopUps) {
  for (const char* label : {"voice", "actions", "palette"}) build(plain_recipe(label));
  ASSERT_TRUE(panel_.show(false));
  for (const char* label : {"voice", "actions", "palette"}) EXPECT_FALSE(model_.exists(label)) << label;
}

TEST_F(ClipboardPanelTest, MaterialAfterTheFirstPaintOnlyOnTheWindows11Look) {
  panel_.painted();
  EXPECT_TRUE(log_has("[window] clipboard painted - material upgrade scheduled"));

  set_build(u"22631");
  ASSERT_TRUE(panel_.show(false));
  EXPECT_TRUE(log_has("[window] clipboard opaque host set=true"));
  EXPECT_EQ(state_of("clipboard").window_background, kTranslucentOpaqueBackground);
  EXPECT_TRUE(state_of("clipboard").transparent);
  const platform::WindowHandle h = state_of("clipboard").handle;
  EXPECT_EQ(sim_.desk.window_attribute(h, platform::window_attribute::kCornerPreference),
            platform::window_attribute::kCornerRound);
  EXPECT_EQ(sim_.desk.accent_policy(h), std::nullopt) << "not at the build";
  panel_.painted();
  sim_.clock.advance(899ms);
  EXPECT_EQ(sim_.desk.accent_policy(h), std::nullopt);
  sim_.clock.advance(1ms);
  EXPECT_EQ(sim_.desk.accent_policy(h), std::optional(kAcrylicAccent));
  EXPECT_EQ(state_of("clipboard").window_background, (host::Rgba{0, 0, 0, 0}));
  EXPECT_TRUE(log_has("[window] clipboard acrylic in, accent=true"));

  ASSERT_TRUE(model_.close("clipboard"));
  set_build(u"19045");
  ASSERT_TRUE(panel_.show(false));
  const host::WindowState plain = state_of("clipboard");
  EXPECT_TRUE(plain.transparent) << "transparent on every build";
  EXPECT_EQ(plain.window_background, (host::Rgba{0, 0, 0, 0}));
  EXPECT_FALSE(plain.shadow);
  EXPECT_EQ(sim_.desk.window_attribute(plain.handle, platform::window_attribute::kCornerPreference), std::nullopt)
      << "no corner request below the Windows 11 look";
  panel_.painted();
  sim_.clock.advance(1s);
  EXPECT_EQ(sim_.desk.accent_policy(plain.handle), std::nullopt);
}

TEST_F(ClipboardPanelTest, AFailedBuildIsTheCommandsReplyAndAFailedPrewarmLeavesNoWindow) {
  core::commands::CommandTable table;
  register_clipboard_panel_commands(table, panel_);
  model_.inject_fault("build", {"no memory", 2, std::string("clipboard")});
  panel_.start_prewarm();
  sim_.clock.advance(7s);
  EXPECT_FALSE(model_.exists("clipboard"));
  auto reply = table.find("show_clipboard_panel")->invoke(core::commands::Payload(Json::object()));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Failed to create clipboard panel: no memory");
  reply = table.find("show_clipboard_panel")->invoke(core::commands::Payload(Json::object()));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE(model_.exists("clipboard"));
  reply = table.find("clipboard_painted")->invoke(core::commands::Payload(Json::object()));
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, OrderedJson(nullptr));
}

}  // namespace
}  // namespace twk::windows
