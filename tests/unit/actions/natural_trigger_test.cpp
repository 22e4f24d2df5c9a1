// The natural-language trigger on simulated fields against the loopback
// peer: the typed-context road, the plain capture above the caret, the
// picture road through the rich clipboard, and the ways a run ends early.
#include "actions/natural_trigger.h"

#include <gtest/gtest.h>

#include "actions/trigger_runner.h"
#include "core/state/process_values.h"
#include "platform/sim/fixture_apps.h"
#include "unit/actions/trigger_fixture.h"

namespace twk::actions {
namespace {

namespace apps = platform::sim::apps;
using ai::testing::Reply;
using platform::sim::Fault;
using platform::sim::SimOp;
using testing::fire_typed;
using testing::TriggerRunEnv;

// The engine's match for the built-in trigger word typed as `typed`
// (confirmed by its trailing double space).
triggers::TriggerMatch word_match(std::string_view typed) {
  auto m = fire_typed(triggers::default_triggers(), typed);
  EXPECT_TRUE(m) << typed;
  return m.value_or(triggers::TriggerMatch{});
}

struct NaturalRun : TriggerRunEnv {
  NaturalRun() { core::reset_process_values_for_tests(); }
  void reply(const std::string& result, std::optional<bool> verdict) {
    std::string body = R"({"result":")" + result + R"(","creditsRemaining":40)";
    if (verdict) body += std::string(R"(,"targetsExistingText":)") + (*verdict ? "true" : "false");
    peer.always("POST", "/api/process", Reply::json(200, body + "}"));
  }
  Json sent() {
    auto r = peer.requests_to("POST", "/api/process");
    EXPECT_EQ(r.size(), 1u);
    return r.empty() ? Json() : r[0].json().value();
  }
  unsigned outcome() const { return core::process_flags().typing_outcome.load(); }
};

TEST(NaturalTrigger, TypedContextRoadSendsTheContextAndReplacesItWhenBothSaySo) {
  struct Case {
    std::optional<bool> verdict;
    std::string field_after;
  };
  // "fix the typos in the text" refers to existing text but does not name
  // the whole of it: no capture, the context is the text.
  for (const auto& c :
       std::vector<Case>{{true, "hello world"}, {std::nullopt, "hello world"}, {false, "helo wrldhello world"}}) {
    NaturalRun env;
    env.reply("hello world", c.verdict);
    const std::string typed = "helo wrld tarnwick fix the typos in the text  ";
    auto editor = apps::notepad(env.desk, typed);
    auto m = word_match(typed);
    ASSERT_EQ(m.context, "helo wrld");
    run_trigger(env.deps, m);
    EXPECT_EQ(env.sent()["text"], "INSTRUCTION: fix the typos in the text\n---\nTEXT: helo wrld");
    EXPECT_EQ(env.sent()["mode"], "natural");
    EXPECT_EQ(env.desk.text(editor.field), c.field_after) << env.desk.journal().dump();
    EXPECT_EQ(env.desk.journal().count("keys +Ctrl +Shift +Home"), 0u);  // nothing captured
    EXPECT_EQ(env.outcome(), 3u);
    const auto done = env.events.named("action-done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].payload, OrderedJson({{"message", "tarnwick fix the typos in the text"},
                                            {"type", "natural"},
                                            {"original", "helo wrld"},
                                            {"result", "hello world"},
                                            {"trigger", true}}));
    EXPECT_EQ(env.snapshot().credits_remaining, 40u);
  }
}

TEST(NaturalTrigger, PlainCaptureRoadRewritesTheTextAboveTheCaret) {
  NaturalRun env;
  env.reply("Thanks, Bob!", std::nullopt);
  const std::string typed = "tarnwick make it shorter  ";
  auto editor = apps::notepad(env.desk, "Dear Bob, tarnwick was great. Thank you so much. " + typed);
  run_trigger(env.deps, word_match(typed));
  // Cut before the last occurrence of the pattern, whatever its case.
  EXPECT_EQ(env.sent()["text"],
            "INSTRUCTION: make it shorter\n---\nTEXT: Dear Bob, tarnwick was great. Thank you so much.");
  EXPECT_EQ(env.desk.text(editor.field), "Thanks, Bob!") << env.desk.journal().dump();
  EXPECT_EQ(env.outcome(), 1u);
  EXPECT_EQ(env.events.named("action-start")[0].payload,
            OrderedJson({{"action", "tarnwick make it shorter"}, {"trigger", true}}));
  ASSERT_EQ(env.snapshot().undo_stack.size(), 1u);
  EXPECT_EQ(env.snapshot().undo_stack[0].replaced_text, "Dear Bob, tarnwick was great. Thank you so much.");
}

TEST(NaturalTrigger, DisagreementCollapsesAndAddsBelow) {
  NaturalRun env;
  env.reply("A poem.", false);
  const std::string typed = "tarnwick make it shorter  ";
  auto editor = apps::notepad(env.desk, "Some text. " + typed);
  run_trigger(env.deps, word_match(typed));
  EXPECT_EQ(env.desk.text(editor.field), "Some text. A poem.") << env.desk.journal().dump();
  EXPECT_EQ(env.outcome(), 3u);
  EXPECT_NE(env.data.log().find("[action] mode-disagreement failed: heuristic said rewrite, model said new - chose "
                                "the safe one"),
            std::string::npos);
}

TEST(NaturalTrigger, ACaptureOfOnlyTheTriggerGoesOnAsNewContent) {
  NaturalRun env;
  env.reply("Hello there", std::nullopt);
  const std::string typed = "tarnwick make it shorter  ";
  auto editor = apps::notepad(env.desk, typed);
  run_trigger(env.deps, word_match(typed));
  EXPECT_EQ(env.sent()["text"], "INSTRUCTION: make it shorter\n---\nTEXT:");
  EXPECT_EQ(env.desk.text(editor.field), "Hello there") << env.desk.journal().dump();
}

TEST(NaturalTrigger, PictureRoadSendsTheNoteAndPastesTheImageBack) {
  NaturalRun env;
  env.reply("Short \u27E6TARNWICK_IMG_0\u27E7 text", std::nullopt);
  const std::string typed = "tarnwick make it shorter  ";
  [[maybe_unused]] auto app = apps::rich_field(env.desk, "Look at this cat " + typed,
                                               "<p>Look at this <IMG src=\"cat.png\"> cat " + typed + "</p>");
  run_trigger(env.deps, word_match(typed));
  const std::string sent = env.sent()["text"];
  EXPECT_EQ(sent.rfind("INSTRUCTION: make it shorter IMPORTANT: the text contains tokens that look like "
                       "\u27E6TARNWICK_IMG_0\u27E7 - copy each one through",
                       0),
            0u)
      << sent;
  EXPECT_NE(sent.find("\n---\nTEXT: Look at this \u27E6TARNWICK_IMG_0\u27E7 cat"), std::string::npos) << sent;
  const auto html = env.desk.clipboard_format("HTML Format");
  ASSERT_TRUE(html);
  EXPECT_NE(html->find("Short <IMG src=\"cat.png\"> text"), std::string::npos) << *html;
  EXPECT_EQ(env.events.named("action-done").size(), 1u);
}

TEST(NaturalTrigger, PictureWithoutReadableMarkupIsReported) {
  NaturalRun env;
  env.reply("never", std::nullopt);
  const std::string typed = "tarnwick make it shorter  ";
  // The probe finds "<img" but the markup holds no image tag.
  auto app = apps::rich_field(env.desk, "Cat " + typed, "<p>Cat <imgx> " + typed + "</p>");
  run_trigger(env.deps, word_match(typed));
  EXPECT_EQ(env.peer.count(), 0u);
  EXPECT_EQ(env.error_line().rfind("[action] image-in-selection failed", 0), 0u) << env.error_line();
  EXPECT_EQ(env.desk.text(app.field), "Cat " + typed);
}

TEST(NaturalTrigger, AClipboardHeldByAnotherProgramCountsAsNoPicture) {
  NaturalRun env;
  env.reply("Short.", std::nullopt);
  const std::string typed = "tarnwick make it shorter  ";
  auto app = apps::rich_field(env.desk, "Cat " + typed, "<p>Cat <img src=x> " + typed + "</p>");
  env.desk.inject(SimOp::kClipboardOpen, Fault::slow(std::chrono::seconds(5)));
  run_trigger(env.deps, word_match(typed));
  EXPECT_EQ(env.sent()["text"], "INSTRUCTION: make it shorter\n---\nTEXT: Cat");
  EXPECT_EQ(env.desk.text(app.field), "Short.");
}

TEST(NaturalTrigger, NoInstructionIsAUsageErrorAndNothingIsErased) {
  for (const bool double_space : {true, false}) {
    NaturalRun env;
    env.state.with([&](core::AppState& s) { s.require_double_space = double_space; });
    auto editor = apps::notepad(env.desk, "abc TarnWick    ");
    triggers::TriggerMatch m{testing::builtin_trigger("tarnwick"), "   ", "abc", 12, 12};
    m.trigger.pattern = "TarnWick ";
    run_trigger(env.deps, m);
    EXPECT_EQ(env.peer.count(), 0u);
    EXPECT_EQ(env.desk.text(editor.field), "abc TarnWick    ");
    const auto errors = env.events.named("action-error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].payload["message"], natural_usage_message("tarnwick", double_space));
    EXPECT_EQ(natural_usage_message("tarnwick", true),
              "Type what you want done after \"tarnwick\", then press space twice to confirm. For example: tarnwick "
              "fix this.");
  }
}

TEST(NaturalTrigger, FailuresAfterACaptureLeaveTheTextInPlaceAndUnselected) {
  for (const bool signed_out : {true, false}) {
    SCOPED_TRACE(signed_out);
    NaturalRun env;
    env.peer.always("POST", "/api/process", Reply::json(500, R"({"error":"boom"})"));
    const std::string typed = "tarnwick make it shorter  ";
    const std::string field = "Keep me. " + typed;
    auto editor = apps::notepad(env.desk, field);
    auto m = word_match(typed);
    // Signed out between the runner's check and the request.
    if (signed_out) env.state.with([](core::AppState& s) { s.auth_token.clear(); });
    run_natural_language_trigger(env.runs, m);
    EXPECT_EQ(env.desk.text(editor.field), field);
    const auto sel = env.desk.selection(editor.field);
    EXPECT_EQ(sel.first, sel.second);
    EXPECT_EQ(env.peer.count(), signed_out ? 0u : 1u);
    EXPECT_EQ(env.events.named("action-error").size(), 1u);
    EXPECT_TRUE(env.snapshot().undo_stack.empty());
  }
}

TEST(NaturalTrigger, CustomPromptIsFencedAndFlagged) {
  NaturalRun env;
  env.reply("Yo", std::nullopt);
  env.state.with([](core::AppState& s) { s.trigger_custom_prompt = "Be brief."; });
  const std::string typed = "ctx tarnwick write a greeting  ";
  auto editor = apps::notepad(env.desk, typed);
  run_trigger(env.deps, word_match(typed));
  EXPECT_EQ(env.sent()["text"],
            "CONTEXT - style guidance only, never material to quote or answer from:\n<<<TARNWICK_CONTEXT\nBe "
            "brief.\nTARNWICK_CONTEXT>>>\n\nINSTRUCTION: write a greeting\n---\nTEXT: ctx");
  EXPECT_EQ(env.sent()["customPrompt"], true);
  EXPECT_TRUE(core::process_flags().typing_persona_active.load());
  // New content: only the pattern and instruction are erased.
  EXPECT_EQ(env.desk.text(editor.field), "ctxYo");
}

TEST(NaturalTrigger, UndoStackStaysAtTwenty) {
  NaturalRun env;
  env.reply("x", std::nullopt);
  env.state.with([](core::AppState& s) {
    for (int i = 0; i < 20; ++i) s.undo_stack.push_back(core::UndoEntry{"old" + std::to_string(i), "n"});
  });
  const std::string typed = "a tarnwick write a haiku  ";
  [[maybe_unused]] auto editor = apps::notepad(env.desk, typed);
  run_trigger(env.deps, word_match(typed));
  const auto undo = env.snapshot().undo_stack;
  ASSERT_EQ(undo.size(), 20u);
  EXPECT_EQ(undo.front().replaced_text, "old1");
  EXPECT_EQ(undo.back().inserted_text, "x");
}

TEST(NaturalTrigger, PromptForms) {
  EXPECT_EQ(build_instruction_prompt("", "do", ""), "INSTRUCTION: do\n---\nTEXT:");
  EXPECT_EQ(build_instruction_prompt("F", "do", "t"), "FINSTRUCTION: do\n---\nTEXT: t");
  EXPECT_EQ(context_fence(""), "");
}

}  // namespace
}  // namespace twk::actions
