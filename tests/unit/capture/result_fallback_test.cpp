// The fallbacks and failure reports of a delivery: the quick-actions answer,
// the launcher's report, the result window shown instead, and what the
// pages receive, on the simulated desktop.
#include "capture/result_fallback.h"

#include <gtest/gtest.h>

#include "support/data_dir.h"
#include "unit/capture/delivery_env.h"

namespace twk::capture {
namespace {

using namespace std::chrono_literals;
namespace apps = platform::sim::apps;
using core::AppCategory;

std::string compact(const OrderedJson& j) { return j.dump(); }

std::vector<std::string> event_names(const core::RecordingEventSink& sink) {
  std::vector<std::string> out;
  for (const auto& e : sink.emitted()) out.push_back(e.event);
  return out;
}

TEST(ActionsResult, AnswerPerOutcome) {
  struct Case {
    DeliveryOutcome outcome;
    bool actions_open;
    std::optional<std::string> reply;  // none: the command fails with the hint
    std::size_t failure_events;
    const char* log;
  } const cases[] = {
      {DeliveryOutcome::kVerified, true, R"({"ok":true,"verified":true})", 0, "[deliver] actions-verified 5ch"},
      {DeliveryOutcome::kUnverified, false,
       R"({"message":"HINT","needs_manual_paste":true,"ok":true,"verified":false})", 1,
       "[deliver] actions-unverified 5ch"},
      {DeliveryOutcome::kFailed, true, std::nullopt, 2, "[deliver] actions-failed 5ch"},
  };
  const std::string greek = "\u03b1\u03b2\u03b3\u03b4\u03b5";  // five letters, ten bytes
  for (const Case& c : cases) {
    SCOPED_TRACE(outcome_word(c.outcome));
    DeliveryRig rig;
    testing::DataDirScope logs(&rig.clock);
    if (c.actions_open) rig.ui.open("actions", false);
    rig.state.with([](core::AppState& st) {
      st.actions_text = "source words";
      st.delivery_mode = "";  // the report falls back to "reply"
      st.target_category = AppCategory::kEmail;
    });
    const std::string hint = manual_paste_hint(rig.services, "");
    const auto answer = deliver_actions_result(rig.env, Delivery{c.outcome, platform::kNoWindow, false, {}}, greek,
                                               std::string("<b>αβγδε</b>"), 0);
    if (c.reply) {
      ASSERT_TRUE(answer.ok());
      std::string want = *c.reply;
      if (auto at = want.find("HINT"); at != std::string::npos) want.replace(at, 4, hint);
      EXPECT_EQ(compact(*answer), want);
    } else {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error(), hint);
    }
    EXPECT_EQ(rig.events.named("actions-paste-failed").size(), c.failure_events);
    EXPECT_TRUE(rig.desk.clipboard_format(platform::kHtmlFormatName).has_value()) << "the HTML stays on the clipboard";
    EXPECT_EQ(rig.desk.clipboard_text(), greek);
    const auto messages = logs.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), c.log), messages.end()) << logs.log();
    if (c.outcome == DeliveryOutcome::kVerified) continue;
    const auto pending = rig.state.with([](core::AppState& st) { return st.pending_paste; });
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ(pending->source, "actions");
    EXPECT_EQ(pending->mode, "reply");
    EXPECT_EQ(pending->input_text, "source words");
    const auto payload = rig.events.named("actions-paste-failed").front().payload;
    EXPECT_EQ(payload["mode"], "reply");
    EXPECT_EQ(payload["hint"], manual_paste_hint(rig.services, "reply"));
    EXPECT_EQ(rig.ui.visible("actions"), c.actions_open ? std::optional<bool>(true) : std::nullopt);
  }
}

TEST(ResultFallback, AnEmptyModeIsStoredAsFixAndTheWindowOpens) {
  DeliveryRig rig;
  rig.desk.set_clipboard_text("old");
  show_result_fallback(rig.env, "Result", "Source", "");
  rig.threads.wait_all_ended();
  const auto [pending, insert, mode] = rig.state.with(
      [](core::AppState& st) { return std::make_tuple(st.pending_paste, st.ai_result_insert, st.delivery_mode); });
  ASSERT_TRUE(pending && insert);
  EXPECT_EQ(pending->mode, "fix");
  EXPECT_EQ(pending->source, "palette");
  EXPECT_EQ(insert->second, "fix");
  EXPECT_EQ(mode, "fix");
  EXPECT_EQ(rig.desk.clipboard_text(), "Result");
  const auto done = rig.events.named("action-done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(compact(done[0].payload),
            R"({"message":"Result ready - review it in the Result window, or paste with ⌘V / Ctrl+V",)"
            R"("original":"Source","result":"Result","showResultWindow":true,"source":"palette","type":"fix"})");
  EXPECT_TRUE(rig.desk.journal().contains("note ui show_ai_result_window mode=fix"));
}

TEST(ResultFallback, MessagePerMode) {
  struct Case {
    const char* mode;
    const char* message;
  } const cases[] = {
      {"ask", "Result ready - review in the window or use Insert"},
      {"gen", "Result ready - review in the window or use Insert"},
      {"natural", "Answer ready - review it in the Result window, or paste with ⌘V / Ctrl+V"},
      {"shorten", "Result ready - review it in the Result window, or paste with ⌘V / Ctrl+V"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    DeliveryRig rig;
    show_result_fallback(rig.env, "r", "", c.mode);
    rig.threads.wait_all_ended();
    EXPECT_EQ(rig.events.named("action-done").at(0).payload["message"], c.message);
  }
}

TEST(PaletteResult, FailedDeliveryIsReportedWithTheHintAndTheResultWindow) {
  DeliveryRig rig;
  std::vector<std::string> reported;
  rig.env.hooks.report_delivery_error = [&](const std::string& hint) { reported.push_back(hint); };
  rig.state.with([](core::AppState& st) {
    st.app_context = core::AppContext{"slack.exe", "t", AppCategory::kMessaging};
  });
  deliver_palette_result(rig.env, DeliveryOutcome::kFailed, "Result", "Source", "");
  rig.clock.advance(1s);
  rig.threads.wait_all_ended();
  const std::string hint = manual_paste_hint(rig.services, "fix");
  EXPECT_EQ(reported, std::vector<std::string>{hint});
  EXPECT_EQ(event_names(rig.events), (std::vector<std::string>{"palette-paste-failed", "ai-result-paste-failed"}));
  EXPECT_EQ(compact(rig.events.named("palette-paste-failed")[0].payload),
            R"({"hint":")" + hint + R"(","mode":"fix","result":"Result","source":"Source","targetApp":"Slack"})");
  EXPECT_EQ(compact(rig.events.named("ai-result-paste-failed")[0].payload),
            R"({"fromRecovery":true,"hint":")" + hint + R"("})");
  EXPECT_EQ(rig.state.with([](core::AppState& st) { return st.ai_result_insert; }),
            std::make_optional(std::make_pair(std::string("Source"), std::string("fix"))));
}

TEST(PaletteResult, AResultWindowThatCannotOpenGetsNoHintEvent) {
  DeliveryRig rig;
  rig.ui.fail_result_window = true;
  report_palette_paste_failed(rig.env, "Result", "Source", "shorten");
  rig.clock.advance(1s);
  rig.threads.wait_all_ended();
  EXPECT_EQ(event_names(rig.events), std::vector<std::string>{"palette-paste-failed"});
}

TEST(PaletteResult, DeliveredOrUnverifiedSaysDone) {
  for (DeliveryOutcome outcome : {DeliveryOutcome::kVerified, DeliveryOutcome::kUnverified}) {
    SCOPED_TRACE(outcome_word(outcome));
    DeliveryRig rig;
    rig.env.hooks.action_done_text = [](std::string_view mode) { return "Done: " + std::string(mode); };
    bool reported = false;
    rig.env.hooks.report_delivery_error = [&](const std::string&) { reported = true; };
    deliver_palette_result(rig.env, outcome, "Result", "Source", "shorten");
    EXPECT_FALSE(reported);
    EXPECT_EQ(
        compact(rig.events.named("action-done").at(0).payload),
        R"({"message":"Done: shorten","original":"Source","result":"Result","source":"palette","type":"shorten"})");
    EXPECT_EQ(rig.desk.clipboard_text(), "Result");
  }
}

TEST(ResultInWindow, WhenTheResultIsShownInsteadOfPasted) {
  struct Case {
    const char* mode;
    bool page_mode;
    bool review;
    bool shown;
  } const cases[] = {
      {"ask", false, false, true},  {"fix", true, false, true},   {"fix", false, true, true},
      {"fix", false, false, false}, {"gen", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.page_mode ? " page" : "") + (c.review ? " review" : ""));
    CaptureEnv env;
    env.state.with([&](core::AppState& st) { st.review_before_insert = c.review; });
    EXPECT_EQ(shows_result_in_window(env.services, c.mode, c.page_mode), c.shown);
  }
}

TEST(ResultInWindow, LauncherAsksForAFieldBeforeItPastes) {
  {
    SCOPED_TRACE("a question without source text goes to the window at once");
    CaptureEnv env;
    EXPECT_TRUE(wait_target_and_detect_text(env.services, " \n"));
    EXPECT_EQ(env.now_ms(), 0);
  }
  {
    SCOPED_TRACE("a readable field in front: pasted");
    CaptureEnv env;
    apps::notepad(env.desk, "some text");
    EXPECT_FALSE(wait_target_and_detect_text(env.services, "source"));
    EXPECT_EQ(env.now_ms(), 120);
  }
  {
    SCOPED_TRACE("nothing readable: two looks, still pasted");
    CaptureEnv env;
    apps::unreadable_field(env.desk, "x");
    EXPECT_FALSE(wait_target_and_detect_text(env.services, "source"));
    EXPECT_GE(env.now_ms(), 520);
  }
}

}  // namespace
}  // namespace twk::capture
