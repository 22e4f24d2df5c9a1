// The launcher's back end on the simulated desktop and a fake clock, against
// the loopback peer as the own service: which worker a choice starts and
// with what, the launcher source, the running flag's 16-second boundary, the
// two runners' events and failures, and the chat's prompt and errors.
#include "actions/launcher.h"

#include <gtest/gtest.h>

#include <mutex>

#include "platform/sim/fixture_apps.h"
#include "unit/actions/run_env.h"

namespace twk::actions {
namespace {

namespace apps = platform::sim::apps;
using ai::testing::Reply;
using namespace std::chrono_literals;

struct LauncherRig : testing::RunEnv {
  mutable std::mutex m;
  std::vector<std::string> typing;  // "{label} @{ms}"
  std::vector<std::string> usage;
  std::vector<std::string> workflows;  // "{id} [{text}] @{ms}"
  int closes = 0;
  bool launcher_open = true;
  std::int64_t request_at = -1;  // the capture-and-run flow's request
  LauncherEnv env{LauncherRunEnv{runs, {}}, tasks, {}, {}, {}, {}};

  LauncherRig() {
    env.run.show_typing_popup = [this](std::string label) {
      note(typing, label + " @" + std::to_string(clock.elapsed_ms()));
      ui.set_typing_open(true);
    };
    env.launcher_exists = [this] {
      std::lock_guard g(m);
      return launcher_open;
    };
    env.close_launcher = [this] {
      std::lock_guard g(m);
      ++closes;
      launcher_open = false;
    };
    env.action_used = [this](std::string_view surface, std::string_view mode) {
      note(usage, std::string(surface) + " " + std::string(mode));
    };
    env.execute_workflow = [this](const std::string& id, const std::optional<std::string>& text) {
      note(workflows, id + " [" + text.value_or("none") + "] @" + std::to_string(clock.elapsed_ms()));
    };
    runs.before_request = [this](const core::AppState&) { request_at = clock.elapsed_ms(); };
  }
  void note(std::vector<std::string>& list, std::string what) {
    std::lock_guard g(m);
    list.push_back(std::move(what));
  }
  std::vector<std::string> get(const std::vector<std::string>& list) const {
    std::lock_guard g(m);
    return list;
  }
  void set_source(std::string context, bool selection = false, std::string pasted = {}) {
    state.with([&](core::AppState& s) {
      s.context_text = std::move(context);
      s.context_label = "label";
      s.context_is_selection = selection;
      s.palette_pasted_text = std::move(pasted);
    });
  }
  Json only_body() {
    auto all = peer.requests_to("POST", "/api/process");
    if (all.size() != 1) throw std::runtime_error("expected one request, got " + std::to_string(all.size()));
    return all[0].json().value();
  }
};

TEST(LauncherExecute, RoutesEachChoiceToOneWorker) {
  struct Case {
    const char* action_id;
    std::optional<std::string> query;
    std::string context;
    std::string pasted;
    std::optional<std::string> language;
    // What runs: the request's mode and text at the peer (dispatch and
    // capture), a workflow, or nothing.
    std::optional<std::string> mode;
    std::optional<std::string> text;
    std::vector<std::string> workflows;
    std::string usage;
    std::vector<std::string> typing;  // the runner's pop-up, 350 + 200 ms after the call
  } cases[] = {
      {"fix_grammar", "  teh text  ", "", "", {}, "fix", "teh text", {}, "launcher fix", {"Processing (fix)... @550"}},
      {"expand", "x", "", "", {}, "elaborate", "x", {}, "launcher elaborate", {"Processing (elaborate)... @550"}},
      {"improve_post", "x", "", "", {}, "elaborate", "x", {}, "launcher elaborate", {"Processing (elaborate)... @550"}},
      {"Fix_Grammar",
       "x",
       "",
       "",
       {},
       "Fix_Grammar",
       "x",
       {},
       "launcher Fix_Grammar",
       {"Processing (Fix_Grammar)... @550"}},
      {"ask", "why?", "", "", {}, "ask", "why?", {}, "launcher ask", {"Processing (ask)... @550"}},
      {"shorten", "   ", "", "abc", {}, "shorten", "abc", {}, "launcher shorten", {"Processing (shorten)... @550"}},
      {"shorten",
       std::nullopt,
       " ctx ",
       "abc",
       {},
       "shorten",
       "ctx",
       {},
       "launcher shorten",
       {"Processing (shorten)... @550"}},
      {"translate",
       "Hallo",
       "",
       "",
       "French",
       "translate",
       "Hallo",
       {},
       "launcher translate",
       {"Processing (translate)... @550"}},
      {"custom",
       "make it shorter",
       "Hello there",
       "",
       {},
       "natural",
       "INSTRUCTION: make it shorter\n---\nTEXT: Hello there",
       {},
       "launcher natural",
       {"Processing your request… @550"}},
      {"custom", "   ", "Hello there", "", {}, {}, {}, {}, "launcher natural", {}},
      {"custom", std::nullopt, "", "", {}, {}, {}, {}, "launcher natural", {}},
      {"wf_notes", "notes", "", "", "German", {}, {}, {"notes [notes] @400"}, "launcher wf_notes", {}},
      {"wf_", std::nullopt, "", "", {}, {}, {}, {" [none] @400"}, "launcher wf_", {}},
      {"wf", "x", "", "", {}, "wf", "x", {}, "launcher wf", {"Processing (wf)... @550"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.action_id) + " / " + c.query.value_or("(none)"));
    LauncherRig r;
    r.answer("done");
    (void)apps::notepad(r.desk, "");
    r.set_source(c.context, false, c.pasted);
    palette_execute(r.env, c.action_id, c.query, c.language);
    r.threads.wait_all_ended();
    EXPECT_EQ(r.get(r.usage), std::vector<std::string>{c.usage});
    EXPECT_EQ(r.get(r.workflows), c.workflows);
    EXPECT_EQ(r.get(r.typing), c.typing);
    if (c.mode) {
      const Json body = r.only_body();
      EXPECT_EQ(body["mode"], *c.mode);
      EXPECT_EQ(body["text"], *c.text);
      if (c.language) {
        EXPECT_EQ(body["language"], *c.language);
      }
    } else {
      EXPECT_EQ(r.peer.count(), 0u);
    }
  }
}

TEST(LauncherExecute, NoSourceTextGoesToTheCaptureFlowAfterHalfASecond) {
  LauncherRig r;
  r.answer("A summary.");
  auto editor = apps::notepad(r.desk, "long text here");
  r.desk.select(editor.field, 0, 14);
  palette_execute(r.env, "summarize", std::nullopt, "German");
  r.threads.wait_all_ended();
  const Json body = r.only_body();
  EXPECT_EQ(body["mode"], "summarize");
  EXPECT_EQ(body["text"], "long text here");
  EXPECT_GE(r.request_at, 500);
  EXPECT_TRUE(r.get(r.typing).empty()) << "the capture flow is not a launcher runner";
}

TEST(LauncherExecute, EmptiesTheSourceAndClosesTheLauncher) {
  for (const bool open : {true, false}) {
    SCOPED_TRACE(open ? "launcher open" : "no launcher");
    LauncherRig r;
    r.answer("done");
    r.launcher_open = open;
    r.set_source("picked", /*selection=*/true, "pasted");
    palette_execute(r.env, "custom", std::nullopt, std::nullopt);
    const auto s = r.snapshot();
    EXPECT_EQ(s.context_text, "");
    EXPECT_EQ(s.context_label, "");
    EXPECT_EQ(s.palette_pasted_text, "");
    EXPECT_FALSE(s.context_is_selection);
    EXPECT_TRUE(s.palette_run_is_selection);
    EXPECT_EQ(r.closes, open ? 1 : 0);
    const auto names = r.event_names();
    EXPECT_EQ(names, open ? std::vector<std::string>{"palette-reset"} : std::vector<std::string>{});
  }
}

TEST(LauncherSource, CommandsKeepAndEmptyIt) {
  LauncherRig r;
  stash_palette_pasted_source(r.env, "   ");
  EXPECT_EQ(r.snapshot().context_label, "");
  stash_palette_pasted_source(r.env, "  hello \n");
  auto s = r.snapshot();
  EXPECT_EQ(s.palette_pasted_text, "hello");
  EXPECT_EQ(s.context_text, "hello");
  EXPECT_EQ(s.context_label, "Pasted: \"hello\"");

  const std::string hundred(100, 'a');
  stash_palette_pasted_source(r.env, hundred);
  EXPECT_EQ(r.snapshot().context_label, "Pasted: \"" + std::string(78, 'a') + "...\"");
  const std::string eighty(80, 'b');
  stash_palette_pasted_source(r.env, eighty);
  EXPECT_EQ(r.snapshot().context_label, "Pasted: \"" + eighty + "\"");

  close_command_palette(r.env, /*keep_source=*/true);
  EXPECT_EQ(r.closes, 1);
  EXPECT_EQ(r.snapshot().context_text, eighty);
  EXPECT_TRUE(r.event_names().empty()) << "keeping the source emits no reset";

  // No launcher window: the source is emptied all the same.
  close_command_palette(r.env, /*keep_source=*/false);
  s = r.snapshot();
  EXPECT_EQ(s.context_text, "");
  EXPECT_EQ(s.palette_pasted_text, "");
  EXPECT_EQ(r.closes, 1);

  r.state.with([](core::AppState& st) { st.pending_palette_voice_text = "dictated"; });
  EXPECT_EQ(take_pending_palette_voice_text(r.env), "dictated");
  EXPECT_EQ(take_pending_palette_voice_text(r.env), "");
}

// --- the running flag ---

TEST(LauncherRunningFlag, SixteenSecondBoundaryOnTheVirtualClock) {
  struct Case {
    std::chrono::milliseconds held;
    bool claimed;
  } cases[] = {{0ms, false}, {15'900ms, false}, {16'000ms, true}, {60'000ms, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held.count());
    LauncherRig r;
    r.answer("done");
    r.state.with([&](core::AppState& s) {
      s.action_running = true;
      s.action_started_at = r.clock.now();
    });
    r.clock.advance(c.held);
    run_palette_text_action(r.env.run, "teh text", "fix", std::nullopt);
    const auto names = r.event_names();
    if (c.claimed) {
      ASSERT_FALSE(names.empty());
      EXPECT_EQ(names.front(), "action-start");
      EXPECT_EQ(r.peer.count(), 1u);
    } else {
      EXPECT_EQ(names, std::vector<std::string>{"action-error"});
      EXPECT_TRUE(r.get(r.typing).empty());
      EXPECT_TRUE(r.snapshot().action_running) << "a refusal leaves the holder's flag";
      EXPECT_EQ(r.peer.count(), 0u);
    }
  }
  // The rule itself: whole seconds, the fraction dropped.
  const platform::Instant t0{};
  EXPECT_TRUE(running_flag_refuses(true, t0, t0 + 15'999ms));
  EXPECT_FALSE(running_flag_refuses(true, t0, t0 + 16'000ms));
  EXPECT_FALSE(running_flag_refuses(false, t0, t0));
}

// --- the runners ---

TEST(LauncherTextRunner, OutcomesAndFailures) {
  struct Case {
    const char* name;
    std::string text;
    std::function<void(LauncherRig&)> arrange;
    std::vector<std::string> events;
    std::string error_line;
    std::optional<std::uint32_t> credits;
  } cases[] = {
      {"a blank text does nothing", "  \n ", [](LauncherRig& r) { r.answer("x"); }, {}, "", 7},
      {"signed out, no own key",
       "teh",
       [](LauncherRig& r) { r.state.with([](core::AppState& s) { s.auth_token.clear(); }); },
       {"action-start", "action-error"},
       "[action] signed-out failed",
       7},
      {"own key on, custom provider with a blank base address, no sign-in",
       "teh",
       [](LauncherRig& r) {
         r.state.with([](core::AppState& s) {
           s.auth_token.clear();
           s.byok_enabled = true;
           s.byok_provider = ai::Provider::kCustom;
           s.byok_base_url = "   ";
         });
       },
       {"action-start", "action-error"},
       "[action] signed-out failed",
       7},
      {"a credit count is stored and announced",
       "teh",
       [](LauncherRig& r) { r.answer("the", 42); },
       {"action-start", "credits-update", "action-done"},
       "",
       42},
      {"no count, no announcement",
       "teh",
       [](LauncherRig& r) { r.peer.always("POST", "/api/process", Reply::json(200, R"({"result":"the"})")); },
       {"action-start", "action-done"},
       "",
       7},
      {"an empty result",
       "teh",
       [](LauncherRig& r) { r.peer.always("POST", "/api/process", Reply::json(200, R"({"result":""})")); },
       {"action-start", "action-error"},
       "[action] internal failed",
       7},
      {"the service refuses the token",
       "teh",
       [](LauncherRig& r) { r.peer.always("POST", "/api/process", Reply::json(401, R"({"error":"no"})")); },
       {"action-start", "action-error"},
       "[action] signed-out failed",
       7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherRig r;
    (void)apps::notepad(r.desk, "");
    c.arrange(r);
    run_palette_text_action(r.env.run, c.text, "fix", std::nullopt);
    r.threads.wait_all_ended();
    const auto names = r.event_names();
    // The result window's own later events do not matter here.
    const auto shown = static_cast<std::ptrdiff_t>(std::min(names.size(), c.events.size()));
    std::vector<std::string> head(names.begin(), names.begin() + shown);
    EXPECT_EQ(head, c.events);
    EXPECT_EQ(r.error_line().substr(0, c.error_line.size()), c.error_line);
    const auto s = r.snapshot();
    EXPECT_FALSE(s.action_running);
    EXPECT_FALSE(r.ui.typing_open()) << "the typing pop-up is closed on every path that showed it";
    EXPECT_EQ(s.credits_remaining, *c.credits);
    if (c.events.empty()) {
      EXPECT_TRUE(r.get(r.typing).empty());
    } else {
      EXPECT_EQ(r.get(r.typing), std::vector<std::string>{"Processing (fix)... @200"});
    }
  }
}

TEST(LauncherInstructionRunner, PromptAndDisplayText) {
  {
    LauncherRig r;
    r.answer("Guten Tag auf Deutsch");
    run_palette_action(r.env.run, "Translate to German\n---\nGuten Tag", std::nullopt);
    EXPECT_EQ(r.only_body()["text"], "INSTRUCTION: Translate to German\n---\nTEXT: Guten Tag");
    EXPECT_EQ(r.only_body()["mode"], "natural");
    EXPECT_NE(r.data.log().find("[capture] palette-none 0ch"), std::string::npos);
    const auto events = r.events.emitted();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].payload, OrderedJson::parse(R"({"action":"Ask AI"})"));
    const auto& done = events.back();
    EXPECT_EQ(done.event, "action-done");
    EXPECT_EQ(done.payload["original"], "Translate to German\n---\nGuten Tag");
    EXPECT_EQ(done.payload["type"], "natural");
    EXPECT_FALSE(r.snapshot().action_running);
  }
  {
    LauncherRig r;
    r.answer("ok");
    run_palette_action(r.env.run, "Translate to German\n---\nGuten Tag", "abc");
    EXPECT_EQ(r.only_body()["text"], "INSTRUCTION: Translate to German\n---\nTEXT: abc");
  }
  struct Case {
    const char* instruction;
    const char* text;
    const char* prompt;
  } prompts[] = {
      {"  Summarize  ", "  body ", "INSTRUCTION: Summarize\n---\nTEXT: body"},
      // Trimmed first: the separator loses its last line feed and stays in I.
      {"Do it\n---\n   ", "", "INSTRUCTION: Do it\n---\n---\nTEXT: "},
      {"Do it\n---\n  \n\t", "", "INSTRUCTION: Do it\n---\n---\nTEXT: "},
      {"Do it\n---\n  x ", " ", "INSTRUCTION: Do it\n---\nTEXT: x"},
      {"A\n---\nB\n---\nC", "", "INSTRUCTION: A\n---\nTEXT: B\n---\nC"},
      {"What is 2+2?", "", "INSTRUCTION: What is 2+2?\n---\nTEXT: "},
  };
  for (const auto& p : prompts) EXPECT_EQ(instruction_prompt(p.instruction, p.text), p.prompt) << p.instruction;

  const std::string source(1000, 's');
  EXPECT_EQ(instruction_display_text("  fix it ", source), "fix it\n\n---\n" + std::string(400, 's'));
  const std::string long_instruction = " " + std::string(200, 'i');
  EXPECT_EQ(instruction_display_text(long_instruction, "  "), long_instruction.substr(0, 120));
}

// --- the chat ---

TEST(LauncherChat, PromptBytesAndErrors) {
  EXPECT_EQ(kChatPromptHead.size(), 226u);
  {
    LauncherRig r;
    r.peer.always("POST", "/api/process", Reply::json(200, R"({"result":"\n Hello \n","creditsRemaining":3})"));
    const std::string transcript = "\n\nUser: hi\n\n";
    auto answer = chat_ask(r.env, transcript);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "Hello");
    const Json body = r.only_body();
    EXPECT_EQ(body["text"], std::string(kChatPromptHead) + transcript);
    EXPECT_EQ(body["mode"], "natural");
    EXPECT_EQ(r.snapshot().credits_remaining, 7u) << "the chat leaves the credit count alone";
    EXPECT_TRUE(r.events.emitted().empty());
    EXPECT_EQ(r.get(r.usage), std::vector<std::string>{"launcher_ask ask"});
  }
  struct Case {
    const char* name;
    std::string transcript;
    std::function<void(LauncherRig&)> arrange;
    std::string error;
  } cases[] = {
      {"blank", " \n \n", [](LauncherRig&) {}, "Type a message first."},
      {"signed out", "hi", [](LauncherRig& r) { r.state.with([](core::AppState& s) { s.auth_token.clear(); }); },
       "Please sign in to chat."},
      {"custom provider without a base address", "hi",
       [](LauncherRig& r) {
         r.state.with([](core::AppState& s) {
           s.auth_token.clear();
           s.byok_enabled = true;
           s.byok_provider = ai::Provider::kCustom;
           s.byok_base_url = "  ";
         });
       },
       "Please sign in to chat."},
      {"the service refuses the token", "hi",
       [](LauncherRig& r) { r.peer.always("POST", "/api/process", Reply::json(401, "{}")); },
       "Not authenticated. Please login."},
      {"neither a result nor a failure", "hi",
       [](LauncherRig& r) { r.peer.always("POST", "/api/process", Reply::json(200, "{}")); },
       "No answer came back. Try again."},
      {"a blank result is the client's failure", "hi",
       [](LauncherRig& r) { r.peer.always("POST", "/api/process", Reply::json(200, R"({"result":"  "})")); },
       "The AI returned an empty result."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherRig r;
    c.arrange(r);
    auto answer = chat_ask(r.env, c.transcript);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_EQ(r.get(r.usage), std::vector<std::string>{"launcher_ask ask"}) << "queued before any check";
    EXPECT_TRUE(r.events.emitted().empty());
  }
}

}  // namespace
}  // namespace twk::actions
