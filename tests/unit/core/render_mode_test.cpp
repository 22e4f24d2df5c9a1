#include "core/render_mode.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/data_dir.h"
#include "support/map_environment.h"

namespace twk::core {
namespace {

using testing::DataDirScope;
using testing::MapEnvironment;

TEST(RenderMode, TheGpuIsUsedOnlyWhenTheSavedModeAsksForItWithFewerThanFiveAttempts) {
  struct Case {
    const char* content;  // nullptr: no file
    bool gpu;
  } cases[] = {
      {nullptr, false},
      {R"({"attempts":1,"mode":"gpu"})", true},
      {R"({"mode":"gpu"})", true},
      {R"({"attempts":4,"mode":"gpu"})", true},
      {R"({"attempts":5,"mode":"gpu"})", false},
      {R"({"attempts":99,"mode":"gpu"})", false},
      // counts that are not unsigned integers do not count
      {R"({"attempts":-3,"mode":"gpu"})", true},
      {R"({"attempts":2.5,"mode":"gpu"})", true},
      {R"({"attempts":7.0,"mode":"gpu"})", true},
      {R"({"attempts":"7","mode":"gpu"})", true},
      {R"({"attempts":0,"mode":"GPU"})", false},
      {R"({"attempts":0,"mode":"nogpu"})", false},
      {R"({"attempts":0})", false},
      {R"(["gpu"])", false},
      {R"("gpu")", false},
      {R"({"attempts":1,"mode":"gpu")", false},  // not JSON
      {"", false},
  };
  for (const auto& c : cases) {
    DataDirScope scope;
    if (c.content != nullptr) testing::write_all(scope.data_dir() / kRenderModeFile, c.content);
    EXPECT_EQ(should_start_with_gpu(), c.gpu) << (c.content ? c.content : "no file");
  }
}

TEST(RenderMode, AnUnparsableFileIsKeptAsideAndMeansNoGpu) {
  DataDirScope scope;
  testing::write_all(scope.data_dir() / kRenderModeFile, "{nope");
  EXPECT_FALSE(should_start_with_gpu());
  EXPECT_FALSE(std::filesystem::exists(scope.data_dir() / kRenderModeFile));
  EXPECT_EQ(testing::read_all(scope.data_dir() / "render-mode.json.bad"), "{nope");
}

TEST(RenderMode, JsonOfTheWrongShapeIsKeptAsideToo) {
  for (const char* text : {R"(["gpu"])", R"("gpu")", "null"}) {
    SCOPED_TRACE(text);
    DataDirScope scope;
    testing::write_all(scope.data_dir() / kRenderModeFile, text);
    EXPECT_FALSE(should_start_with_gpu());
    EXPECT_EQ(testing::read_all(scope.data_dir() / "render-mode.json.bad"), text);
  }
  // Members of the wrong kind only fall back to their defaults.
  DataDirScope scope;
  testing::write_all(scope.data_dir() / kRenderModeFile, R"({"attempts":"7","mode":"gpu"})");
  EXPECT_TRUE(should_start_with_gpu());
  EXPECT_FALSE(std::filesystem::exists(scope.data_dir() / "render-mode.json.bad"));
}

TEST(RenderMode, WithoutTheGpuTheSwitchIsAddedToTheInheritedBrowserArguments) {
  struct Case {
    std::optional<std::string> inherited;
    std::string want;
  } cases[] = {
      {std::nullopt, "--disable-gpu"},
      {"", "--disable-gpu"},
      {"--lang=de", "--lang=de --disable-gpu"},
      {"--disable-gpu", "--disable-gpu --disable-gpu"},  // a second copy, as inherited values always get
      {std::string("--x=\xff"), "--disable-gpu"},        // not valid Unicode counts as unset
  };
  for (const auto& c : cases) {
    DataDirScope scope;
    MapEnvironment env;
    if (c.inherited) env.vars[kBrowserArgsVariable] = *c.inherited;
    auto gpu = apply_render_mode(env);
    ASSERT_TRUE(gpu.ok());
    EXPECT_FALSE(*gpu);
    EXPECT_EQ(env.vars[kBrowserArgsVariable], c.want);
    EXPECT_EQ(scope.log(), "");  // nothing is logged
  }
}

TEST(RenderMode, AGpuStartLogsItsLineAndLeavesTheEnvironmentAlone) {
  platform::FakeClock clock(0);
  DataDirScope scope(&clock);
  testing::write_all(scope.data_dir() / kRenderModeFile, R"({"attempts":1,"mode":"gpu"})");
  MapEnvironment env;
  env.vars[kBrowserArgsVariable] = "--inherited";
  auto gpu = apply_render_mode(env);
  ASSERT_TRUE(gpu.ok());
  EXPECT_TRUE(*gpu);
  EXPECT_EQ(env.vars[kBrowserArgsVariable], "--inherited");
  EXPECT_EQ(scope.log(),
            "1970-01-01 00:00:00Z [render] starting with GPU acceleration (previous mode failed to render)\n");
}

TEST(RenderMode, AFailedEnvironmentChangeIsAnError) {
  DataDirScope scope;
  MapEnvironment env;
  env.set_error = "Cannot allocate memory";
  auto gpu = apply_render_mode(env);
  ASSERT_FALSE(gpu.ok());
  EXPECT_EQ(gpu.error(), "Cannot allocate memory");
}

TEST(RenderMode, TheProcessEnvironmentIsChangedForThisProcess) {
  ProcessEnvironment env;
  const std::string name = "TWK_RENDER_TEST_VARIABLE";
  ::unsetenv(name.c_str());
  EXPECT_FALSE(env.get(name));
  ASSERT_TRUE(env.set(name, "a b").ok());
  EXPECT_EQ(env.get(name), "a b");
  EXPECT_EQ(env.set("", "x").error(), "Invalid argument");
  ::unsetenv(name.c_str());
}

}  // namespace
}  // namespace twk::core
