// The workflow results window: where a new one opens (the placement table,
// an unplugged monitor included) and how it is built, shown and found again.
#include "windows/workflow_results_window.h"

#include "support/temp_dir.h"
#include "unit/windows/windows_fixture.h"

namespace twk::windows {
namespace {

using testing::kPrimary;
using testing::kRight150;

TEST(WorkflowResultsPlacement, Table) {
  struct Case {
    const char* what;
    double scale;
    LogicalRect active;
    std::optional<WindowGeometry> saved;  // width, height, x, y
    std::vector<LogicalRect> monitors;
    LogicalRect want;
    std::string log;  // the line written, or empty
  };
  const LogicalRect primary{0, 0, 1920, 1080};
  const LogicalRect right{1280, 0, 1920, 1080};
  const std::vector<Case> cases = {
      {"no saved geometry: the base size, centred", 1, primary, std::nullopt, {primary}, {620, 220, 680, 640}, ""},
      {"no saved geometry, text at 200 % on a small monitor: at most 96 %",
       2,
       {0, 0, 1280, 720},
       std::nullopt,
       {},
       {(1280 - 1228.8) / 2, (720 - 691.2) / 2, 1228.8, 691.2},
       ""},
      {"no monitor: the fallback rectangle", 1, kDefaultMonitorRect, std::nullopt, {}, {620, 220, 680, 640}, ""},
      {"saved on the active monitor: kept as it was",
       1,
       primary,
       WindowGeometry{700, 600, 100, 100},
       {primary},
       {100, 100, 700, 600},
       "[window] workflow-results restored 700x600 at 100,100 (saved spot on active monitor: true)"},
      {"fractions are dropped in the log",
       1,
       primary,
       WindowGeometry{700.7, 600.2, 100.9, 50.5},
       {primary},
       {100.9, 50.5, 700.7, 600.2},
       "[window] workflow-results restored 700x600 at 100,50 (saved spot on active monitor: true)"},
      {"2000 wide on a 1600-wide monitor restores 1600",
       1,
       {0, 0, 1600, 900},
       WindowGeometry{2000, 700, 0, 0},
       {{0, 0, 1600, 900}},
       {0, 0, 1600, 700},
       "[window] workflow-results restored 1600x700 at 0,0 (saved spot on active monitor: true)"},
      {"2000 wide on a 400-wide monitor restores 480 (and 520 down)",
       1,
       {0, 0, 400, 300},
       WindowGeometry{2000, 700, 0, 0},
       {{0, 0, 400, 300}},
       {0, 0, 480, 520},
       "[window] workflow-results restored 480x520 at 0,0 (saved spot on active monitor: true)"},
      {"visible, touching the active monitor, centre beyond it: centred there",
       1,
       primary,
       WindowGeometry{700, 600, 1800, 100},
       {primary, right},
       {610, 240, 700, 600},
       "[window] workflow-results restored 700x600 at 610,240 (saved spot on active monitor: false)"},
      {"wholly on another monitor: centred on the active one",
       1,
       primary,
       WindowGeometry{700, 600, 2200, 100},
       {primary, right},
       {610, 240, 700, 600},
       "[window] workflow-results saved position is on another monitor; centring on the active one"},
      {"on a monitor that was unplugged: at most 96 % of the active one",
       1,
       {0, 0, 1000, 800},
       WindowGeometry{1500, 900, 3000, 100},
       {{0, 0, 1000, 800}},
       {20, 16, 960, 768},
       "[window] workflow-results saved position is on another monitor; centring on the active one"},
      {"monitors cannot be listed: centred",
       1,
       primary,
       WindowGeometry{700, 600, 100, 100},
       {},
       {610, 240, 700, 600},
       "[window] workflow-results saved position is on another monitor; centring on the active one"},
      {"overlapping by less than 120 across: not visible",
       1,
       primary,
       WindowGeometry{700, 600, 1801, 100},
       {primary},
       {610, 240, 700, 600},
       "[window] workflow-results saved position is on another monitor; centring on the active one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    twk::testing::DataDirScope data;
    const LogicalRect got = place_workflow_results_window(c.scale, c.active, c.saved, c.monitors);
    EXPECT_NEAR(got.x, c.want.x, 1e-9);
    EXPECT_NEAR(got.y, c.want.y, 1e-9);
    EXPECT_NEAR(got.width, c.want.width, 1e-9);
    EXPECT_NEAR(got.height, c.want.height, 1e-9);
    const std::string log = data.log();
    if (c.log.empty()) {
      EXPECT_EQ(log.find("workflow-results"), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
    }
  }
}

class ResultsWindow : public testing::WindowsFixture {
 protected:
  host::LogicalPosition logical_position() {
    auto s = model_.state("workflow-results");
    return {s->outer_position.x / s->scale_factor, s->outer_position.y / s->scale_factor};
  }
};

TEST_F(ResultsWindow, BuiltOnTheMonitorUnderTheCursorThenFoundAndFocused) {
  sim_.desk.set_monitors({kPrimary, kRight150});
  sim_.desk.set_cursor({2500, 700});
  EXPECT_FALSE(workflow_results_window_exists(env_));
  ASSERT_TRUE(build_workflow_results_window(env_));
  auto s = model_.state("workflow-results");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->page.rfind("workflow-results.html", 0), 0u) << s->page;
  EXPECT_EQ(s->title, "Workflow Results");
  EXPECT_DOUBLE_EQ(s->scale_factor, 1.5);
  EXPECT_NEAR(s->inner_size.width / 1.5, 680, 1);
  EXPECT_NEAR(s->inner_size.height / 1.5, 640, 1);
  const auto p = logical_position();
  EXPECT_NEAR(p.x, 1280 + (1920 - 680) / 2.0, 1);
  EXPECT_NEAR(p.y, (1080 - 640) / 2.0, 1);
  EXPECT_NE(data_.log().find("[window] workflow-results created"), std::string::npos);
  EXPECT_TRUE(workflow_results_window_exists(env_));

  // Shown and focused 60 ms after the build, page or not.
  sim_.clock.advance(std::chrono::milliseconds(59));
  EXPECT_FALSE(model_.state("workflow-results")->visible);
  sim_.clock.advance(std::chrono::milliseconds(1));
  sim_.clock.settle();
  EXPECT_TRUE(model_.state("workflow-results")->visible);

  (void)model_.hide("workflow-results");
  focus_workflow_results_window(env_);
  EXPECT_TRUE(model_.state("workflow-results")->visible);
  EXPECT_TRUE(model_.state("workflow-results")->focused);
}

TEST_F(ResultsWindow, ASavedSpotOnAnUnpluggedMonitorIsCentredOnTheActiveOne) {
  // Saved on the right-hand monitor, which is gone now.
  twk::testing::write_all(data_.data_dir() / std::string(kWorkflowResultsGeometryFile),
                          R"({"width":900,"height":700,"x":2400,"y":100,"text_scale":1.0})");
  sim_.desk.set_monitors({kPrimary});
  sim_.desk.set_cursor({500, 500});
  ASSERT_TRUE(build_workflow_results_window(env_));
  auto s = model_.state("workflow-results");
  EXPECT_NEAR(s->inner_size.width, 900, 1);
  EXPECT_NEAR(s->inner_size.height, 700, 1);
  const auto p = logical_position();
  EXPECT_NEAR(p.x, (1920 - 900) / 2.0, 1);
  EXPECT_NEAR(p.y, (1080 - 700) / 2.0, 1);
  EXPECT_NE(data_.log().find("saved position is on another monitor; centring on the active one"), std::string::npos);
}

}  // namespace
}  // namespace twk::windows
