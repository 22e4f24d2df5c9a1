#include "host/capability.h"

#include <gtest/gtest.h>

#include "host/build_config.h"

namespace twk::host {
namespace {

const Capability& cap() {
  static const Capability c = [] {
    auto r = load_build_config();
    if (!r) throw std::runtime_error(r.error());
    return r->capability;
  }();
  return c;
}

TEST(Capability, KnowsTheTwentyLabelsAndTheirPages) {
  EXPECT_EQ(cap().labels().size(), 20u);
  EXPECT_EQ(cap().page_of("main"), "index.html");
  EXPECT_EQ(cap().page_of("palette"), "launcher.html");
  EXPECT_EQ(cap().page_of("ai-provider"), "ai.html");
  EXPECT_EQ(cap().page_of("workflows-manager"), "workflows.html");
  EXPECT_EQ(cap().page_of("preview"), std::nullopt);
  EXPECT_FALSE(cap().knows_label("settings"));
}

TEST(Capability, BaseGrantHoldsEightyFourOperationsByFamily) {
  std::map<std::string, int> families;
  for (const auto& op : cap().base()) ++families[op.substr(0, op.find('.'))];
  EXPECT_EQ(cap().base().size(), 84u);
  EXPECT_EQ(families, (std::map<std::string, int>{{"app", 6},
                                                  {"event", 4},
                                                  {"image", 5},
                                                  {"menu", 20},
                                                  {"path", 8},
                                                  {"resources", 1},
                                                  {"tray", 10},
                                                  {"webview", 4},
                                                  {"window", 26}}));
  for (const auto& label : cap().labels()) {
    for (const auto& op : cap().base()) EXPECT_TRUE(cap().allows(label, op)) << label << " " << op;
  }
}

TEST(Capability, EachLabelHoldsItsCountOfOperations) {
  const std::map<std::string, std::size_t> expected = {
      {"main", 100},        {"actions", 91},     {"action-editor", 88},    {"ai-provider", 88},
      {"ai-result", 89},    {"clipboard", 91},   {"feedback", 88},         {"notification", 85},
      {"nps", 88},          {"ocr-overlay", 87}, {"onboarding", 88},       {"palette", 91},
      {"paste-prompt", 92}, {"preview", 89},     {"prompt-context", 88},   {"typing", 85},
      {"update", 88},       {"voice", 94},       {"workflow-results", 91}, {"workflows-manager", 88}};
  for (const auto& [label, n] : expected) EXPECT_EQ(cap().operations_of(label).size(), n) << label;
}

// The edge cases of the grant table, as a page would meet them.
TEST(Capability, GrantsAndRefusalsAtTheEdges) {
  struct Case {
    const char* label;
    const char* op;
    bool allowed;
  };
  const Case cases[] = {
      {"clipboard", "window.minimize", false},
      {"main", "window.minimize", true},
      {"ai-result", "window.minimize", true},
      {"typing", "window.start_dragging", true},
      {"typing", "window.close", false},
      {"notification", "window.close", true},
      {"notification", "window.show", false},
      {"notification", "window.set_focus", false},
      {"notification", "window.set_position", false},
      {"notification", "window.start_dragging", false},
      {"main", "updater.check", true},
      {"main", "process.restart", true},
      {"update", "updater.check", false},
      {"voice", "updater.download_and_install", false},
      {"main", "window.set_size", true},
      {"main", "window.set_position", false},
      {"palette", "window.set_position", true},
      {"voice", "opener.open_url", true},
      {"voice", "window.reset_microphone", true},
      {"main", "window.reset_microphone", false},
      {"clipboard", "opener.open_url", false},
      {"paste-prompt", "window.set_always_on_top", true},
      {"actions", "window.set_always_on_top", false},
      {"main", "window.set_skip_taskbar", true},
      {"ocr-overlay", "window.start_dragging", false},
      {"preview", "window.minimize", true},
      // Nothing grants the operations the back end keeps for itself.
      {"main", "window.create", false},
      {"main", "window.center", false},
      {"main", "window.set_title", false},
      {"main", "clipboard.write_text", false},
      {"main", "global_shortcut.register", false},
      {"nobody", "event.listen", false},
  };
  for (const auto& c : cases) EXPECT_EQ(cap().allows(c.label, c.op), c.allowed) << c.label << " " << c.op;
  for (const auto& label : cap().labels()) {
    for (const char* op : {"event.listen", "event.unlisten", "event.emit", "event.emit_to"}) {
      EXPECT_TRUE(cap().allows(label, op)) << label;
    }
  }
}

TEST(Capability, ReaderRefusesInconsistentTables) {
  const std::string good =
      R"({"labels":{"a":"a.html","b":null},"base":{"event":["event.emit"]},
          "grant_columns":{"close":["window.close"]},"grants":{"a":["close"]}})";
  auto ok = parse_capability(good);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(ok->allows("a", "window.close"));
  EXPECT_FALSE(ok->allows("b", "window.close"));
  EXPECT_TRUE(ok->allows("b", "event.emit"));

  struct Case {
    std::string text;
    std::string needle;
  };
  const std::vector<Case> cases = {
      {R"({"labels":{},"base":{"event":["window.close"]},"grant_columns":{},"grants":{}})", "not of family"},
      {R"({"labels":{"a":"x"},"base":{},"grant_columns":{},"grants":{"z":[]}})", "unknown label"},
      {R"({"labels":{"a":"x"},"base":{},"grant_columns":{},"grants":{"a":["fly"]}})", "unknown grant column"},
      {R"({"labels":{"a":"x"},"base":{"event":["event.emit","event.emit"]},"grant_columns":{},"grants":{}})",
       "repeated"},
      {R"({"labels":{"a":"x"},"base":{},"grant_columns":{"c":["window.close"],"d":["window.close"]},
          "grants":{"a":["c","d"]}})",
       "twice"},
      {R"({"labels":{"a":1},"base":{},"grant_columns":{},"grants":{}})", "page of a"},
      {R"({"labels":{}})", "missing object"},
  };
  for (const auto& c : cases) {
    auto r = parse_capability(c.text);
    ASSERT_FALSE(r) << c.needle;
    EXPECT_NE(r.error().find(c.needle), std::string::npos) << r.error();
  }
}

}  // namespace
}  // namespace twk::host
