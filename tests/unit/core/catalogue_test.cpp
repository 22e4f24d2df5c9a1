#include "core/commands/catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "core/commands/core_commands.h"
#include "platform/sim/fake_clock.h"

namespace twk::core::commands {
namespace {

TEST(Catalogue, HoldsEveryCommandOnceWithItsKind) {
  const auto& all = command_catalogue();
  ASSERT_EQ(all.size(), kCatalogueSize);
  std::set<std::string_view> names;
  std::map<CommandKind, int> kinds;
  for (const CommandSpec& c : all) {
    EXPECT_TRUE(names.insert(c.name).second) << "twice: " << c.name;
    ++kinds[c.kind];
    // snake_case names, camelCase keys.
    EXPECT_TRUE(std::all_of(c.name.begin(), c.name.end(), [](char ch) { return std::islower(ch) || ch == '_'; }))
        << c.name;
    for (std::string_view key : c.keys) {
      EXPECT_TRUE(std::islower(key.front()) && key.find('_') == std::string_view::npos) << c.name << " " << key;
    }
    EXPECT_EQ(find_in_catalogue(c.name), &c);
  }
  // 100 sync commands, nine of which wait and so run on the blocking worker.
  EXPECT_EQ(kinds[CommandKind::kSync] + kinds[CommandKind::kBlocking], 100);
  EXPECT_EQ(kinds[CommandKind::kAsync], 44);
  std::set<std::string_view> blocking;
  for (const CommandSpec& c : all) {
    if (c.kind == CommandKind::kBlocking) blocking.insert(c.name);
  }
  EXPECT_EQ(blocking, (std::set<std::string_view>{"test_byok_key", "detect_text", "write_and_paste", "apply_ai_result",
                                                  "ocr_clipboard_image", "get_app_context", "retry_pending_paste",
                                                  "paste_clipboard_image", "get_region_ocr_frame"}));
  EXPECT_EQ(find_in_catalogue("Get_triggers"), nullptr);
  EXPECT_EQ(find_in_catalogue("get_triggers "), nullptr);
  const CommandSpec* report = find_in_catalogue("report_viewport");
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->keys, (std::vector<std::string_view>{"label", "cssW", "cssH", "dpr", "scrollW", "scrollH",
                                                         "expectedW", "expectedH"}));
}

TEST(Catalogue, StrayMisspeltWronglyKindedOrWronglyKeyedRegistrationsAreFound) {
  CommandTable table;
  table.add("is_ready", CommandKind::kSync, {}, [] { return true; });
  EXPECT_TRUE(catalogue_mismatches(table).empty());
  table.add("is_redy", CommandKind::kSync, {}, [] { return true; });
  table.add("detect_text", CommandKind::kSync, {}, [] { return true; });
  table.add("show_launcher", CommandKind::kSync, {}, [] {});
  table.add("set_trigger_word", CommandKind::kSync, {"trigger_word"}, [](std::string) {});
  table.add("copy_result", CommandKind::kSync, {"html", "text"}, [](std::string, std::string) {});
  const auto problems = catalogue_mismatches(table);
  EXPECT_EQ(problems, (std::vector<std::string>{
                          "command copy_result reads the keys (html, text) but should read (text, html)",
                          "command detect_text is registered as sync but is blocking",
                          "command is_redy is not in the catalogue",
                          "command set_trigger_word reads the keys (trigger_word) but should read (word)",
                          "command show_launcher is registered as sync but is async",
                      }));
}

TEST(Catalogue, TheCoreRegistersItsOwnCommandsFaithfully) {
  platform::FakeClock clock;
  platform::ThreadSpawner threads(clock);
  platform::RecordingOpener opener;
  RecordingEventSink events;
  SharedState state;
  CommandTable table;
  register_core_commands(table, CoreCommandDeps{state, opener, [](int) {}, &events});
  register_get_triggers(table, [] { return std::vector<std::string>{}; });
  register_undo_last(table, threads, [] {});
  EXPECT_TRUE(catalogue_mismatches(table).empty());
  EXPECT_EQ(table.size(), 16u);
  const auto missing = unregistered_commands(table);
  EXPECT_EQ(missing.size(), kCatalogueSize - 16);
  for (const CommandSpec* c : missing) EXPECT_EQ(table.find(c->name), nullptr);
  EXPECT_EQ(missing.front()->name, "frontend_ready");  // catalogue order
}

}  // namespace
}  // namespace twk::core::commands
