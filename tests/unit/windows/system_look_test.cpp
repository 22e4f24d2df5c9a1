#include "windows/system_look.h"

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "host/build_config.h"
#include "platform/sim/fake_clock.h"
#include "platform/sim/sim_desktop.h"
#include "windows/window_table.h"

namespace twk::windows {
namespace {

using platform::RegHive;

constexpr std::u16string_view kVersionKey = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

struct Registry {
  platform::FakeClock clock;
  platform::sim::SimDesktop desk{clock};
  platform::Registry& reg() { return desk.registry(); }
  void build(std::u16string v) { reg().set_value(RegHive::kLocalMachine, kVersionKey, u"CurrentBuildNumber", v); }
};

TEST(SystemLook, BuildNumberIsAStrictUnsigned32BitDecimalAndAnythingElseIsZero) {
  struct Case {
    std::u16string value;
    std::uint32_t build;
  } cases[] = {
      {u"22000", 22000},
      {u"21999", 21999},
      {u"22631", 22631},
      {u" \t22631\n", 22631},                    // white space around it
      {u"+22000", 22000},                        // one leading plus
      {std::u16string(u"19045\0\0", 7), 19045},  // trailing terminators dropped
      {u"4294967295", 4294967295u},
      {u"", 0},
      {u"abc", 0},
      {u"+", 0},
      {u"-1", 0},
      {u"++1", 0},
      {u"22 000", 0},
      {u"4294967296", 0},  // above the largest u32
      {u"99999999999999999999", 0},
      {u"\xFF10\xFF10", 0},           // full-width digits are not digits
      {std::u16string(31, u'0'), 0},  // 31 units still fit the 64-byte buffer
      {std::u16string(32, u'1'), 0},  // 32 units do not
  };
  for (const auto& c : cases) {
    Registry r;
    r.build(c.value);
    EXPECT_EQ(windows_build_number(r.reg()), c.build) << utf8::from_utf16(c.value);
  }
  Registry r;
  EXPECT_EQ(windows_build_number(r.reg()), 0u) << "missing";
  r.reg().set_value(RegHive::kLocalMachine, kVersionKey, u"CurrentBuildNumber", std::uint32_t{22631});
  EXPECT_EQ(windows_build_number(r.reg()), 0u) << "a DWORD is not the string value";
  r.build(u"22631");
  r.desk.inject(platform::sim::SimOp::kRegistryRead, platform::sim::Fault::fail_once());
  EXPECT_EQ(windows_build_number(r.reg()), 0u) << "a failing read";
  EXPECT_EQ(windows_build_number(r.reg()), 22631u) << "read afresh on every call";
}

TEST(SystemLook, TheWindows11LookStartsAtBuild22000AndFollowsTheRegistryOnEveryUse) {
  Registry r;
  EXPECT_FALSE(windows11_look(r.reg()));
  r.build(u"21999");
  EXPECT_FALSE(windows11_look(r.reg()));
  r.build(u"22000");
  EXPECT_TRUE(windows11_look(r.reg()));
  r.build(u"x");
  EXPECT_FALSE(windows11_look(r.reg()));
}

TEST(SystemLook, TextScaleFactorIsClampedHundredths) {
  struct Case {
    std::optional<std::uint32_t> value;
    double factor;
  } cases[] = {{std::nullopt, 1.0}, {0, 1.0},    {99, 1.0},   {100, 1.0},         {101, 1.01},
               {125, 1.25},         {225, 2.25}, {250, 2.25}, {0xFFFFFFFFu, 2.25}};
  for (const auto& c : cases) {
    Registry r;
    if (c.value) {
      r.reg().set_value(RegHive::kCurrentUser, u"Software\\Microsoft\\Accessibility", u"TextScaleFactor", *c.value);
    }
    EXPECT_DOUBLE_EQ(text_scale_factor(r.reg()), c.factor) << c.value.value_or(0);
  }
  Registry r;
  r.reg().set_value(RegHive::kCurrentUser, u"Software\\Microsoft\\Accessibility", u"TextScaleFactor",
                    std::u16string(u"150"));
  EXPECT_DOUBLE_EQ(text_scale_factor(r.reg()), 1.0) << "a string value is unreadable";
}

TEST(SystemLook, InitialisationScriptsByteForByte) {
  const std::string acrylic =
      "(function(){var f=function(){document.documentElement.classList.add('acrylic');};if(document.documentElement){"
      "f();}else{document.addEventListener('DOMContentLoaded',f);}})();";
  const std::string tail =
      ";(function(){if(window.__TWK_ACRYLIC){var f=function(){document.documentElement.classList.add('acrylic');};if("
      "document.documentElement){f();}else{document.addEventListener('DOMContentLoaded',f);}}})();";
  EXPECT_EQ(acrylic_script(), acrylic);
  EXPECT_EQ(flag_script(true), "window.__TWK_ACRYLIC=true" + tail);
  EXPECT_EQ(flag_script(false), "window.__TWK_ACRYLIC=false" + tail);
  EXPECT_EQ(init_scripts(InitScript::kAcrylic, true), std::vector<std::string>{acrylic});
  EXPECT_TRUE(init_scripts(InitScript::kAcrylic, false).empty());
  EXPECT_EQ(init_scripts(InitScript::kFlag, false), std::vector<std::string>{"window.__TWK_ACRYLIC=false" + tail});
  EXPECT_TRUE(init_scripts(InitScript::kNone, true).empty());
}

TEST(WindowTable, EveryLabelOfThePagePermissionsHasItsPage) {
  const host::BuildConfig config = host::load_build_config().value();
  std::size_t n = 0;
  for (const std::string& label : config.capability.labels()) {
    const WindowKind* kind = find_window_kind(label);
    ASSERT_NE(kind, nullptr) << label;
    EXPECT_EQ(kind->page, config.capability.page_of(label).value_or("")) << label;
    ++n;
  }
  EXPECT_EQ(n, 20u);
  EXPECT_EQ(find_window_kind("nonsense"), nullptr);
  // Every window a builder makes has its error prefix; the others have none.
  for (const char* label : {"main", "paste-prompt", "preview", "ocr-overlay"}) {
    EXPECT_TRUE(find_window_kind(label)->error_prefix.empty()) << label;
  }
  EXPECT_EQ(find_window_kind("palette")->error_prefix, "Failed to create launcher: ");
  EXPECT_EQ(find_window_kind("ai-provider")->error_prefix, "Failed to create AI window: ");
  EXPECT_EQ(find_window_kind("workflow-results")->error_prefix, "Failed to create workflow results window: ");
}

}  // namespace
}  // namespace twk::windows
