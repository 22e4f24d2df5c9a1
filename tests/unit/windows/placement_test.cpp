#include "windows/placement.h"

#include "platform/sim/fixture_apps.h"
#include "unit/windows/popup_fixture.h"

namespace twk::windows {
namespace {

using platform::MonitorInfo;
using platform::Point;
using platform::Rect;
namespace sim = platform::sim;

class Placement : public testing::WindowsFixture {
 protected:
  platform::WindowHandle foreign_window(Rect rect, bool foreground = true) {
    sim::AppSpec spec;
    spec.exe_path = "C:\\Windows\\notepad.exe";
    spec.window_class = "Notepad";
    spec.title = "notes";
    spec.rect = rect;
    spec.control = sim::ControlKind::kPlain;
    spec.foreground = foreground;
    return sim_.desk.launch(spec).window;
  }
};

void expect_rect(const LogicalRect& got, const LogicalRect& want, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, 1e-9) << what;
  EXPECT_NEAR(got.y, want.y, 1e-9) << what;
  EXPECT_NEAR(got.width, want.width, 1e-9) << what;
  EXPECT_NEAR(got.height, want.height, 1e-9) << what;
}

using testing::kLeft;
using testing::kPrimary;
using testing::kRight150;
// Above the primary, 125 %: logical (0, -1152, 2048, 1152).
const MonitorInfo kAbove125{Rect::from_size(0, -1440, 2560, 1440), Rect::from_size(0, -1440, 2560, 1400), 1.25, false};

TEST_F(Placement, ThePointerPicksTheMonitorOnEveryLayout) {
  struct Case {
    const char* what;
    std::vector<MonitorInfo> monitors;
    Point cursor;
    LogicalRect rect;               // the monitor's logical rectangle
    host::LogicalPosition centred;  // a 460 x 535 dialog centred on it
  } cases[] = {
      {"one monitor", {kPrimary}, {960, 540}, {0, 0, 1920, 1080}, {730, 272.5}},
      {"second monitor on the left", {kPrimary, kLeft}, {-100, 500}, {-1920, 0, 1920, 1080}, {-1190, 272.5}},
      {"primary beside a left one", {kPrimary, kLeft}, {0, 0}, {0, 0, 1920, 1080}, {730, 272.5}},
      {"negative origin above, 125 %", {kPrimary, kAbove125}, {10, -10}, {0, -1152, 2048, 1152}, {794, -843.5}},
      {"150 % on the right", {kPrimary, kRight150}, {1920, 0}, {1280, 0, 1920, 1080}, {2010, 272.5}},
      {"150 % primary of mixed scales", {}, {100, 100}, {0, 0, 1280, 720}, {410, 92.5}},
      {"125 % second of mixed scales", {}, {2000, 700}, {1536, 0, 1092.8, 614.4}, {1852.4, 39.7}},
      {"225 % third of mixed scales",
       {},
       {7125, 2159},
       {3286 / 2.25, 0, 3840 / 2.25, 960},
       {3286 / 2.25 + (3840 / 2.25 - 460) / 2, 212.5}},
  };
  for (const auto& c : cases) {
    if (c.monitors.empty()) {
      sim::apps::mixed_scale(sim_.desk);
    } else {
      sim_.desk.set_monitors(c.monitors);
    }
    sim_.desk.set_cursor(c.cursor);
    auto m = monitor_at_cursor(env_);
    ASSERT_TRUE(m) << c.what;
    expect_rect(logical_rect(*m), c.rect, c.what);
    const host::LogicalPosition p = centred_on_cursor_monitor(env_, 460, 535);
    EXPECT_NEAR(p.x, c.centred.x, 1e-9) << c.what;
    EXPECT_NEAR(p.y, c.centred.y, 1e-9) << c.what;
    expect_rect(window_monitor_logical_rect(env_, platform::kNoWindow), c.rect, c.what);
  }
}

TEST_F(Placement, WithoutThePointerTheForegroundWindowThenThePrimaryThenTheDefault) {
  // The primary monitor is listed second by the desktop; the host lists it first.
  sim_.desk.set_monitors({kLeft, kPrimary});
  sim_.desk.set_cursor({5000, 5000});  // outside every monitor
  const platform::WindowHandle notes = foreign_window(Rect::from_size(-1500, 200, 800, 600));
  ASSERT_EQ(sim_.desk.windows().foreground_window(), notes);
  expect_rect(logical_rect(*monitor_at_cursor(env_)), {-1920, 0, 1920, 1080}, "foreground window's monitor");
  expect_rect(foreground_monitor_logical_rect(env_), {-1920, 0, 1920, 1080}, "foreground rect");

  sim_.desk.inject(sim::SimOp::kCursorPos, sim::Fault::fail_always());
  sim_.desk.close_window(notes);
  expect_rect(logical_rect(*monitor_at_cursor(env_)), {0, 0, 1920, 1080}, "the primary monitor");
  expect_rect(foreground_monitor_logical_rect(env_), {0, 0, 1920, 1080}, "no foreground: the primary");

  // A window whose rectangle cannot be read falls back like no window.
  const platform::WindowHandle other = foreign_window(Rect::from_size(-1000, 10, 300, 300), false);
  expect_rect(window_monitor_logical_rect(env_, other), {-1920, 0, 1920, 1080}, "the window's own monitor");
  sim_.desk.inject(sim::SimOp::kWindowRect, sim::Fault::fail_once());
  expect_rect(window_monitor_logical_rect(env_, other), {0, 0, 1920, 1080}, "rectangle unreadable");

  sim::apps::no_monitor(sim_.desk);
  EXPECT_FALSE(monitor_at_cursor(env_).has_value());
  expect_rect(window_monitor_logical_rect(env_, other), kDefaultMonitorRect, "no monitor at all");
  expect_rect(foreground_monitor_logical_rect(env_), kDefaultMonitorRect, "no monitor at all");
  const host::LogicalPosition p = centred_on_cursor_monitor(env_, 460, 535);
  EXPECT_EQ(p.x, 730);
  EXPECT_EQ(p.y, 272.5);
}

TEST_F(Placement, ALogicalRectangleIsTheFullDeviceRectangleOverItsOwnScale) {
  host::Monitor m;
  m.position = {1920, 0};
  m.size = {2880, 1620};
  m.work_size = {2880, 1500};
  m.scale_factor = 1.5;
  EXPECT_EQ(logical_rect(m), (LogicalRect{1280, 0, 1920, 1080}));
}

TEST_F(Placement, ASavedRectangleIsOnScreenWhenOneMonitorOverlapsItBy120By40) {
  sim_.desk.set_monitors({kPrimary, kLeft});
  struct Case {
    LogicalRect rect;
    bool on_screen;
  } cases[] = {
      {{1801, 100, 500, 500}, false},   // 119 x 500
      {{1800, 1040, 500, 500}, true},   // 120 x 40
      {{1800, 1041, 500, 500}, false},  // 120 x 39
      {{-60, 100, 120, 500}, false},    // 60 on each of two monitors
      {{-100, 100, 220, 500}, true},    // 120 on the primary
      {{-2100, 100, 300, 500}, true},   // 120 on the left one
      {{3000, 100, 640, 600}, false},   // where a monitor used to be
      {{100, -700, 640, 600}, false},   // above every monitor
  };
  for (const auto& c : cases) {
    EXPECT_EQ(window_rect_on_screen(env_, c.rect), c.on_screen) << c.rect.x << "," << c.rect.y;
  }
  model_.inject_fault("available_monitors", {"no monitors", 1, std::nullopt});
  EXPECT_FALSE(window_rect_on_screen(env_, {100, 100, 640, 600})) << "the list cannot be read";
  sim::apps::no_monitor(sim_.desk);
  EXPECT_FALSE(window_rect_on_screen(env_, {100, 100, 640, 600})) << "an empty list";
}

}  // namespace
}  // namespace twk::windows
