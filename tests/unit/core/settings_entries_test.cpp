#include "core/settings_entries.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "support/data_dir.h"

namespace twk::core {
namespace {

using testing::DataDirScope;
using testing::read_all;
using testing::write_all;

struct Panel {
  std::string theme;
  std::int32_t opacity = 0;
  std::optional<std::string> font;
  double width = 0;
  bool operator==(const Panel&) const = default;
};

// theme: one of two names; opacity: clamped to 10..100; font: optional,
// not blank; width: required, at least 1.
const SettingsForm<Panel>& panel_form() {
  static const auto form = SettingsForm<Panel>()
                               .entry("theme", &Panel::theme, std::string("light"),
                                      [](const std::string& t) { return t == "light" || t == "dark"; })
                               .clamped("opacity", &Panel::opacity, 80, 10, 100)
                               .entry("font", &Panel::font, std::nullopt,
                                      [](const std::optional<std::string>& f) { return !f || !f->empty(); })
                               .required("width", &Panel::width, [](const double& w) { return w >= 1; });
  return form;
}

TEST(SettingsEntries, EachEntryTakesItsDefaultWhenMissingOfTheWrongKindOrRefused) {
  struct Case {
    const char* text;
    SettingsVerdict verdict;
    Panel want;  // for usable records
  } cases[] = {
      {R"({"width":5})", SettingsVerdict::kUsable, {"light", 80, std::nullopt, 5}},
      {R"({"theme":"dark","opacity":50,"font":"Mono","width":5,"other":[1]})",
       SettingsVerdict::kUsable,
       {"dark", 50, "Mono", 5}},
      // wrong kind, refused, out of range
      {R"({"theme":7,"opacity":"50","font":3,"width":5})", SettingsVerdict::kUsable, {"light", 80, std::nullopt, 5}},
      {R"({"theme":"blue","opacity":1000,"font":"","width":5})",
       SettingsVerdict::kUsable,
       {"light", 100, std::nullopt, 5}},
      {R"({"opacity":-4,"font":null,"width":5})", SettingsVerdict::kUsable, {"light", 10, std::nullopt, 5}},
      {R"({"opacity":5000000000,"width":5})", SettingsVerdict::kUsable, {"light", 80, std::nullopt, 5}},
      {R"({"opacity":50.5,"width":5})", SettingsVerdict::kUsable, {"light", 80, std::nullopt, 5}},
      // the required entry
      {R"({"theme":"dark"})", SettingsVerdict::kWrongShape, {}},
      {R"({"width":"5"})", SettingsVerdict::kWrongShape, {}},
      {R"({"width":null})", SettingsVerdict::kWrongShape, {}},
      {R"({"width":0.5})", SettingsVerdict::kRejected, {}},
      // not a record at all
      {R"([5])", SettingsVerdict::kWrongShape, {}},
      {R"("dark")", SettingsVerdict::kWrongShape, {}},
      {R"({"width":5,"theme":"dark","width":6})", SettingsVerdict::kWrongShape, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = panel_form().read_text(c.text);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->verdict, c.verdict);
    if (c.verdict == SettingsVerdict::kUsable) {
      EXPECT_EQ(r->value, c.want);
    }
  }
  EXPECT_FALSE(panel_form().read_text("{\"width\":").has_value()) << "not JSON";
  // A repeated key that is not declared, or nested, is no fault.
  EXPECT_EQ(panel_form().read_text(R"({"x":1,"x":2,"n":{"width":1,"width":2},"width":5})")->verdict,
            SettingsVerdict::kUsable);
}

TEST(SettingsEntries, StrictReadsReportTheFirstFaultInTheArgumentReadersWords) {
  struct Case {
    const char* text;
    const char* fault;
    const char* key;
  } cases[] = {
      {R"({"theme":7,"width":5})", "invalid type: integer `7`, expected a string", "theme"},
      {R"({"theme":"blue","width":5})", "invalid value for field `theme`", "theme"},
      {R"({"theme":"dark"})", "missing field `width`", "width"},
      {R"({"opacity":1.5,"width":"x"})", "invalid type: floating point `1.5`, expected i32", "opacity"},
      {R"([1])", "invalid type: sequence, expected a map", ""},
      {R"({"width":1,"width":2})", "duplicate field `width`", "width"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = panel_form().read_text(c.text, Strictness::kStrict);
    ASSERT_TRUE(r.has_value());
    EXPECT_NE(r->verdict, SettingsVerdict::kUsable);
    EXPECT_EQ(r->fault, c.fault);
    EXPECT_EQ(r->fault_key, c.key);
  }
  // Missing entries with a default are no fault, strict or not.
  EXPECT_EQ(panel_form().read_text(R"({"width":2})", Strictness::kStrict)->verdict, SettingsVerdict::kUsable);
}

TEST(SettingsEntries, TheFileReaderKeepsAsideOnlyFilesThatHoldNoRecord) {
  DataDirScope scope;
  const auto path = scope.root() / "panel.json";
  const auto bad = scope.root() / "panel.json.bad";
  struct Case {
    std::optional<std::string> text;  // nullopt: no file
    std::optional<Panel> want;
    bool kept_aside;
  } cases[] = {
      {std::nullopt, std::nullopt, false},
      {R"({"width":3,"opacity":0})", Panel{"light", 10, std::nullopt, 3}, false},
      {R"({"width":0})", std::nullopt, false},  // refused: a record, not used
      {R"({"theme":"dark"})", std::nullopt, true},
      {R"(["secret-words"])", std::nullopt, true},
      {"{\"width\":", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("(no file)"));
    std::filesystem::remove(path);
    std::filesystem::remove(bad);
    if (c.text) write_all(path, *c.text);
    EXPECT_EQ(panel_form().load(SettingsFile(path)), c.want);
    EXPECT_EQ(std::filesystem::exists(bad), c.kept_aside);
    if (c.kept_aside) {
      EXPECT_EQ(read_all(bad), *c.text);
    }
  }
  EXPECT_NE(scope.log().find("[config] panel.json could not be read; kept as panel.json.bad and defaults used "
                             "(member `width` missing, of the wrong kind or repeated)"),
            std::string::npos)
      << scope.log();
  EXPECT_EQ(scope.log().find("secret-words"), std::string::npos) << "the log never quotes a file";

  // A form whose entries all have defaults always gives a record.
  struct Flags {
    bool on = true;
    bool operator==(const Flags&) const = default;
  };
  const auto flags = SettingsForm<Flags>().entry("on", &Flags::on, true);
  std::filesystem::remove(path);
  EXPECT_EQ(flags.load(SettingsFile(path)), Flags{true});
  write_all(path, "[]");
  EXPECT_EQ(flags.load(SettingsFile(path)), Flags{true});
  EXPECT_TRUE(std::filesystem::exists(bad));
  write_all(path, R"({"on":false})");
  EXPECT_EQ(flags.load(SettingsFile(path)), Flags{false});
}

}  // namespace
}  // namespace twk::core
