#include "windows/window_geometry.h"

#include <filesystem>

#include "core/settings_file.h"
#include "unit/windows/windows_fixture.h"

namespace twk::windows {
namespace {

namespace fs = std::filesystem;
using platform::MonitorInfo;
using platform::Rect;
using twk::testing::read_all;
using twk::testing::write_all;

class Geometry : public testing::WindowsFixture {
 protected:
  fs::path file(std::string_view name) const { return data_.data_dir() / std::string(name); }
  void write_file(std::string_view name, const std::string& text) {
    fs::create_directories(data_.data_dir());
    write_all(file(name), text);
  }
  std::string read_file(std::string_view name) const { return read_all(file(name)); }
  bool kept_aside(std::string_view name) const { return fs::exists(file(std::string(name) + ".bad")); }
  void clear(std::string_view name) {
    fs::remove(file(name));
    fs::remove(file(std::string(name) + ".bad"));
  }
  // One monitor at `scale`; a window of `label` built on it at the device
  // size and position given.
  void window_at(const std::string& label, double scale, host::PhysicalSize size, host::PhysicalPosition pos) {
    sim_.desk.set_monitors(
        {MonitorInfo{Rect::from_size(0, 0, 2880, 1620), Rect::from_size(0, 0, 2880, 1560), scale, true}});
    build(plain_recipe(label));
    ASSERT_TRUE(model_.set_size(label, size));
    ASSERT_TRUE(model_.set_position(label, pos));
    ASSERT_EQ(model_.scale_factor(label).value(), scale);
  }
};

TEST_F(Geometry, MainWindowRoundTripInLogicalPixelsByteForByte) {
  window_at("main", 1.5, {1200, 1050}, {150, -300});
  save_main_window_geometry(model_, "main");
  EXPECT_EQ(read_file(kMainGeometryFile), R"({"width":800.0,"height":700.0,"x":100.0,"y":-200.0})");
  EXPECT_EQ(load_main_window_geometry(), (MainWindowGeometry{800, 700, 100, -200}));
}

TEST_F(Geometry, MainWindowIsNotSavedTooSmallMinimisedOrUnmeasured) {
  const std::string old = R"({"width":640.0,"height":600.0,"x":1.0,"y":2.0})";
  window_at("main", 1.0, {479, 600}, {10, 10});
  write_file(kMainGeometryFile, old);
  save_main_window_geometry(model_, "main");
  EXPECT_EQ(read_file(kMainGeometryFile), old) << "479 logical pixels wide";

  ASSERT_TRUE(model_.set_size("main", host::PhysicalSize{800, 519}));
  save_main_window_geometry(model_, "main");
  EXPECT_EQ(read_file(kMainGeometryFile), old) << "519 logical pixels high";

  ASSERT_TRUE(model_.set_size("main", host::PhysicalSize{800, 700}));
  ASSERT_TRUE(model_.minimize("main"));
  save_main_window_geometry(model_, "main");
  EXPECT_EQ(read_file(kMainGeometryFile), old) << "minimised";

  ASSERT_TRUE(model_.unminimize("main"));
  for (const char* query : {"inner_size", "scale_factor", "outer_position"}) {
    model_.inject_fault(query, {"gone", 1, std::nullopt});
    save_main_window_geometry(model_, "main");
    EXPECT_EQ(read_file(kMainGeometryFile), old) << query;
  }
  // A failing minimised query counts as not minimised.
  model_.inject_fault("is_minimized", {"gone", 1, std::nullopt});
  save_main_window_geometry(model_, "main");
  EXPECT_EQ(read_file(kMainGeometryFile), R"({"width":800.0,"height":700.0,"x":10.0,"y":10.0})");

  // A write that fails half-way leaves the last good file readable.
  ASSERT_TRUE(model_.set_size("main", host::PhysicalSize{900, 700}));
  core::set_write_fault_for_tests(8);
  save_main_window_geometry(model_, "main");
  EXPECT_EQ(load_main_window_geometry(), (MainWindowGeometry{800, 700, 10, 10}));
}

TEST_F(Geometry, MainWindowFilesThatAreNotAValidGeometryFallBackToNone) {
  struct Case {
    const char* text;
    std::optional<MainWindowGeometry> want;
    // Kept as "{name}.bad" when it is not JSON or not a geometry record at
    // all (a member missing, of the wrong kind or given twice); a record
    // whose size is too small is not used but stays.
    bool kept_aside = false;
  } cases[] = {
      {R"({"x":10,"y":20,"width":640,"height":600})", MainWindowGeometry{640, 600, 10, 20}},
      {" {\"width\":480,\"height\":520,\"x\":-3000.5,\"y\":0}\r\n\t", MainWindowGeometry{480, 520, -3000.5, 0}},
      {R"({"width":640,"height":600,"x":0,"y":0,"other":[1,{"a":1,"a":2}]})", MainWindowGeometry{640, 600, 0, 0}},
      {R"({"width":"640","height":600,"x":0,"y":0})", std::nullopt, true},
      {R"({"width":640,"height":600,"x":0})", std::nullopt, true},
      {R"({"width":640,"height":600,"x":0,"y":null})", std::nullopt, true},
      {R"({"width":640,"width":700,"height":600,"x":0,"y":0})", std::nullopt, true},
      {R"({"width":479,"height":600,"x":0,"y":0})", std::nullopt},
      {R"({"width":640,"height":519.99,"x":0,"y":0})", std::nullopt},
      {R"({"width":-640,"height":-600,"x":0,"y":0})", std::nullopt},
      // Numbers beyond the double range are not read as JSON at all.
      {R"({"width":1e400,"height":600,"x":0,"y":0})", std::nullopt, true},
      {R"({"width":640,"height":600,"x":-1e999,"y":0})", std::nullopt, true},
      {R"([640,600,0,0])", std::nullopt, true},
      {R"({"width":NaN,"height":600,"x":0,"y":0})", std::nullopt, true},
      {R"({"width":640,"height":600,"x":0,"y":0} x)", std::nullopt, true},
      {R"({"width":640,"height":600,"x":0,"y":0}{})", std::nullopt, true},
      {"", std::nullopt, true},
  };
  for (const auto& c : cases) {
    clear(kMainGeometryFile);
    write_file(kMainGeometryFile, c.text);
    EXPECT_EQ(load_main_window_geometry(), c.want) << c.text;
    EXPECT_EQ(kept_aside(kMainGeometryFile), c.kept_aside) << c.text;
  }
  clear(kMainGeometryFile);
  EXPECT_EQ(load_main_window_geometry(), std::nullopt) << "missing";
  EXPECT_FALSE(kept_aside(kMainGeometryFile));
}

TEST_F(Geometry, ActionsSizeCarriesItsLayoutAndTextScale) {
  window_at("actions", 1.0, {600, 500}, {0, 0});
  save_actions_window_size(model_, "actions", sim_.desk.registry());
  EXPECT_EQ(read_file(kActionsSizeFile), R"({"height":500.0,"layout":4,"text_scale":1.0,"width":600.0})");
  EXPECT_EQ(load_actions_window_size(sim_.desk.registry()), (host::LogicalSize{600, 500}));

  set_text_scale(125);
  EXPECT_EQ(load_actions_window_size(sim_.desk.registry()), std::nullopt) << "saved under another text size";
  ASSERT_TRUE(model_.set_size("actions", host::PhysicalSize{399, 500}));
  save_actions_window_size(model_, "actions", sim_.desk.registry());
  EXPECT_EQ(read_file(kActionsSizeFile), R"({"height":500.0,"layout":4,"text_scale":1.0,"width":600.0})")
      << "399 wide writes nothing";
  ASSERT_TRUE(model_.set_size("actions", host::PhysicalSize{420, 420}));
  ASSERT_TRUE(model_.minimize("actions"));  // not consulted for this file
  save_actions_window_size(model_, "actions", sim_.desk.registry());
  EXPECT_EQ(read_file(kActionsSizeFile), R"({"height":420.0,"layout":4,"text_scale":1.25,"width":420.0})");
  EXPECT_EQ(load_actions_window_size(sim_.desk.registry()), (host::LogicalSize{420, 420}));
}

TEST_F(Geometry, ActionsSizeFilesThatDoNotFitFallBackToNone) {
  struct Case {
    const char* text;
    std::uint32_t text_scale_percent;
    bool accepted;
  } cases[] = {
      {R"({"height":500,"layout":4,"text_scale":1.0,"width":600})", 100, true},
      {R"({"height":500,"layout":4,"width":600})", 100, true},  // no text scale counts as 1.0
      {R"({"height":500,"layout":4,"width":600})", 101, true},  // exactly 0.01 apart
      {R"({"height":500,"layout":4,"width":600})", 102, false},
      {R"({"height":500,"layout":4,"text_scale":"1.25","width":600})", 125, false},
      {R"({"height":500,"layout":4,"text_scale":1.24,"width":600})", 125, true},
      {R"({"height":500,"layout":3,"width":600})", 100, false},
      {R"({"height":500,"width":600})", 100, false},
      {R"({"height":500,"layout":4.0,"width":600})", 100, false},
      {R"({"height":500,"layout":"4","width":600})", 100, false},
      {R"({"height":500,"layout":-4,"width":600})", 100, false},
      {R"({"height":419,"layout":4,"width":600})", 100, false},
      {R"({"height":420,"layout":4,"width":399.5})", 100, false},
      {R"({"height":420,"layout":4,"width":1e400})", 100, false},
      {R"({"height":420,"layout":4})", 100, false},
      {R"("600x500")", 100, false},
  };
  for (const auto& c : cases) {
    set_text_scale(c.text_scale_percent);
    write_file(kActionsSizeFile, c.text);
    EXPECT_EQ(load_actions_window_size(sim_.desk.registry()).has_value(), c.accepted)
        << c.text << " at " << c.text_scale_percent;
  }
  // Not a size record at all: kept aside. A size of another layout or text
  // scale is a record of its own time: not used, but left in place.
  struct Kept {
    const char* text;
    bool kept_aside;
  } kept[] = {
      {R"("600x500")", true},
      {R"({"height":420,"layout":4})", true},
      {R"({"height":"500","layout":4,"width":600})", true},
      {R"({"height":500,"layout":3,"width":600})", false},
      {R"({"height":500,"layout":4,"text_scale":2.0,"width":600})", false},
      {R"({"height":419,"layout":4,"width":600})", false},
  };
  set_text_scale(100);
  for (const auto& c : kept) {
    clear(kActionsSizeFile);
    write_file(kActionsSizeFile, c.text);
    EXPECT_FALSE(load_actions_window_size(sim_.desk.registry()).has_value()) << c.text;
    EXPECT_EQ(kept_aside(kActionsSizeFile), c.kept_aside) << c.text;
  }
  write_file(kActionsSizeFile, "{\"height\":500,");
  EXPECT_EQ(load_actions_window_size(sim_.desk.registry()), std::nullopt);
  EXPECT_TRUE(kept_aside(kActionsSizeFile));
}

TEST_F(Geometry, WorkflowResultsGeometryRoundTripAndFallbacks) {
  window_at("workflow-results", 2.0, {1000, 900}, {-200, 50});
  save_workflow_results_geometry(model_, "workflow-results", sim_.desk.registry());
  EXPECT_EQ(read_file(kWorkflowResultsGeometryFile),
            R"({"height":450.0,"text_scale":1.0,"width":500.0,"x":-100.0,"y":25.0})");
  EXPECT_EQ(load_workflow_results_geometry(sim_.desk.registry()), (WindowGeometry{500, 450, -100, 25}));

  ASSERT_TRUE(model_.set_size("workflow-results", host::PhysicalSize{1000, 798}));  // 399 logical high
  save_workflow_results_geometry(model_, "workflow-results", sim_.desk.registry());
  ASSERT_TRUE(model_.set_size("workflow-results", host::PhysicalSize{1200, 1000}));
  ASSERT_TRUE(model_.minimize("workflow-results"));
  save_workflow_results_geometry(model_, "workflow-results", sim_.desk.registry());
  EXPECT_EQ(load_workflow_results_geometry(sim_.desk.registry()), (WindowGeometry{500, 450, -100, 25}));

  struct Case {
    const char* text;
    bool accepted;
  } cases[] = {
      {R"({"height":400,"width":480,"x":0,"y":0})", true},
      {R"({"height":400,"width":480,"y":0})", false},  // without x the size goes too
      {R"({"height":399,"width":480,"x":0,"y":0})", false},
      {R"({"height":400,"width":479,"x":0,"y":0})", false},
      {R"({"height":400,"width":480,"x":"0","y":0})", false},
      {R"({"height":400,"width":480,"x":0,"y":1e999})", false},
      {R"({"height":400,"width":480,"x":0,"y":0,"text_scale":1.5})", false},
  };
  for (const auto& c : cases) {
    write_file(kWorkflowResultsGeometryFile, c.text);
    EXPECT_EQ(load_workflow_results_geometry(sim_.desk.registry()).has_value(), c.accepted) << c.text;
  }
  clear(kWorkflowResultsGeometryFile);
  write_file(kWorkflowResultsGeometryFile, R"({"height":400,"width":480,"y":0})");
  EXPECT_FALSE(load_workflow_results_geometry(sim_.desk.registry()).has_value());
  EXPECT_TRUE(kept_aside(kWorkflowResultsGeometryFile)) << "a member missing: not a geometry record";
  clear(kWorkflowResultsGeometryFile);
  write_file(kWorkflowResultsGeometryFile, R"({"height":399,"width":480,"x":0,"y":0})");
  EXPECT_FALSE(load_workflow_results_geometry(sim_.desk.registry()).has_value());
  EXPECT_FALSE(kept_aside(kWorkflowResultsGeometryFile)) << "too small: not used, but a record";
  set_text_scale(150);
  write_file(kWorkflowResultsGeometryFile, R"({"height":400,"width":480,"x":0,"y":0,"text_scale":1.5})");
  EXPECT_TRUE(load_workflow_results_geometry(sim_.desk.registry()).has_value());
}

TEST(MainWindowGeometryText, ParsesOnlyTheRecord) {
  EXPECT_EQ(parse_main_window_geometry(R"({"height":1,"width":2,"y":3,"x":4})"), (MainWindowGeometry{2, 1, 4, 3}));
  EXPECT_EQ(parse_main_window_geometry(R"({"height":1,"width":2,"y":3,"x":4,"x":4})"), std::nullopt);
  EXPECT_EQ(parse_main_window_geometry("{}"), std::nullopt);
  EXPECT_EQ(parse_main_window_geometry("null"), std::nullopt);
}

}  // namespace
}  // namespace twk::windows
