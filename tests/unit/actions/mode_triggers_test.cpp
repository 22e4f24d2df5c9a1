// Mode triggers on a simulated field against the loopback peer: each scope
// succeeds and fails, and a failure leaves the field as the user had it.
#include "actions/mode_triggers.h"

#include <gtest/gtest.h>

#include "actions/keyboard_routines.h"
#include "platform/sim/fixture_apps.h"
#include "unit/actions/run_env.h"

namespace twk::actions {
namespace {

namespace apps = platform::sim::apps;
using ai::testing::Reply;
using triggers::TriggerScope;

triggers::TriggerMatch match_of(TriggerScope scope, std::size_t erase_count, std::optional<std::string> text = {}) {
  triggers::TriggerMatch m;
  m.trigger.pattern = ";fix";
  m.trigger.scope = scope;
  m.trigger.action = {triggers::TriggerAction::Kind::kAiMode, "fix"};
  m.erase_count = erase_count;
  m.text = std::move(text);
  return m;
}

TEST(ModeTrigger, EachScopeSucceedsOrGivesTheFieldBack) {
  struct Case {
    const char* what;
    TriggerScope scope;
    std::string field;
    std::size_t erase_count;
    std::optional<std::string> typed;
    std::optional<std::string> clipboard;
    bool service_fails;
    std::optional<std::string> sent;  // none: no request
    std::string field_after;
  };
  const std::vector<Case> cases = {
      {"sentence", TriggerScope::kSentence, "helo wrld ;fix", 4, {}, {}, false, "helo wrld ", "FIXED"},
      {"sentence, service fails",
       TriggerScope::kSentence,
       "helo wrld ;fix",
       4,
       {},
       {},
       true,
       "helo wrld ",
       "helo wrld ;fix"},
      {"sentence holding only the trigger sends it whole",
       TriggerScope::kSentence,
       ";fix",
       4,
       {},
       {},
       false,
       ";fix",
       "FIXED"},
      {"following text", TriggerScope::kFollowingText, "abc ;fix helo", 9, "helo", {}, false, "helo", "abc FIXED"},
      {"following text, service fails",
       TriggerScope::kFollowingText,
       "abc ;fix helo",
       9,
       "helo",
       {},
       true,
       "helo",
       "abc ;fix helo"},
      {"following text without text", TriggerScope::kFollowingText, "abc ;fix", 4, {}, {}, false, {}, "abc ;fix"},
      {"selection", TriggerScope::kSelection, "teh cat", 0, {}, "teh cat", false, "teh cat", "FIXED"},
      {"selection, service fails: nothing of the field is kept",
       TriggerScope::kSelection,
       "teh cat",
       0,
       {},
       "teh cat",
       true,
       "teh cat",
       ""},
      {"standalone", TriggerScope::kStandalone, "abc", 0, {}, {}, false, {}, "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::RunEnv env;
    if (c.service_fails) {
      env.peer.always("POST", "/api/process", Reply::json(500, R"({"error":"boom"})"));
    } else {
      env.answer("FIXED");
    }
    auto editor = apps::notepad(env.desk, c.field);
    if (c.clipboard) env.desk.set_clipboard_text(*c.clipboard);

    run_mode_trigger(env.runs, match_of(c.scope, c.erase_count, c.typed), "fix", std::nullopt);

    EXPECT_EQ(env.desk.text(editor.field), c.field_after) << env.desk.journal().dump();
    const auto requests = env.peer.requests_to("POST", "/api/process");
    ASSERT_EQ(requests.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_EQ(requests[0].json().value()["text"], *c.sent);
    }
    const auto starts = env.events.named("action-start");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].payload, OrderedJson::parse(R"({"action":"Auto: ;fix","trigger":true})"));
    const bool succeeded = c.sent && !c.service_fails;
    EXPECT_EQ(env.events.named("action-done").size(), succeeded ? 1u : 0u);
    EXPECT_EQ(env.snapshot().undo_stack.size(), succeeded ? 1u : 0u);
    const bool reported = !succeeded && c.scope != TriggerScope::kStandalone;
    EXPECT_EQ(env.events.named("action-error").size(), reported ? 1u : 0u);
    if (succeeded) {
      EXPECT_EQ(env.events.named("action-done")[0].payload,
                OrderedJson::parse(R"({"message":"Auto-trigger: ;fix","type":"fix","original":")" + *c.sent +
                                   R"(","result":"FIXED","trigger":true})"));
    }
  }
}

// Applications that need the paste message get it first; Ctrl+V follows
// only when the text did not land, so the answer is in the field once.
TEST(ModeTrigger, TheAnswerIsPastedOnceInApplicationsThatTakeThePasteMessage) {
  using Launch = platform::sim::SimApp (*)(platform::sim::SimDesktop&, std::string_view, bool);
  const std::pair<const char*, Launch> launches[] = {
      {"note app (paste message and Ctrl+V both land)", &apps::note_app},
      {"word processor (a document)", &apps::word_processor},
      {"notepad (Ctrl+V only)", &apps::notepad},
  };
  for (const auto& [what, launch] : launches) {
    SCOPED_TRACE(what);
    testing::RunEnv env;
    env.answer("FIXED");
    auto editor = launch(env.desk, "Hi ;fix helo", true);
    run_mode_trigger(env.runs, match_of(TriggerScope::kFollowingText, 9, "helo"), "fix", std::nullopt);
    EXPECT_EQ(env.desk.text(editor.field), "Hi FIXED") << env.desk.journal().dump();
  }
}

TEST(ModeTrigger, SignedOutGivesTheTakenTextBackWithoutARequest) {
  testing::RunEnv env;
  env.state.with([](core::AppState& s) { s.auth_token.clear(); });
  auto editor = apps::notepad(env.desk, "helo wrld ;fix");
  run_mode_trigger(env.runs, match_of(TriggerScope::kSentence, 4), "fix", std::nullopt);
  EXPECT_EQ(env.peer.count(), 0u);
  EXPECT_EQ(env.desk.text(editor.field), "helo wrld ;fix");
  EXPECT_EQ(env.error_line(), "[action] signed-out failed: Please sign in again from the Tarnwick window.");
}

// A field that cuts nothing, with "secret" on the clipboard: the old
// clipboard text is not taken for the field's text.
TEST(ModeTrigger, AFieldThatCutsNothingSendsNothingAndKeepsTheClipboard) {
  testing::RunEnv env;
  env.answer("never");
  auto field = apps::stubborn_field(env.desk, "words ;fix", platform::sim::PasteMode::kAccept, /*cut_ignored=*/true);
  env.desk.set_uia(field.field, platform::sim::UiaSpec{.readable = false});
  env.desk.set_clipboard_text("secret");
  run_mode_trigger(env.runs, match_of(TriggerScope::kSentence, 4), "fix", std::nullopt);
  EXPECT_EQ(env.peer.count(), 0u);
  EXPECT_EQ(env.error_line(), "[action] usage failed: 61 chars") << env.data.log();
  EXPECT_EQ(env.desk.clipboard_text(), "secret");
  EXPECT_EQ(env.desk.text(field.field), "words ;fix");
}

TEST(ModeTrigger, ReviewShowsTheResultInsteadOfPastingAndTheNotificationFollowsOnlyAPaste) {
  struct Case {
    const char* what;
    bool review;
    std::string action;
    std::string undo_shortcut;
    bool pasted;
    bool notified;
  };
  const std::vector<Case> cases = {
      {"paste with the undo shortcut set", false, "fix", "Ctrl+Shift+Z", true, true},
      {"paste with the undo shortcut cleared", false, "fix", "  ", true, false},
      {"review before insert", true, "fix", "Ctrl+Shift+Z", false, false},
      {"ask always goes to the window", false, "ask", "Ctrl+Shift+Z", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::RunEnv env;
    env.answer("FIXED");
    env.state.with([&](core::AppState& s) {
      s.review_before_insert = c.review;
      s.builtin_shortcuts.undo = c.undo_shortcut;
    });
    std::vector<std::string> shown;
    std::vector<std::string> notified;
    env.runs.windows.show_trigger_result = [&](const std::string& source, const std::string& result,
                                               const std::string& mode) {
      shown = {source, result, mode};
    };
    env.runs.windows.notify_text_replaced = [&](const std::string& accelerator) { notified.push_back(accelerator); };
    auto editor = apps::notepad(env.desk, "abc ;fix helo");
    run_mode_trigger(env.runs, match_of(TriggerScope::kFollowingText, 9, "helo"), c.action, std::nullopt);

    EXPECT_EQ(env.desk.text(editor.field), c.pasted ? "abc FIXED" : "abc ") << "the trigger is erased either way";
    const std::vector<std::string> want_shown =
        c.pasted ? std::vector<std::string>() : std::vector<std::string>({"helo", "FIXED", c.action});
    const std::vector<std::string> want_notified =
        c.notified ? std::vector<std::string>({"Ctrl+Shift+Z"}) : std::vector<std::string>();
    EXPECT_EQ(shown, want_shown);
    EXPECT_EQ(notified, want_notified);
    EXPECT_EQ(env.events.named("action-done").size(), 1u);
    EXPECT_EQ(env.snapshot().pending_ai_result.has_value(), !c.pasted);
  }
}

TEST(KeyboardRoutines, BackspacesArePressedOneByOneAfterReleasingModifiers) {
  testing::RunEnv env;
  auto editor = apps::notepad(env.desk, "abcdef");
  send_backspaces(env.services, 3);
  EXPECT_EQ(env.desk.text(editor.field), "abc");
  EXPECT_EQ(env.key_lines(), (std::vector<std::string>{"keys +Backspace", "keys -Backspace", "keys +Backspace",
                                                       "keys -Backspace", "keys +Backspace", "keys -Backspace"}));
}

}  // namespace
}  // namespace twk::actions
