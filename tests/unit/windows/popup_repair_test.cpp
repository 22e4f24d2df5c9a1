#include "windows/popup_repair.h"

#include <chrono>
#include <thread>

#include "support/wait.h"
#include "unit/windows/windows_fixture.h"

namespace twk::windows {
namespace {

using namespace std::chrono_literals;
using platform::MonitorInfo;
using platform::Rect;

class PopupRepair : public testing::WindowsFixture {
 protected:
  // An actions pop-up of 820 x 660 logical pixels at (100, 50) on a 150 %
  // monitor: 1230 x 990 device pixels when all is well.
  WindowRef popup() {
    sim_.desk.set_monitors(
        {MonitorInfo{Rect::from_size(0, 0, 2880, 1620), Rect::from_size(0, 0, 2880, 1560), 1.5, true}});
    host::WindowRecipe r = plain_recipe("actions", 820, 660);
    r.position = host::LogicalPosition{100, 50};
    return build(r);
  }
  static constexpr PopupTarget kTarget{820, 660, 100, 50};
  std::string dump(const std::string& event) {
    for (const auto& u : usage()) {
      if (u.event == event) return u.properties.dump();
    }
    return "(not sent)";
  }
};

TEST_F(PopupRepair, APopupOfTheRightSizeIsOnlyProbed) {
  WindowRef w = popup();
  ASSERT_EQ(model_.inner_size("actions").value(), (host::PhysicalSize{1230, 990}));
  popup_geometry_repair(env_, w, kTarget);
  EXPECT_EQ(now_ms(), 180) << "150 ms, then the one-pixel nudge";
  EXPECT_EQ(pages_.calls(), std::vector<std::string>{R"(actions __twk.report-viewport ["actions",820,660])"});
  EXPECT_TRUE(usage().empty());
  EXPECT_EQ(model_.inner_size("actions").value(), (host::PhysicalSize{1230, 990}));
  const auto journal = driver_.journal();
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "change actions"), 2) << "grown by one pixel and back";
}

TEST_F(PopupRepair, AHeightThePageSetIsKeptAndOnlyTheWidthRepaired) {
  WindowRef w = popup();
  // The page grew its window upward to fit an error with its buttons.
  ASSERT_TRUE(model_.set_size("actions", host::LogicalSize{820, 760}));
  ASSERT_TRUE(model_.set_position("actions", host::LogicalPosition{100, -50}));
  PopupTarget target = kTarget;
  target.page_sets_height = true;
  popup_geometry_repair(env_, w, target);
  EXPECT_TRUE(usage().empty()) << dump("popup_geometry_mismatch");
  EXPECT_EQ(model_.inner_size("actions").value(), (host::PhysicalSize{1230, 1140})) << "the page's height stays";

  // A width gone wrong is put right at the page's height, bottom edge kept.
  ASSERT_TRUE(model_.set_size("actions", host::LogicalSize{600, 760}));
  popup_geometry_repair(env_, w, target);
  EXPECT_EQ(model_.inner_size("actions").value(), (host::PhysicalSize{1230, 1140}));
  EXPECT_EQ(model_.outer_position("actions").value(), (host::PhysicalPosition{150, -75}));
  // Without the page's height the built height comes back.
  popup_geometry_repair(env_, w, kTarget);
  EXPECT_EQ(model_.inner_size("actions").value(), (host::PhysicalSize{1230, 990}));
}

TEST_F(PopupRepair, AWrongSizeIsReportedAndRepairedInLogicalPixels) {
  WindowRef w = popup();
  ASSERT_TRUE(model_.set_size("actions", host::PhysicalSize{820, 660}));
  ASSERT_TRUE(model_.set_position("actions", host::PhysicalPosition{400, 400}));
  popup_geometry_repair(env_, w, kTarget);
  EXPECT_EQ(now_ms(), 450);
  EXPECT_EQ(usage_names(), (std::vector<std::string>{"popup_geometry_mismatch", "popup_geometry_repair_outcome"}));
  EXPECT_EQ(dump("popup_geometry_mismatch"),
            R"({"label":"actions","monitor_scale_factor":1.5,"physical_h":660,"physical_w":820,)"
            R"("target_logical_h":660.0,"target_logical_w":820.0,"window_scale_factor":1.5})");
  EXPECT_EQ(dump("popup_geometry_repair_outcome"),
            R"({"attempted_physical_fallback":false,"label":"actions","still_wrong_after_repair":false})");
  EXPECT_EQ(model_.inner_size("actions").value(), (host::PhysicalSize{1230, 990}));
  EXPECT_EQ(model_.outer_position("actions").value(), (host::PhysicalPosition{150, 75}));
}

TEST_F(PopupRepair, WhenTheLogicalRepairDoesNotTakeDevicePixelsOfTheMonitorAreTried) {
  WindowRef w = popup();
  // The host answers the wrong size five times: at the first nudge, both
  // checks around the report and the logical repair's nudge and check.
  model_.script_inner_sizes("actions", std::vector<host::PhysicalSize>(5, {820, 660}));
  ASSERT_TRUE(model_.set_position("actions", host::PhysicalPosition{0, 0}));
  popup_geometry_repair(env_, w, PopupTarget{820, 660, 100.3, 50.5});
  EXPECT_EQ(now_ms(), 480) << "about 480 ms for a full repair";
  EXPECT_EQ(dump("popup_geometry_repair_outcome"),
            R"({"attempted_physical_fallback":true,"label":"actions","still_wrong_after_repair":false})");
  EXPECT_EQ(model_.inner_size("actions").value(), (host::PhysicalSize{1230, 990}));
  EXPECT_EQ(model_.outer_position("actions").value(), (host::PhysicalPosition{150, 76})) << "rounded device pixels";
  EXPECT_EQ(pages_.calls(), std::vector<std::string>{R"(actions __twk.report-viewport ["actions",820,660])"});
}

TEST_F(PopupRepair, WithoutACurrentMonitorTheWindowsOwnScaleMeasuresAndTheDeviceRepairUsesOne) {
  WindowRef w = popup();
  model_.script_inner_sizes("actions", std::vector<host::PhysicalSize>(5, {820, 660}));
  ASSERT_TRUE(model_.set_position("actions", host::PhysicalPosition{-9000, -9000}));
  ASSERT_EQ(model_.current_monitor("actions").value(), std::nullopt);
  popup_geometry_repair(env_, w, PopupTarget{820, 660, -5000, -5000});
  EXPECT_EQ(dump("popup_geometry_mismatch"),
            R"({"label":"actions","monitor_scale_factor":null,"physical_h":660,"physical_w":820,)"
            R"("target_logical_h":660.0,"target_logical_w":820.0,"window_scale_factor":1.5})");
  EXPECT_EQ(dump("popup_geometry_repair_outcome"),
            R"({"attempted_physical_fallback":true,"label":"actions","still_wrong_after_repair":true})");
  EXPECT_EQ(model_.inner_size("actions").value(), (host::PhysicalSize{820, 660}));
  EXPECT_EQ(model_.outer_position("actions").value(), (host::PhysicalPosition{-5000, -5000}));
}

TEST_F(PopupRepair, AWindowClosedDuringTheRepairIsReportedWithNullsAndNothingRaises) {
  WindowRef w = popup();
  start_popup_geometry_repair(env_, w, kTarget);
  ASSERT_TRUE(model_.destroy("actions"));
  sim_.clock.advance(1000ms);
  EXPECT_EQ(dump("popup_geometry_mismatch"),
            R"({"label":"actions","monitor_scale_factor":null,"physical_h":null,"physical_w":null,)"
            R"("target_logical_h":660.0,"target_logical_w":820.0,"window_scale_factor":null})");
  EXPECT_EQ(dump("popup_geometry_repair_outcome"),
            R"({"attempted_physical_fallback":true,"label":"actions","still_wrong_after_repair":true})");
  EXPECT_TRUE(pages_.calls().empty());
  // A window built again under the label is not touched by the old repair.
  build(plain_recipe("actions", 820, 660));
  // The repair thread ends right after its last event; under load it may
  // not have returned yet.
  EXPECT_TRUE(twk::testing::wait_for([&] { return sim_.threads.alive() == 1u; })) << "only the event loop is left";
}

TEST_F(PopupRepair, TenDevicePixelsOffIsWrongAndNineIsNot) {
  sim_.desk.set_monitors(
      {MonitorInfo{Rect::from_size(0, 0, 1920, 1080), Rect::from_size(0, 0, 1920, 1040), 1.0, true}});
  WindowRef w = build(plain_recipe("voice", 600, 400));
  struct Case {
    host::PhysicalSize size;
    bool wrong;
  } cases[] = {{{600, 400}, false}, {{609, 400}, false}, {{610, 400}, true}, {{591, 400}, false},
               {{590, 400}, true},  {{600, 391}, false}, {{600, 390}, true}, {{600, 410}, true}};
  for (const auto& c : cases) {
    ASSERT_TRUE(model_.set_size("voice", c.size));
    EXPECT_EQ(popup_size_mismatch(w, 600, 400), c.wrong) << c.size.width << "x" << c.size.height;
  }
  model_.inject_fault("inner_size", {"gone", 1, std::nullopt});
  EXPECT_TRUE(popup_size_mismatch(w, 600, 400)) << "a window that cannot be measured is wrong";
}

TEST_F(PopupRepair, TheViewportReportSaysWhetherTheContentOverflows) {
  struct Case {
    double css_w, css_h, scroll_w, scroll_h;
    bool overflows;
  } cases[] = {{600, 400, 600, 401, false},
               {600, 400, 600, 402, true},
               {600, 400, 601, 400, false},
               {600, 400, 602, 400, true},
               {600, 400, 0, 0, false}};
  for (const auto& c : cases) {
    const Json p = viewport_properties({"voice", c.css_w, c.css_h, 2, c.scroll_w, c.scroll_h, 600, 400});
    EXPECT_EQ(p["content_overflows"].get<bool>(), c.overflows) << c.scroll_w << "x" << c.scroll_h;
  }
  report_viewport(env_, {"?", 1, 2, 1.25, 3, 4, 600.5, 400});
  EXPECT_EQ(dump("popup_viewport"),
            R"({"content_overflows":true,"css_h":2.0,"css_w":1.0,"device_pixel_ratio":1.25,)"
            R"("expected_logical_h":400.0,"expected_logical_w":600.5,"label":"?","scroll_h":4.0,"scroll_w":3.0})");
}

}  // namespace
}  // namespace twk::windows
