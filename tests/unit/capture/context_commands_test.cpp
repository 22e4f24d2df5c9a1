// The three context commands through the command table and dispatcher: the
// offered text from automation or the clipboard and its label, the stored
// working text, the suggestions per stored context, and code detection.
#include "capture/context_commands.h"

#include <gtest/gtest.h>

#include "capture/app_context.h"
#include "unit/capture/capture_env.h"

namespace twk::capture {
namespace {

namespace apps = platform::sim::apps;
using core::commands::CommandKind;
using platform::sim::JournalKind;
using platform::sim::SimOp;

struct ContextRig : CommandRig {
  ContextRig() { register_context_commands(table, env.services); }
  OrderedJson ok(const char* name, const Json& args = Json::object()) {
    auto reply = call(name, args);
    EXPECT_TRUE(reply.ok()) << (reply.ok() ? "" : reply.error());
    return reply.ok() ? *reply : OrderedJson();
  }
  std::tuple<std::string, std::string, bool> working_text() {
    return env.state.with(
        [](core::AppState& s) { return std::make_tuple(s.context_text, s.context_label, s.context_is_selection); });
  }
};

std::vector<std::string> action_ids(const OrderedJson& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(a.at("id").get<std::string>());
  return out;
}

TEST(ContextCommands, KindsAndKeys) {
  ContextRig rig;
  const std::tuple<const char*, CommandKind, std::vector<std::string>> want[] = {
      {"get_app_context", CommandKind::kBlocking, {}},
      {"get_context_actions", CommandKind::kSync, {}},
      {"detect_code_context", CommandKind::kSync, {"text"}},
  };
  for (const auto& [name, kind, keys] : want) {
    const auto* cmd = rig.table.find(name);
    ASSERT_NE(cmd, nullptr) << name;
    EXPECT_EQ(cmd->kind, kind) << name;
    EXPECT_EQ(cmd->keys, keys) << name;
  }
}

TEST(DetectCodeContextCommand, CodeOrNotAndTheLanguage) {
  ContextRig rig;
  const std::pair<const char*, const char*> cases[] = {
      {"", R"({"is_code":false,"language":"Unknown"})"},
      {"{}", R"({"is_code":true,"language":"Unknown"})"},
      {"fn main() -> i32 { let x = 1; x }", R"({"is_code":true,"language":"Rust"})"},
      {"Thanks for the update, see you on Monday.", R"({"is_code":false,"language":"Unknown"})"},
      // Not code, although a language rule would hold: no language then.
      {"Please SELECT one option.", R"({"is_code":false,"language":"Unknown"})"},
      {"SELECT id, name FROM users WHERE id = (SELECT max(id) FROM t);", R"({"is_code":true,"language":"SQL"})"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(dump_compact(rig.ok("detect_code_context", Json{{"text", text}})), want);
  }
}

TEST(GetContextActionsCommand, FollowsTheStoredContext) {
  ContextRig rig;
  OrderedJson reply = rig.ok("get_context_actions");
  ASSERT_EQ(reply.size(), 7u);  // no context yet: the defaults
  EXPECT_EQ(dump_compact(reply[0]),
            R"({"id":"fix","name":"Fix Grammar","description":"Fix grammar, spelling, and punctuation",)"
            R"("icon":"✍️","mode":"fix"})");

  rig.env.state.with([](core::AppState& s) {
    s.app_context = AppContext{"brave.exe", "bsky.app", AppCategory::kSocial};
  });
  reply = rig.ok("get_context_actions");
  EXPECT_EQ(action_ids(reply), (std::vector<std::string>{"improve_post", "shorten", "fix"}));
  EXPECT_EQ(reply[0].at("mode"), "elaborate");

  // The stored record counts, not the window in front.
  apps::terminal(rig.env.desk);
  EXPECT_EQ(rig.ok("get_context_actions").size(), 3u);
}

TEST(GetAppContextCommand, ASelectionInABrowserOnASocialSite) {
  ContextRig rig;
  apps::Browser web = apps::browser(rig.env.desk, "Feed | LinkedIn - Google Chrome", "page", "great news everyone");
  rig.env.desk.select(web.input, 6, 10);
  remember_foreground_app(rig.env.services);
  rig.env.desk.set_clipboard_text("keep me");

  const OrderedJson reply = rig.ok("get_app_context");
  EXPECT_EQ(reply.at("app_name"), "chrome.exe");
  EXPECT_EQ(reply.at("app_category"), "Social");
  EXPECT_EQ(reply.at("detected_text"), "news");
  EXPECT_EQ(reply.at("has_selection"), true);
  EXPECT_EQ(reply.at("text_preview"), "Selected: \"news\"");
  ASSERT_EQ(reply.at("actions").size(), 3u);
  EXPECT_EQ(dump_compact(reply.at("actions")[0]),
            R"({"category":"Suggested","description":"Make it more engaging","icon":"✨","id":"improve_post",)"
            R"("label":"Improve Post","shortcut":""})");
  std::vector<std::string> keys;
  for (const auto& item : reply.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"actions", "app_category", "app_name", "detected_text", "has_selection",
                                            "text_preview"}));

  // Stored as the launcher's working text; the clipboard was not touched.
  EXPECT_EQ(rig.working_text(), std::make_tuple(std::string("news"), std::string("Selected: \"news\""), true));
  EXPECT_EQ(rig.env.desk.clipboard_text(), "keep me");
  EXPECT_EQ(rig.env.desk.calls(SimOp::kClipboardRead), 0u);
}

TEST(GetAppContextCommand, WhereTheOfferedTextComesFrom) {
  const std::string long_text(120, 'w');
  enum class Setup { kCaretInField, kUnreadableWithClipboard, kHungWithClipboard, kDetectionOff, kNothing, kImageOnly };
  struct Case {
    const char* name;
    Setup setup;
    std::string detected;
    std::string preview;
    bool selection;
  } const cases[] = {
      {"caret in a web field: its paragraph", Setup::kCaretInField, "first line", "In field: \"first line\"", false},
      {"an unreadable field: the clipboard, trimmed", Setup::kUnreadableWithClipboard, "copied words",
       "From clipboard: \"copied words\"", false},
      {"a hung application: the clipboard after the wait", Setup::kHungWithClipboard, "copied words",
       "From clipboard: \"copied words\"", false},
      {"detection switched off: the clipboard", Setup::kDetectionOff, "copied words",
       "From clipboard: \"copied words\"", false},
      {"nothing anywhere", Setup::kNothing, "", "", false},
      {"a clipboard holding only an image", Setup::kImageOnly, "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContextRig rig;
    auto& desk = rig.env.desk;
    switch (c.setup) {
      case Setup::kCaretInField: {
        apps::Browser web = apps::browser(desk, "Form - Google Chrome", "page", "first line\nsecond");
        desk.select(web.input, 3, 3);
        desk.set_clipboard_text("copied words");
        break;
      }
      case Setup::kUnreadableWithClipboard:
        apps::unreadable_field(desk, "secret");
        desk.set_clipboard_text("  copied words \n");
        break;
      case Setup::kHungWithClipboard:
        apps::hung_app(desk, "frozen");
        desk.set_clipboard_text("copied words");
        break;
      case Setup::kDetectionOff:
        apps::notepad(desk, "field text");
        rig.env.state.with([](core::AppState& s) { s.uia_detection_enabled = false; });
        desk.set_clipboard_text("copied words");
        break;
      case Setup::kNothing:
        apps::unreadable_field(desk, "secret");
        break;
      case Setup::kImageOnly:
        apps::unreadable_field(desk, "secret");
        desk.set_clipboard_image({1, 1, {0, 0, 0, 255}});
        break;
    }
    const auto t0 = rig.env.now_ms();
    const OrderedJson reply = rig.ok("get_app_context");
    EXPECT_LE(rig.env.now_ms() - t0, 1000);  // at most the detection's 800 ms
    EXPECT_EQ(reply.at("detected_text"), c.detected);
    EXPECT_EQ(reply.at("text_preview"), c.preview);
    EXPECT_EQ(reply.at("has_selection"), c.selection);
    EXPECT_EQ(reply.at("app_name"), "");  // no context stored yet
    EXPECT_EQ(reply.at("app_category"), "Other");
    EXPECT_EQ(reply.at("actions").size(), 7u);
    EXPECT_EQ(std::get<0>(rig.working_text()), c.detected);
  }
}

TEST(GetAppContextCommand, LongTextsGetAShortPreview) {
  ContextRig rig;
  apps::unreadable_field(rig.env.desk);
  rig.env.desk.set_clipboard_text(std::string(120, 'w'));
  const OrderedJson reply = rig.ok("get_app_context");
  EXPECT_EQ(reply.at("detected_text"), std::string(120, 'w'));
  EXPECT_EQ(reply.at("text_preview"), "From clipboard: \"" + std::string(78, 'w') + "...\"");
}

TEST(GetAppContextCommand, AStoredWorkingTextIsAnsweredWithoutLooking) {
  ContextRig rig;
  apps::Browser web = apps::browser(rig.env.desk, "Form - Google Chrome", "page", "other words");
  rig.env.desk.select(web.input, 0, 5);
  rig.env.state.with([](core::AppState& s) {
    s.app_context = AppContext{"slack.exe", "Slack", AppCategory::kMessaging};
    s.context_text = " earlier text ";
    s.context_label = "From clipboard: \"earlier text\"";
  });
  rig.env.desk.journal().clear();
  const OrderedJson reply = rig.ok("get_app_context");
  EXPECT_EQ(reply.at("detected_text"), " earlier text ");
  EXPECT_EQ(reply.at("text_preview"), "From clipboard: \"earlier text\"");
  EXPECT_EQ(reply.at("has_selection"), false);
  EXPECT_EQ(reply.at("app_name"), "slack.exe");
  EXPECT_EQ(reply.at("app_category"), "Messaging");
  EXPECT_EQ(reply.at("actions")[0].at("id"), "reply");
  EXPECT_TRUE(rig.env.lines({JournalKind::kUia}).empty());
  EXPECT_EQ(rig.env.desk.calls(SimOp::kClipboardRead), 0u);

  // A blank stored text counts as none.
  rig.env.state.with([](core::AppState& s) { s.context_text = " \n "; });
  EXPECT_EQ(rig.ok("get_app_context").at("detected_text"), "other");
}

}  // namespace
}  // namespace twk::capture
