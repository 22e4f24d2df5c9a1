#include "windows/launcher_window.h"

#include <gtest/gtest.h>

#include "triggers/input_listener.h"
#include "unit/windows/windows_fixture.h"
#include "windows/main_window.h"
#include "windows/window_table.h"

namespace twk::windows {
namespace {

using platform::MonitorInfo;
using platform::Rect;
using namespace std::chrono_literals;

class Launcher : public testing::WindowsFixture {
 protected:
  Launcher() {
    install_window_event_hook(env_);
    state_.with([](core::AppState& s) { s.auth_token = "tok"; });
  }
  host::LogicalPosition logical_position() {
    auto s = model_.state("palette");
    EXPECT_TRUE(s.has_value());
    if (!s) return {};
    return {s->outer_position.x / s->scale_factor, s->outer_position.y / s->scale_factor};
  }
  bool exists(const std::string& label) { return model_.state(label).has_value(); }
};

TEST_F(Launcher, SignedOutEverySummonsOpensTheMainWindowInstead) {
  (void)build(plain_recipe("main"));
  state_.with([](core::AppState& s) { s.auth_token.clear(); });
  ASSERT_TRUE(show_palette_window(env_));
  EXPECT_FALSE(exists("palette"));
  EXPECT_TRUE(model_.is_visible("main").value());

  // An open launcher is left as it is.
  state_.with([](core::AppState& s) { s.auth_token = "tok"; });
  ASSERT_TRUE(show_palette_window(env_));
  sim_.clock.advance(100ms);
  const auto before = logical_position();
  ASSERT_TRUE(model_.set_position("palette", host::LogicalPosition{5, 5}));
  state_.with([](core::AppState& s) { s.auth_token.clear(); });
  ASSERT_TRUE(show_palette_window(env_));
  EXPECT_NEAR(logical_position().x, 5, 1);
  EXPECT_NE(before.x, 5);
}

TEST_F(Launcher, BuiltCentredUnderThePointerWithItsLookAndColourStages) {
  struct Case {
    const char* name;
    std::u16string build;
    std::vector<MonitorInfo> monitors;
    host::LogicalPosition at;
    host::Rgba background;
    bool transparent;
    host::Rgba after_paint;
  } cases[] = {
      {"Windows 11 look, 2560 x 1440",
       u"22631",
       {MonitorInfo{Rect::from_size(0, 0, 2560, 1440), Rect::from_size(0, 0, 2560, 1400), 1.0, true}},
       {980, 490},
       kTranslucentOpaqueBackground,
       true,
       kTransparent},
      {"older look, no monitor", u"19045", {}, {660, 310}, kLauncherPlainBackground, false, kLauncherPlainBackground},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (exists("palette")) {
      ASSERT_TRUE(model_.close("palette"));
    }
    set_build(c.build);
    sim_.desk.set_monitors(c.monitors);
    sim_.desk.set_cursor({100, 100});
    ASSERT_TRUE(show_palette_window(env_));
    auto s = model_.state("palette");
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->page, "launcher.html");
    EXPECT_FALSE(s->visible) << "built hidden";
    const auto p = logical_position();
    EXPECT_NEAR(p.x, c.at.x, 1);
    EXPECT_NEAR(p.y, c.at.y, 1);
    EXPECT_NEAR(s->inner_size.width / s->scale_factor, 600, 1);
    EXPECT_NEAR(s->inner_size.height / s->scale_factor, 460, 1);
    EXPECT_TRUE(s->always_on_top);
    EXPECT_TRUE(s->skip_taskbar);
    EXPECT_FALSE(s->resizable || s->minimizable || s->maximizable || s->decorations);
    EXPECT_EQ(s->transparent, c.transparent);
    EXPECT_EQ(s->window_background, c.background);
    EXPECT_EQ(s->page_background, c.background);

    sim_.clock.advance(59ms);
    EXPECT_FALSE(model_.is_visible("palette").value());
    sim_.clock.advance(1ms);
    EXPECT_TRUE(model_.is_visible("palette").value()) << "shown 60 ms after the build";
    EXPECT_TRUE(model_.state("palette")->focused);

    launcher_painted(env_);
    EXPECT_EQ(model_.state("palette")->window_background, c.after_paint);
    EXPECT_EQ(model_.state("palette")->page_background, c.after_paint);
  }
}

TEST_F(Launcher, AnOpenLauncherIsBroughtBackToTheCentreNotBuiltAgain) {
  sim_.desk.set_monitors({testing::kPrimary});
  ASSERT_TRUE(show_palette_window(env_));
  sim_.clock.advance(100ms);
  ASSERT_TRUE(model_.hide("palette"));
  ASSERT_TRUE(model_.set_position("palette", host::LogicalPosition{3, 4}));
  ASSERT_TRUE(show_palette_window(env_));
  const auto p = logical_position();
  EXPECT_NEAR(p.x, (1920 - 600) / 2.0, 1);
  EXPECT_NEAR(p.y, (1080 - 460) / 2.0, 1);
  EXPECT_TRUE(model_.is_visible("palette").value());
  const auto journal = driver_.journal();
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "build palette"), 1);
}

TEST_F(Launcher, EscapeFromTheHookClosesAVisibleLauncherOnTheLoop) {
  auto escape = make_launcher_escape(env_);
  escape->on_escape();  // nothing open: nothing posted
  ASSERT_TRUE(show_palette_window(env_));
  sim_.clock.advance(100ms);
  ASSERT_TRUE(model_.is_visible("palette").value());
  escape->on_escape();
  escape->on_escape();
  sim_.clock.advance(10ms);
  EXPECT_FALSE(exists("palette"));
  const auto lines = data_.messages();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(triggers::kLauncherClosedByEscapeLine)), 1);
}

}  // namespace
}  // namespace twk::windows
