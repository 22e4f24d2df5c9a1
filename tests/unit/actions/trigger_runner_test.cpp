// The typed-trigger runner on a simulated editor against the loopback peer:
// each trigger kind typed after some text ends with its effect in the field
// (or the opener, or a notification), and the failures leave the user's
// text as it was typed.
#include "actions/trigger_runner.h"

#include <gtest/gtest.h>

#include "actions/mode_triggers.h"
#include "actions/natural_trigger.h"
#include "platform/sim/fixture_apps.h"
#include "support/wait.h"
#include "unit/actions/trigger_fixture.h"

namespace twk::actions {
namespace {

namespace apps = platform::sim::apps;
using ai::testing::Reply;
using testing::builtin_trigger;
using testing::fire_typed;
using testing::TriggerRunEnv;
using triggers::TriggerAction;
using triggers::TriggerMatch;
using triggers::TriggerScope;

// Types `typed` after `before` in a fresh editor, lets the engine fire and
// runs the match.
struct TypedRun {
  TriggerRunEnv env;
  platform::sim::SimApp editor;
  std::optional<TriggerMatch> match;

  TypedRun(std::string before, std::string typed, const triggers::TriggerList& list = triggers::default_triggers())
      : editor(apps::notepad(env.desk, before + typed)), match(fire_typed(list, typed)) {}
  void run() {
    ASSERT_TRUE(match) << "nothing fired";
    run_trigger(env.deps, *match);
  }
  std::string field() { return env.desk.text(editor.field); }
};

TEST(TriggerRunner, CalculationTypesTheValueInPlaceOfTheTrigger) {
  struct Case {
    const char* expression;
    const char* result;  // nullptr: a failure
  };
  const std::vector<Case> cases = {
      {"20% of 50", "10"}, {"2x3", "6"},          {"10/4", "2.5"},  {"2^0.5", "1.4142135624"},
      {"0.1+0.2", "0.3"},  {"max(2,3)", nullptr}, {"1/0", nullptr}, {"sqrt(-1)", nullptr},
      {"ln(0)", nullptr},  {"10^400", nullptr},   {"1,5", nullptr}, {"foo(2)", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    TypedRun t("Total: ", std::string("/calc ") + c.expression + "=");
    t.run();
    ASSERT_EQ(t.match->text, c.expression);
    ASSERT_EQ(t.env.events.named("trigger-fired").size(), 1u);
    EXPECT_EQ(t.env.events.named("trigger-fired")[0].payload,
              OrderedJson::parse(R"({"id":"calc","pattern":"/calc "})"));
    if (c.result != nullptr) {
      EXPECT_EQ(t.field(), std::string("Total: ") + c.result) << t.env.desk.journal().dump();
      ASSERT_EQ(t.env.events.named("action-done").size(), 1u);
      EXPECT_EQ(t.env.events.named("action-done")[0].payload["message"], std::string(c.expression) + " = " + c.result);
      EXPECT_TRUE(t.env.events.named("action-error").empty());
    } else {
      // What was erased comes back as typed; the log never holds the text.
      EXPECT_EQ(t.field(), std::string("Total: /calc ") + c.expression);
      EXPECT_TRUE(t.env.events.named("action-done").empty());
      ASSERT_EQ(t.env.events.named("action-error").size(), 1u);
      EXPECT_EQ(t.env.events.named("action-error")[0].payload["message"], calculation_failed_message(c.expression));
      const std::string log = t.env.data.log();
      EXPECT_NE(log.find("[action] calculate failed: " + std::to_string(std::string(c.expression).size()) + " chars: "),
                std::string::npos)
          << log;
      EXPECT_EQ(log.find(c.expression), std::string::npos) << log;
    }
    EXPECT_EQ(t.env.peer.count(), 0u);
    EXPECT_EQ(t.env.usage_lines(), std::vector<std::string>{"action_used typed_trigger utility"});
  }
}

TEST(TriggerRunner, SignedOutStopsEveryKindBeforeAnythingIsErased) {
  for (const char* id : {"calc", "search", "tarnwick"}) {
    SCOPED_TRACE(id);
    TypedRun t("x ", std::string(id) == "calc" ? "/calc 1+1=" : "/search cats\n");
    if (std::string(id) == "tarnwick") t.match = TriggerMatch{builtin_trigger("tarnwick"), "fix it", {}, 14, 14};
    t.env.state.with([](core::AppState& s) { s.auth_token.clear(); });
    const std::string before = t.field();
    t.run();
    EXPECT_EQ(t.field(), before);
    EXPECT_TRUE(t.env.events.named("trigger-fired").empty());
    ASSERT_EQ(t.env.events.named("action-error").size(), 1u);
    EXPECT_EQ(t.env.error_line().rfind("[action] signed-out failed", 0), 0u) << t.env.error_line();
    EXPECT_TRUE(t.env.opener.opened().empty());
    EXPECT_EQ(t.env.peer.count(), 0u);
    EXPECT_EQ(t.env.usage_lines().size(), 1u);  // the use is recorded first
  }
}

TEST(TriggerRunner, WebSearchOpensTheEncodedAddress) {
  struct Case {
    const char* engine;
    const char* text;
    const char* url;
  };
  const std::vector<Case> cases = {
      {"google", "a&b c", "https://www.google.com/search?q=a%26b%20c"},
      {"google", "caf\xC3\xA9", "https://www.google.com/search?q=caf%C3%A9"},
      {"youtube", "lo-fi_mix.~", "https://www.youtube.com/results?search_query=lo-fi_mix.~"},
      {"maps", "Main St 5", "https://www.google.com/maps/search/Main%20St%205"},
      {"YouTube", "cats", "https://www.google.com/search?q=cats"},
      {"Maps", "cats", "https://www.google.com/search?q=cats"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.engine) + " " + c.text);
    auto list = triggers::default_triggers();
    list[2].action = TriggerAction::web_search(c.engine);
    TypedRun t("notes ", std::string("/search ") + c.text + "\n", list);
    t.run();
    EXPECT_EQ(t.env.opener.opened(), std::vector<std::string>{c.url});
    EXPECT_EQ(t.field(), "notes ");
    ASSERT_EQ(t.env.events.named("action-done").size(), 1u);
    EXPECT_EQ(t.env.events.named("action-done")[0].payload,
              OrderedJson({{"message", std::string("Opened: ") + c.text}, {"trigger", true}}));
  }
}

// A trigger fired by Enter: where the field took the Enter as a line break
// the run erases that too; where Enter inserted nothing, nothing typed
// before the trigger is erased with it.
TEST(TriggerRunner, EnterFiredTriggersEraseTheLineBreakOnlyWhereThereIsOne) {
  struct Case {
    const char* name;
    platform::sim::SimApp (*open)(platform::sim::SimDesktop&, std::string_view, bool);
    const char* field;  // what the field holds once it took the Enter
  };
  const std::vector<Case> cases = {
      {"multi-line", &apps::notepad, "notes /search cats\r\n"},
      {"one-line", &apps::line_edit, "notes /search cats"},
      {"word processor", &apps::word_processor, "notes /search cats\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TriggerRunEnv env;
    auto editor = c.open(env.desk, "notes /search cats", true);
    // The user's Enter, as the field takes it.
    env.desk.user_tap(platform::vk::kReturn);
    ASSERT_EQ(env.desk.text(editor.field), c.field);
    auto match = fire_typed(triggers::default_triggers(), "/search cats\n");
    ASSERT_TRUE(match);
    EXPECT_TRUE(match->by_enter);
    run_trigger(env.deps, *match);
    EXPECT_EQ(env.desk.text(editor.field), "notes ");
    EXPECT_EQ(env.opener.opened(), std::vector<std::string>{"https://www.google.com/search?q=cats"});
  }
}

// "keep /search cats" and Enter in every fixture application, once where
// Enter gives a line break and once where it gives none (a one-line field,
// or one where Enter sends), and in applications that take the Enter a
// moment late: the run finds the line break through edit messages or
// automation once the Enter was handled, so nothing of the trigger stays
// and nothing typed before it is lost. Only a field that neither can read
// gets nothing more erased.
TEST(TriggerRunner, EnterFiredTriggersInEveryFixtureApplicationLeaveNothingOfTheTrigger) {
  using Open = platform::sim::SimApp (*)(platform::sim::SimDesktop&, std::string_view, bool);
  const auto browser = [](platform::sim::SimDesktop& d, std::string_view text, bool front) -> platform::sim::SimApp {
    return apps::browser(d, "New Tab - Google Chrome", "Example page text.", text, front);
  };
  struct App {
    const char* name;
    Open open;
    bool readable;
  };
  const App all[] = {
      {"notepad", &apps::notepad, true},
      {"line edit", &apps::line_edit, true},
      {"word processor", &apps::word_processor, true},
      {"code editor", &apps::code_editor, true},
      {"browser", browser, true},
      {"note app", &apps::note_app, true},
      {"slack", &apps::slack, true},
      {"whatsapp", &apps::whatsapp, true},
      {"outlook", &apps::outlook, true},
      {"terminal", &apps::terminal, true},
      {"unreadable field", &apps::unreadable_field, false},
  };
  struct Variant {
    const char* name;
    bool line_break;
    std::chrono::milliseconds enter_delay;
  };
  const Variant variants[] = {
      {"multi-line", true, std::chrono::milliseconds(0)},
      {"single-line", false, std::chrono::milliseconds(0)},
      {"multi-line, Enter handled 80 ms late", true, std::chrono::milliseconds(80)},
      {"multi-line, Enter handled 190 ms late", true, std::chrono::milliseconds(190)},
      {"single-line, Enter handled late", false, std::chrono::milliseconds(80)},
  };
  for (const App& app : all) {
    for (const Variant& v : variants) {
      // A late Enter in a field nothing can read lands after the erasing.
      if (!app.readable && v.enter_delay > std::chrono::milliseconds(0)) continue;
      SCOPED_TRACE(std::string(app.name) + ", " + v.name);
      TriggerRunEnv env;
      const auto editor = app.open(env.desk, "keep /search cats", true);
      env.desk.set_enter(editor.field, v.line_break, v.enter_delay);
      env.desk.user_tap(platform::vk::kReturn);
      auto match = fire_typed(triggers::default_triggers(), "/search cats\n");
      ASSERT_TRUE(match);
      ASSERT_TRUE(match->by_enter);
      run_trigger(env.deps, *match);
      env.clock.advance(std::chrono::milliseconds(300));
      const std::string want = v.line_break && !app.readable ? "keep /" : "keep ";
      EXPECT_EQ(env.desk.text(editor.field), want);
      EXPECT_EQ(env.opener.opened(), std::vector<std::string>{"https://www.google.com/search?q=cats"});
    }
  }
}

TEST(TriggerRunner, AFailingOpenerStillReportsTheSearch) {
  TypedRun t("", "/yt cats\n");
  t.env.opener.fail_with("no handler");
  t.run();
  EXPECT_EQ(t.env.events.named("action-done").size(), 1u);
  EXPECT_TRUE(t.env.events.named("action-error").empty());
}

TEST(TriggerRunner, ReminderShowsANotificationWhileNotificationsAreOn) {
  triggers::TriggerConfig remind{"r",  "/remind ",  TriggerAction::remind(), TriggerScope::kFollowingText, true, "",
                                 "\n", std::nullopt};
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on);
    TypedRun t("a ", "/remind call mum\n", {remind});
    t.env.state.with([&](core::AppState& s) { s.notifications_enabled = on; });
    t.run();
    EXPECT_EQ(t.field(), "a ");
    if (on) {
      EXPECT_EQ(t.env.notifier.shown(),
                (std::vector<platform::RecordingNotifier::Shown>{{"Tarnwick Reminder", "call mum"}}));
    } else {
      EXPECT_TRUE(t.env.notifier.shown().empty());
    }
    EXPECT_EQ(t.env.events.named("action-done")[0].payload["message"], "Reminder set: call mum");
  }
}

TEST(TriggerRunner, AMatchWithoutTextEndsSilentlyAfterAnnouncingIt) {
  for (const auto& kind : {TriggerAction::calculate(), TriggerAction::convert(), TriggerAction::web_search("google"),
                           TriggerAction::remind()}) {
    TriggerRunEnv env;
    auto editor = apps::notepad(env.desk, "keep ;x");
    TriggerMatch m{{"k", ";x", kind, TriggerScope::kFollowingText, true, "", {}, {}}, std::nullopt, {}, 3, 3};
    run_trigger(env.deps, m);
    EXPECT_EQ(env.desk.text(editor.field), "keep ;x");
    EXPECT_EQ(env.event_names(), std::vector<std::string>{"trigger-fired"});
  }
}

TEST(TriggerRunner, ConversionTypesTheTrimmedAnswerAndNothingElse) {
  triggers::TriggerConfig convert{"c",  "/conv ",    TriggerAction::convert(), TriggerScope::kFollowingText, true, "",
                                  "\n", std::nullopt};
  TypedRun t("is ", "/conv 5 km in miles\n", {convert});
  t.env.answer("  3.11 miles \\n");
  t.run();
  EXPECT_EQ(t.field(), "is 3.11 miles");
  const auto sent = t.env.peer.requests_to("POST", "/api/process");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json().value()["text"],
            "Convert this and respond with ONLY the result, nothing else: 5 km in miles");
  EXPECT_EQ(sent[0].json().value()["mode"], "natural");
  EXPECT_TRUE(t.env.events.named("action-done").empty());
  EXPECT_TRUE(t.env.snapshot().undo_stack.empty());

  TypedRun failing("is ", "/conv 5 km\n", {convert});
  failing.env.peer.always("POST", "/api/process", Reply::json(500, R"({"error":"boom"})"));
  failing.run();
  EXPECT_EQ(failing.env.events.named("action-error").size(), 1u);
  EXPECT_EQ(failing.field(), "is ");
}

TEST(TriggerRunner, CustomInstructionTakesItsTextByScope) {
  struct Case {
    const char* what;
    TriggerScope scope;
    const char* instruction;
    std::string field;
    std::optional<std::string> typed;  // the match's text
    std::size_t erase_count;
    bool service_fails;
    const char* sent;
    const char* original;
    std::string field_after;
  };
  const std::vector<Case> cases = {
      {"following text with the placeholder", TriggerScope::kFollowingText, "Make {{text}} formal; {{text}}!",
       "Hi ;c hey there", "hey there", 12, false, "Make hey there formal; hey there!", "hey there", "Hi DONE"},
      {"following text without the placeholder", TriggerScope::kFollowingText, "Say hello", "Hi ;c hey", "hey", 6,
       false, "Say hello", "hey", "Hi DONE"},
      {"following text, service fails", TriggerScope::kFollowingText, "X {{text}}", "Hi ;c hey", "hey", 6, true,
       "X hey", nullptr, "Hi "},
      {"selection sends an empty text and erases nothing",
       TriggerScope::kSelection,
       "[{{text}}]",
       "abc ;c",
       {},
       3,
       false,
       "[]",
       "",
       "abc ;cDONE"},
      {"standalone", TriggerScope::kStandalone, "Joke {{text}}", "abc ;c", {}, 3, false, "Joke ", "", "abc ;cDONE"},
      {"sentence drops the pattern and the character before it",
       TriggerScope::kSentence,
       "Fix: {{text}}",
       "helo wrld ;c",
       {},
       3,
       false,
       "Fix: helo wrld",
       "helo wrld",
       "DONE"},
      {"sentence, service fails: the field comes back whole",
       TriggerScope::kSentence,
       "Fix: {{text}}",
       "helo wrld ;c",
       {},
       3,
       true,
       "Fix: helo wrld",
       nullptr,
       "helo wrld ;c"},
      {"sentence holding only the trigger is sent whole",
       TriggerScope::kSentence,
       "Fix: {{text}}",
       " ;c",
       {},
       3,
       false,
       "Fix:  ;c",
       " ;c",
       "DONE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TriggerRunEnv env;
    if (c.service_fails) {
      env.peer.always("POST", "/api/process", Reply::json(500, R"({"error":"boom"})"));
    } else {
      env.answer("DONE");
    }
    auto editor = apps::notepad(env.desk, c.field);
    TriggerMatch m{{"c", ";c", TriggerAction::ai_custom_prompt(c.instruction), c.scope, true, "", {}, {}},
                   c.typed,
                   {},
                   c.erase_count,
                   c.erase_count};
    run_trigger(env.deps, m);
    EXPECT_EQ(env.desk.text(editor.field), c.field_after) << env.desk.journal().dump();
    const auto sent = env.peer.requests_to("POST", "/api/process");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].json().value()["text"], c.sent);
    EXPECT_EQ(sent[0].json().value()["mode"], "custom");
    EXPECT_FALSE(sent[0].json().value().contains("customPrompt"));
    if (c.original != nullptr) {
      ASSERT_EQ(env.events.named("action-done").size(), 1u);
      EXPECT_EQ(env.events.named("action-done")[0].payload, OrderedJson({{"message", "Custom trigger: ;c"},
                                                                         {"type", "custom"},
                                                                         {"original", c.original},
                                                                         {"result", "DONE"},
                                                                         {"trigger", true}}));
      ASSERT_EQ(env.snapshot().undo_stack.size(), 1u);
      EXPECT_EQ(env.snapshot().undo_stack[0].replaced_text, c.original);
    } else {
      EXPECT_TRUE(env.events.named("action-done").empty());
      EXPECT_EQ(env.events.named("action-error").size(), 1u);
      EXPECT_TRUE(env.snapshot().undo_stack.empty());
    }
    EXPECT_TRUE(env.events.named("action-start").empty());
  }
}

TEST(TriggerRunner, EraseCountsBeyondTheLimitEraseNothing) {
  for (const std::size_t count : {std::size_t{0}, std::size_t{8000}, std::size_t{8001}}) {
    SCOPED_TRACE(count);
    TriggerRunEnv env;
    auto editor = apps::notepad(env.desk, std::string(8001, 'a'));
    TriggerMatch m{
        {"r", ";r", TriggerAction::remind(), TriggerScope::kFollowingText, true, "", {}, {}}, "x", {}, count, count};
    run_trigger(env.deps, m);
    const std::size_t erased = count >= 1 && count <= 8000 ? count : 0;
    EXPECT_EQ(env.desk.text(editor.field).size(), 8001 - erased);
  }
}

// Two calculations fired at once on two worker threads: each one's erase
// and typing is one unbroken run of keys, never mixed with the other's.
TEST(TriggerRunner, OverlappingRunsNeverInterleaveTheirKeys) {
  TriggerRunEnv env;
  [[maybe_unused]] auto editor = apps::notepad(env.desk, "a /calc 1+1=");
  const auto calc = builtin_trigger("calc");
  const TriggerMatch first{calc, "1+1", {}, 10, 10};
  const TriggerMatch second{calc, "7*8", {}, 1, 1};
  env.threads.spawn("trigger-exec", [&] { run_trigger(env.deps, first); });
  env.threads.spawn("trigger-exec", [&] { run_trigger(env.deps, second); });
  env.clock.advance(std::chrono::seconds(5));
  ASSERT_TRUE(env.threads.wait_all_ended());
  std::string seen;  // B for a Backspace press, T for a typed character
  for (const auto& line : env.key_lines()) {
    if (line == "keys +Backspace") seen += 'B';
    if (line.rfind("keys +U+", 0) == 0) seen += 'T';
  }
  EXPECT_TRUE(seen == std::string(10, 'B') + "T" + "B" + "TT" ||
              seen == "B" + std::string("TT") + std::string(10, 'B') + "T")
      << seen;
  EXPECT_EQ(env.events.named("action-done").size(), 2u);
}

TEST(TriggerRunner, UsageLabels) {
  EXPECT_EQ(trigger_usage_label(TriggerAction::ai_mode("fix")), "fix");
  EXPECT_EQ(trigger_usage_label(TriggerAction::ai_translate("German")), "translate:German");
  EXPECT_EQ(trigger_usage_label(TriggerAction::ai_custom_prompt("x")), "custom_prompt");
  EXPECT_EQ(trigger_usage_label(TriggerAction::natural_language()), "natural");
  for (const auto& a : {TriggerAction::calculate(), TriggerAction::convert(), TriggerAction::web_search("maps"),
                        TriggerAction::remind()}) {
    EXPECT_EQ(trigger_usage_label(a), "utility");
  }
  EXPECT_EQ(percent_encode_query("AZaz09-._~ +/%\xF0\x9F\x98\x80"), "AZaz09-._~%20%2B%2F%25%F0%9F%98%80");
}

// The person moves on to another window while the answer is on its way:
// the run erases and types nothing there, nor in the window it left (where
// only what it erased before its request is gone), and shows its answer in
// the result window instead.
TEST(TriggerRunner, AnAnswerThatComesAfterThePersonMovedOnTypesNothing) {
  const auto by_enter = [](std::string id, std::string pattern, TriggerAction action) {
    return triggers::TriggerConfig{
        std::move(id), std::move(pattern), std::move(action), TriggerScope::kFollowingText, true, "",
        "\n",          std::nullopt};
  };
  struct Case {
    const char* name;
    triggers::TriggerConfig trigger;
    const char* typed;
    const char* left;  // the field the trigger was typed in, at the end
    const char* shown;
  };
  const Case cases[] = {
      {"mode", by_enter("f", "/fe ", TriggerAction::ai_mode("fix")), "/fe teh dgo\n", "Hi /fe teh dgo\n", "the dog"},
      {"translation", by_enter("t", "/tre ", TriggerAction::ai_translate("French")), "/tre le chien\n",
       "Hi /tre le chien\n", "the dog"},
      {"custom instruction", by_enter("p", "/pe ", TriggerAction::ai_custom_prompt("Fix this: {{text}}")),
       "/pe teh dgo\n", "Hi ", "the dog"},
      {"conversion", by_enter("c", "/cve ", TriggerAction::convert()), "/cve 1 dog in dogs\n", "Hi ", "the dog"},
      {"trigger word", by_enter("w", "tarnwick ", TriggerAction::natural_language()), "tarnwick write about a dog\n",
       "Hi tarnwick write about a dog\n", "the dog"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TriggerRunEnv env;
    auto reply = ai::testing::Reply::json(200, R"({"result":"the dog","creditsRemaining":3})");
    reply.held = true;
    env.peer.always("POST", "/api/process", std::move(reply));
    std::mutex m;
    std::vector<std::string> shown;
    env.runs.windows.show_trigger_result = [&](const std::string&, const std::string& result, const std::string&) {
      std::lock_guard g(m);
      shown.push_back(result);
    };
    const auto editor = apps::notepad(env.desk, std::string("Hi ") + c.typed);
    auto match = fire_typed({c.trigger}, c.typed, /*space_twice=*/false);
    ASSERT_TRUE(match);
    std::atomic<bool> ended{false};
    env.threads.spawn("trigger-exec", [&] {
      run_trigger(env.deps, *match);
      ended = true;
    });
    ASSERT_TRUE(
        testing::run_until(env.clock, [&] { return env.peer.requests_to("POST", "/api/process").size() == 1; }));
    const auto other = apps::notepad(env.desk, "the person's other text");
    env.peer.release_hangs();
    ASSERT_TRUE(testing::run_until(env.clock, [&] { return ended.load(); }));
    EXPECT_EQ(env.desk.text(other.field), "the person's other text");
    EXPECT_EQ(env.desk.text(editor.field), c.left);
    std::lock_guard g(m);
    EXPECT_EQ(shown, std::vector<std::string>{c.shown});
    EXPECT_NE(env.data.log().find("[trigger] its window is no longer in front"), std::string::npos);
  }
}

// A match whose run starts after another window came to the front erases
// nothing there: it is dropped.
TEST(TriggerRunner, AMatchTypedBeforeAWindowSwitchIsDropped) {
  TypedRun t(
      "Hi ", "/fe teh dgo\n",
      {{"f", "/fe ", TriggerAction::ai_mode("fix"), TriggerScope::kFollowingText, true, "", "\n", std::nullopt}});
  t.env.answer("the dog");
  ASSERT_TRUE(t.match);
  t.match->typed_in = t.editor.window;
  const auto other = apps::notepad(t.env.desk, "the person's other text");
  t.run();
  EXPECT_EQ(t.field(), "Hi /fe teh dgo\n");
  EXPECT_EQ(t.env.desk.text(other.field), "the person's other text");
  EXPECT_TRUE(t.env.peer.requests_to("POST", "/api/process").empty());
  EXPECT_TRUE(t.env.key_lines().empty());
  EXPECT_NE(t.env.data.log().find("[trigger] dropped: another window came to the front"), std::string::npos);
}

// A run acts in the window its keys were typed in, never in the one in
// front when it starts: a switch in the moment between the check that drops
// a match and the run's start types nothing into the other window.
TEST(TriggerRunner, ARunActsOnlyInTheWindowItsKeysWereTypedIn) {
  const TriggerAction actions[] = {TriggerAction::ai_mode("fix"), TriggerAction::natural_language()};
  for (const auto& action : actions) {
    SCOPED_TRACE(trigger_usage_label(action));
    const bool natural = action.kind == triggers::TriggerAction::Kind::kNaturalLanguage;
    const std::string pattern = natural ? "tarnwick " : "/fe ";
    const std::string typed = pattern + "teh dgo\n";
    TypedRun t("Hi ", typed, {{"t", pattern, action, TriggerScope::kFollowingText, true, "", "\n", std::nullopt}});
    t.env.answer("the dog");
    std::vector<std::string> shown;
    t.env.runs.windows.show_trigger_result = [&](const std::string&, const std::string& result, const std::string&) {
      shown.push_back(result);
    };
    ASSERT_TRUE(t.match);
    t.match->typed_in = t.editor.window;
    const auto other = apps::notepad(t.env.desk, "the person's other text");
    if (natural) {
      run_natural_language_trigger(t.env.runs, *t.match);
    } else {
      run_mode_trigger(t.env.runs, *t.match, "fix", std::nullopt);
    }
    EXPECT_EQ(t.env.desk.text(other.field), "the person's other text");
    EXPECT_EQ(t.field(), "Hi " + typed);
    EXPECT_EQ(shown, std::vector<std::string>{"the dog"});
  }
}

TEST(TriggerRunner, AiModeAndTranslateGoToTheModeRun) {
  for (const auto& action : {TriggerAction::ai_mode("fix"), TriggerAction::ai_translate("German")}) {
    TriggerRunEnv env;
    env.answer("OUT");
    auto editor = apps::notepad(env.desk, "abc ;t hallo");
    TriggerMatch m{{"t", ";t", action, TriggerScope::kFollowingText, true, "", {}, {}}, "hallo", {}, 8, 8};
    run_trigger(env.deps, m);
    EXPECT_EQ(env.desk.text(editor.field), "abc OUT");
    const auto sent = env.peer.requests_to("POST", "/api/process");
    ASSERT_EQ(sent.size(), 1u);
    const bool translate = action.kind == TriggerAction::Kind::kAiTranslate;
    EXPECT_EQ(sent[0].json().value()["mode"], translate ? "translate" : "fix");
    if (translate) {
      EXPECT_EQ(sent[0].json().value()["language"], "German");
    }
    EXPECT_EQ(env.event_names().front(), "trigger-fired");
  }
}

}  // namespace
}  // namespace twk::actions
