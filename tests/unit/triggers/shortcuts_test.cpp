#include <gtest/gtest.h>

#include "core/commands/command_table.h"
#include "core/settings_file.h"
#include "platform/keys.h"
#include "support/data_dir.h"
#include "triggers/accelerator.h"
#include "triggers/builtin_shortcuts.h"

namespace twk::triggers {
namespace {

namespace fs = std::filesystem;
using testing::DataDirScope;
using testing::read_all;
using testing::write_all;

constexpr std::uint8_t C = modifier::kControl, S = modifier::kShift, A = modifier::kAlt, M = modifier::kMeta;

AccelKey letter(char c) { return static_cast<AccelKey>(static_cast<int>(AccelKey::kA) + (c - 'A')); }
AccelKey digit(int d) { return static_cast<AccelKey>(static_cast<int>(AccelKey::kDigit0) + d); }

TEST(Accelerator, ParseTable) {
  struct Case {
    const char* text;
    std::optional<Accelerator> want;
  } cases[] = {
      {"ctrl+shift+a", Accelerator{C | S, letter('A')}},
      {"CTRL+SHIFT+A", Accelerator{C | S, letter('A')}},
      {"Shift+Ctrl+A", Accelerator{C | S, letter('A')}},
      {"A+Ctrl", Accelerator{C, letter('A')}},
      {"Control+Alt+Digit5", Accelerator{C | A, digit(5)}},
      {"Ctrl+Alt+5", Accelerator{C | A, digit(5)}},
      {"Win+Space", Accelerator{M, AccelKey::kSpace}},
      {"Meta+Space", Accelerator{M, AccelKey::kSpace}},
      {"cmd+space", Accelerator{M, AccelKey::kSpace}},
      {"Ctrl+Esc", Accelerator{C, AccelKey::kEscape}},
      {"Ctrl+Escape", Accelerator{C, AccelKey::kEscape}},
      {"Ctrl+Return", std::nullopt},
      {"Ctrl+F12", Accelerator{C, AccelKey::kF12}},
      {"Ctrl+f1", Accelerator{C, AccelKey::kF1}},
      {"Ctrl+F13", std::nullopt},
      {"Ctrl+F0", std::nullopt},
      {"Ctrl+F01", std::nullopt},
      {"A", std::nullopt},
      {"F5", std::nullopt},
      {"Space", std::nullopt},
      {"Ctrl+Shift", std::nullopt},
      {"", std::nullopt},
      {"Ctrl + A", std::nullopt},
      {"Ctrl+A+B", Accelerator{C, letter('B')}},
      {"Ctrl+Foo+A", Accelerator{C, letter('A')}},
      {"Ctrl+A+Foo", std::nullopt},
      {"Ctrl++A", Accelerator{C, letter('A')}},
      {"Ctrl+A+", std::nullopt},
      {"Ctrl+Ctrl+ctrl+A", Accelerator{C, letter('A')}},
      {"Ctrl+Shift+Alt+Win+Tab", Accelerator{C | S | A | M, AccelKey::kTab}},
      {"Alt+Enter", Accelerator{A, AccelKey::kEnter}},
      {" Ctrl+Alt+L", Accelerator{A, letter('L')}},  // " Ctrl" names nothing
      {"Ctrl+Digit10", std::nullopt},
      {"Ctrl+Option+A", Accelerator{C, letter('A')}},
      {"Super+A", std::nullopt},
      {"Ctrl+Del", std::nullopt},
      {"Ctrl+Up", std::nullopt},
      {"Ctrl+,", std::nullopt},
      {"Shıft+Ctrl+A", Accelerator{S | C, letter('A')}},  // dotless i upper-cases to I
      {"Ctrl+ſpace", Accelerator{C, AccelKey::kSpace}},   // long s upper-cases to S
      {"Ctrl+é", std::nullopt},
      {"Ctrl+\xFF", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_shortcut(c.text), c.want);
  }
}

TEST(Accelerator, PrintedFormsReadBack) {
  for (std::uint8_t mods = 1; mods < 16; ++mods) {
    for (int k = 0; k <= static_cast<int>(AccelKey::kEscape); ++k) {
      const Accelerator a{mods, static_cast<AccelKey>(k)};
      EXPECT_EQ(parse_shortcut(format_accelerator(a)), a) << format_accelerator(a);
    }
  }
  EXPECT_EQ(format_accelerator({C | S, letter('A')}), "Ctrl+Shift+A");
  EXPECT_EQ(format_accelerator({M | A, digit(7)}), "Alt+Win+7");
  EXPECT_EQ(key_code(letter('Q')), "KeyQ");
  EXPECT_EQ(key_code(digit(0)), "Digit0");
  EXPECT_EQ(key_code(static_cast<AccelKey>(static_cast<int>(AccelKey::kF1) + 9)), "F10");
  EXPECT_EQ(key_code(AccelKey::kEscape), "Escape");
  EXPECT_EQ(key_virtual_code(letter('Z')), platform::vk::kA + 25);
  EXPECT_EQ(key_virtual_code(digit(3)), platform::vk::k0 + 3);
  EXPECT_EQ(key_virtual_code(AccelKey::kF12), platform::vk::kF1 + 11);
  EXPECT_EQ(key_virtual_code(AccelKey::kEnter), platform::vk::kReturn);
}

TEST(BuiltinShortcuts, DefaultsAndLabels) {
  const BuiltinShortcuts d = default_builtin_shortcuts();
  EXPECT_EQ(d, BuiltinShortcuts{});  // the record's own defaults agree
  EXPECT_EQ(builtin_shortcuts_to_compact_json(d),
            R"({"palette":"","actions":"Ctrl+Shift+A","clipboard":"Ctrl+Shift+V","voice":"Ctrl+Shift+M",)"
            R"("ocr":"Ctrl+Shift+O","undo":"Ctrl+Shift+Z","summarize":"Ctrl+Shift+G","show_app":"Ctrl+Shift+Space"})");
  std::vector<std::string> labels;
  for (const auto& s : kBuiltinRegistrationOrder) labels.emplace_back(s.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Launcher", "Clipboard Panel", "Voice Popup", "Quick Actions",
                                              "Screen Text", "Undo", "Summarize Page", "Open Tarnwick"}));
  // Every non-empty default is a valid accelerator.
  for (const auto& s : kBuiltinFields) {
    if (!(d.*s.member).empty()) {
      EXPECT_TRUE(parse_shortcut(d.*s.member)) << s.field;
    }
  }
}

TEST(BuiltinShortcuts, Validation) {
  BuiltinShortcuts s = default_builtin_shortcuts();
  EXPECT_TRUE(validate_builtin_shortcuts(s).ok());
  s.actions = "Ctrl+Foo";
  EXPECT_EQ(validate_builtin_shortcuts(s).error(), "Quick Actions is not a valid shortcut: Ctrl+Foo");
  s = default_builtin_shortcuts();
  s.palette = " Ctrl+Alt+L";  // reads as Alt+L
  EXPECT_TRUE(validate_builtin_shortcuts(s).ok());
  s.palette = " Ctrl+Alt+";
  EXPECT_EQ(validate_builtin_shortcuts(s).error(), "Command Palette is not a valid shortcut:  Ctrl+Alt+");
  s.palette = "   ";
  s.undo = "nonsense";  // not checked
  EXPECT_TRUE(validate_builtin_shortcuts(s).ok());
  s.ocr = "O";
  EXPECT_EQ(validate_builtin_shortcuts(s).error(), "Screen text is not a valid shortcut: O");
}

class ShortcutFile : public ::testing::Test {
 protected:
  fs::path path() const { return scope_.data_dir() / "builtin-shortcuts.json"; }
  DataDirScope scope_;
};

TEST_F(ShortcutFile, LoadResults) {
  BuiltinShortcuts actions_only = default_builtin_shortcuts();
  actions_only.actions = "Ctrl+Alt+A";
  BuiltinShortcuts palette_only = default_builtin_shortcuts();
  palette_only.palette = "Ctrl+Alt+L";
  struct Case {
    std::optional<std::string> file;
    BuiltinShortcuts want;
    bool kept_aside;
  } cases[] = {
      {std::nullopt, default_builtin_shortcuts(), false},
      {R"({"actions": "Ctrl+Alt+A"})", actions_only, false},
      {R"({"actions": "Ctrl+Alt+A", "Actions": 5, "other": null, "x": {"actions": 1, "actions": 2}})", actions_only,
       false},
      {" \t\r\n[\"Ctrl+Alt+L\"]\n ", palette_only, false},
      {"[]", default_builtin_shortcuts(), false},
      {R"({"actions": "anything at all"})",
       [] {
         BuiltinShortcuts s = default_builtin_shortcuts();
         s.actions = "anything at all";
         return s;
       }(),
       false},
      {R"({"voice": null, "actions": "Ctrl+Alt+A"})", default_builtin_shortcuts(), true},
      {R"({"actions": 1})", default_builtin_shortcuts(), true},
      {R"({"actions": "Ctrl+Alt+A", "actions": "Ctrl+Alt+B"})", default_builtin_shortcuts(), true},
      {R"({"actions": "Ctrl+Alt+A"} x)", default_builtin_shortcuts(), true},
      {"\xEF\xBB\xBF{\"actions\": \"Ctrl+Alt+A\"}", default_builtin_shortcuts(), true},
      {R"(["a","b","c","d","e","f","g","h","i"])", default_builtin_shortcuts(), true},
      {R"(["a", 1])", default_builtin_shortcuts(), true},
      {R"("Ctrl+A")", default_builtin_shortcuts(), true},
      {"", default_builtin_shortcuts(), true},
      {"{\"actions\": \"\xC3\"}", default_builtin_shortcuts(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.value_or("(no file)"));
    fs::remove(path());
    fs::remove(fs::path(path().string() + ".bad"));
    if (c.file) write_all(path(), *c.file);
    EXPECT_EQ(load_builtin_shortcuts(), c.want);
    EXPECT_EQ(fs::exists(fs::path(path().string() + ".bad")), c.kept_aside);
  }
}

TEST_F(ShortcutFile, SavedFileReadsBackInRecordOrder) {
  BuiltinShortcuts s = default_builtin_shortcuts();
  s.palette = "Ctrl+Alt+\"L\"\\";
  s.undo = "";
  save_builtin_shortcuts(s);
  EXPECT_EQ(read_all(path()),
            "{\n"
            "  \"palette\": \"Ctrl+Alt+\\\"L\\\"\\\\\",\n"
            "  \"actions\": \"Ctrl+Shift+A\",\n"
            "  \"clipboard\": \"Ctrl+Shift+V\",\n"
            "  \"voice\": \"Ctrl+Shift+M\",\n"
            "  \"ocr\": \"Ctrl+Shift+O\",\n"
            "  \"undo\": \"\",\n"
            "  \"summarize\": \"Ctrl+Shift+G\",\n"
            "  \"show_app\": \"Ctrl+Shift+Space\"\n"
            "}");
  EXPECT_EQ(load_builtin_shortcuts(), s);

  // A failed write is ignored and leaves the old file.
  core::set_write_fault_for_tests(3);
  save_builtin_shortcuts(default_builtin_shortcuts());
  EXPECT_EQ(load_builtin_shortcuts(), s);
}

TEST(BuiltinShortcuts, CommandArgumentUsesTheSameReader) {
  core::commands::CommandTable table;
  BuiltinShortcuts got;
  table.add("set_builtin_shortcuts", core::commands::CommandKind::kSync, {"shortcuts"},
            [&](BuiltinShortcuts s) { got = s; });
  const auto* cmd = table.find("set_builtin_shortcuts");
  ASSERT_TRUE(cmd->invoke(*parse_json(R"({"shortcuts":{"actions":"Ctrl+Alt+A"}})")).ok());
  EXPECT_EQ(got.actions, "Ctrl+Alt+A");
  EXPECT_EQ(got.clipboard, "Ctrl+Shift+V");
  auto bad = cmd->invoke(*parse_json(R"({"shortcuts":{"voice":null}})"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(),
            "invalid args `shortcuts` for command `set_builtin_shortcuts`: invalid type: null, expected a string");
}

}  // namespace
}  // namespace twk::triggers
