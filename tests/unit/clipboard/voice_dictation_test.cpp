// Dictation delivery on the simulated desktop and the fake clock: the exact
// pauses and key batches of both paste roads, the polish road's credits
// before the paste, the modes, blank transcripts, the signed-out and own-key
// rows, failures of the AI request, a target that closed, two dictations at
// once, and the commands through the dispatcher.
#include "clipboard/voice_dictation.h"

#include <gtest/gtest.h>

#include <mutex>

#include "actions/errors.h"
#include "capture/voice_handoff.h"
#include "core/ai_outcome.h"
#include "core/commands/dispatcher.h"
#include "platform/future.h"
#include "platform/keys.h"
#include "platform/worker_pool.h"
#include "unit/ai/ai_fixture.h"
#include "unit/capture/delivery_env.h"

namespace twk::clipboard {
namespace {

using actions::ActionError;
using actions::ActionErrorKind;

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Events recorded with a journal note each, so their order against keys and
// window operations shows in one trace.
class JournalledEvents final : public core::EventSink {
 public:
  JournalledEvents(platform::sim::SimDesktop& desk, core::RecordingEventSink& record) : desk_(desk), record_(record) {}
  void emit(std::string_view event, const OrderedJson& payload) override {
    desk_.note("event " + std::string(event));
    record_.emit(event, payload);
  }
  void emit_to(std::string_view label, std::string_view event, const OrderedJson& payload) override {
    record_.emit_to(label, event, payload);
  }

 private:
  platform::sim::SimDesktop& desk_;
  core::RecordingEventSink& record_;
};

struct VoiceRig : capture::DeliveryRig {
  JournalledEvents journalled{desk, events};
  platform::sim::SimApp target = platform::sim::apps::notepad(desk, "");

  std::mutex m;
  std::vector<ActionError> reports;
  std::vector<std::pair<std::string, std::string>> used;  // surface, mode
  std::vector<std::string> quick_actions;
  std::vector<ai::AiRequest> requests;
  std::function<ai::AiResponse(const ai::AiRequest&)> answer = [](const ai::AiRequest&) {
    ai::AiResponse r;
    r.result = "Polished text.";
    return r;
  };

  VoiceDictation voice{VoiceDeps{env,
                                 [this](std::string_view surface, std::string_view mode) {
                                   std::lock_guard g(m);
                                   used.emplace_back(surface, mode);
                                 },
                                 [this](const std::string& text) {
                                   desk.note("quick actions task");
                                   std::lock_guard g(m);
                                   quick_actions.push_back(text);
                                 },
                                 [this] {
                                   ui.open("typing");
                                   desk.note("polishing pop-up");
                                 },
                                 [this](ActionError error) {
                                   desk.note("report " + std::string(actions::kind_name(error.kind())));
                                   std::lock_guard g(m);
                                   reports.push_back(std::move(error));
                                 },
                                 [this](const ai::AiRequest& request) {
                                   desk.note("ai request " + request.mode);
                                   {
                                     std::lock_guard g(m);
                                     requests.push_back(request);
                                   }
                                   return answer(request);
                                 }}};

  VoiceRig() {
    env.events = &journalled;
    voice.install_workers(env.hooks);
    // The program reports capture's failed deliveries as action errors.
    env.hooks.report_delivery_error = [this](const std::string& hint) {
      std::lock_guard g(m);
      reports.push_back(ActionError::delivery(hint));
    };
    ui.open("voice");
    state.with([&](core::AppState& s) {
      s.voice_target_window = target.window;
      s.auth_token = "token";
    });
  }
  // The workers refer to the dictation and the rig: they end first.
  ~VoiceRig() {
    clock.shutdown();
    threads.wait_all_ended();
  }

  // Runs a dictation to its end (every thread started by it has finished).
  void dictate(const std::string& transcript, const std::optional<std::string>& mode) {
    from = desk.journal().size();
    voice.complete(transcript, mode);
    clock.advance_ms(60000);
  }

  // The trace with the pauses and the times of its key batches.
  // `closer`: the pop-up's closing thread alone (it runs beside the others);
  // otherwise every other thread of the dictation.
  std::vector<std::string> timed_trace(bool closer = false) {
    std::vector<std::string> out;
    const auto all = desk.journal().entries();
    for (std::size_t i = from; i < all.size(); ++i) {
      const auto& e = all[i];
      if (e.thread == "unit_clipboard") continue;  // the test's own wait
      if ((e.thread == "hide_voice_wind") != closer) continue;
      for (const char* prefix : {"keys ", "clipboard write", "foreground ", "note ", "sleep "}) {
        if (e.text.rfind(prefix, 0) == 0) {
          const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(e.at).count();
          out.push_back(std::to_string(ms) + " " + e.text.substr(0, e.text.find(" -> ")));
          break;
        }
      }
    }
    return out;
  }
  std::size_t from = 0;  // the journal's size when the dictation began
  std::string t() const { return platform::sim::handle_text(target.window); }
  void refuse_thread(std::string name) {
    threads.set_refuse_policy([name = std::move(name)](std::string_view n) -> std::optional<std::string> {
      if (n == name) return std::string("no more threads");
      return std::nullopt;
    });
  }
  std::vector<ActionError> reported() {
    std::lock_guard g(m);
    return reports;
  }
};

TEST(VoiceDictation, RawPasteRoadTimeline) {
  VoiceRig rig;
  rig.desk.user_press(platform::vk::kShift);  // still held from the shortcut
  rig.dictate("  Hello world.  ", std::string("paste"));
  const std::string T = rig.t();
  // The pop-up closes on a thread of its own, beside the start thread's 350 ms.
  EXPECT_EQ(join(rig.timed_trace(true)), join({"0 sleep 150ms", "150 note ui close voice"}));
  EXPECT_EQ(join(rig.timed_trace()), join({
                                         "0 sleep 350ms",
                                         "350 foreground " + T,
                                         "350 sleep 200ms",
                                         "550 sleep 300ms",
                                         "850 foreground " + T,
                                         "850 sleep 200ms",
                                         "1050 clipboard write_text \"Hello world.\"",
                                         "1050 sleep 100ms",
                                         "1150 keys -Shift",
                                         "1150 sleep 30ms",
                                         "1180 keys +Ctrl +V -V -Ctrl",
                                         "1180 sleep 100ms",
                                         "1280 note event action-complete",
                                     }))
      << rig.desk.journal().dump();
  EXPECT_EQ(rig.desk.clipboard_text(), "Hello world.") << "the clipboard keeps the dictated text";
  EXPECT_EQ(rig.desk.text(rig.target.field), "Hello world.");
  const auto done = rig.events.named("action-complete");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(dump_compact(done[0].payload),
            R"({"mode":"Voice Dictation","original":"Hello world.","result":"Hello world."})");
  EXPECT_EQ(rig.used, (std::vector<std::pair<std::string, std::string>>{{"voice", "paste"}}));
  EXPECT_FALSE(rig.input_lock.held());
}

TEST(VoiceDictation, PolishRoadStoresCreditsBeforeThePaste) {
  VoiceRig rig;
  rig.answer = [](const ai::AiRequest&) {
    ai::AiResponse r;
    r.result = "Hello, world.";
    r.credits_remaining = 41;
    return r;
  };
  rig.dictate("hello world", std::string("fix"));
  const std::string T = rig.t();
  EXPECT_EQ(join(rig.timed_trace(true)), join({"0 sleep 150ms", "150 note ui close voice"}));
  EXPECT_EQ(join(rig.timed_trace()), join({
                                         "0 sleep 350ms",
                                         "350 foreground " + T,
                                         "350 sleep 200ms",
                                         "550 sleep 300ms",
                                         "850 foreground " + T,
                                         "850 sleep 200ms",
                                         "1050 note polishing pop-up",
                                         "1050 sleep 200ms",
                                         "1250 note ai request fix",
                                         "1250 note event credits-update",
                                         "1250 note ui close typing",
                                         "1250 sleep 50ms",
                                         "1300 clipboard write_text \"Hello, world.\"",
                                         "1300 sleep 100ms",
                                         "1400 sleep 30ms",
                                         "1430 keys +Ctrl +V -V -Ctrl",
                                         "1430 sleep 100ms",
                                         "1530 note event action-complete",
                                     }))
      << rig.desk.journal().dump();
  EXPECT_EQ(rig.state.with([](core::AppState& s) { return s.credits_remaining; }), 41u);
  EXPECT_EQ(dump_compact(rig.events.named("credits-update").at(0).payload), R"({"credits":41})");
  EXPECT_EQ(dump_compact(rig.events.named("action-complete").at(0).payload),
            R"({"mode":"Voice Input","original":"hello world","result":"Hello, world."})");
  ASSERT_EQ(rig.requests.size(), 1u);
  EXPECT_EQ(rig.requests[0].text, "hello world");
  EXPECT_EQ(rig.requests[0].mode, "fix");
  EXPECT_EQ(rig.requests[0].auth_token, "token");
  EXPECT_FALSE(rig.requests[0].language.has_value());
  EXPECT_FALSE(rig.requests[0].app_category.has_value());
  EXPECT_FALSE(rig.requests[0].custom_prompt);
  EXPECT_FALSE(rig.ui.exists("typing"));
}

// Every mode and sign-in situation: what is requested, pasted, reported and
// sent as the usage event.
TEST(VoiceDictation, ModesAndCredentialsTable) {
  struct Case {
    std::string name;
    std::string transcript;
    std::optional<std::string> mode;
    std::function<void(core::AppState&)> setup;
    std::vector<std::pair<std::string, std::string>> used;
    std::vector<std::string> requested_modes;  // AI requests made
    std::string pasted;                        // the target's text afterwards
    std::vector<std::string> quick_actions;
    std::optional<ActionErrorKind> reported;
    bool voice_closed;
  };
  auto signed_out = [](core::AppState& s) { s.auth_token.clear(); };
  const std::vector<Case> cases = {
      {"blank", " \t\u3000\n", std::string("paste"), nullptr, {}, {}, "", {}, std::nullopt, false},
      {"blank polish", "   ", std::nullopt, nullptr, {}, {}, "", {}, std::nullopt, false},
      {"no mode polishes",
       "so long",
       std::nullopt,
       nullptr,
       {{"voice", "fix"}},
       {"fix"},
       "Polished text.",
       {},
       std::nullopt,
       true},
      {"shorten polishes with fix",
       "so long",
       std::string("shorten"),
       nullptr,
       {{"voice", "shorten"}},
       {"fix"},
       "Polished text.",
       {},
       std::nullopt,
       true},
      {"Paste is not paste",
       "so long",
       std::string("Paste"),
       nullptr,
       {{"voice", "Paste"}},
       {"fix"},
       "Polished text.",
       {},
       std::nullopt,
       true},
      {"empty mode polishes",
       "so long",
       std::string(""),
       nullptr,
       {{"voice", ""}},
       {"fix"},
       "Polished text.",
       {},
       std::nullopt,
       true},
      {"actions",
       " pick one ",
       std::string("actions"),
       nullptr,
       {{"voice", "actions"}},
       {},
       "",
       {"pick one"},
       std::nullopt,
       true},
      {"palette is actions",
       "pick one",
       std::string("palette"),
       nullptr,
       {{"voice", "palette"}},
       {},
       "",
       {"pick one"},
       std::nullopt,
       true},
      {"signed out",
       "so long",
       std::string("fix"),
       signed_out,
       {{"voice", "fix"}},
       {},
       "",
       {},
       ActionErrorKind::kSignedOut,
       true},
      {"signed out, own key off",
       "so long",
       std::string("fix"),
       [](core::AppState& s) {
         s.auth_token.clear();
         s.byok_api_key = "sk-1";
         s.byok_enabled = false;
       },
       {{"voice", "fix"}},
       {},
       "",
       {},
       ActionErrorKind::kSignedOut,
       true},
      {"signed out, custom without key but a base URL",
       "so long",
       std::string("fix"),
       [](core::AppState& s) {
         s.auth_token.clear();
         s.byok_enabled = true;
         s.byok_provider = core::Provider::kCustom;
         s.byok_api_key.clear();
         s.byok_base_url = "http://127.0.0.1:9/v1";
       },
       {{"voice", "fix"}},
       {"fix"},
       "Polished text.",
       {},
       std::nullopt,
       true},
      {"signed out, custom with a blank base URL",
       "so long",
       std::string("fix"),
       [](core::AppState& s) {
         s.auth_token.clear();
         s.byok_enabled = true;
         s.byok_provider = core::Provider::kCustom;
         s.byok_api_key = "sk-1";
         s.byok_base_url = "  ";
       },
       {{"voice", "fix"}},
       {},
       "",
       {},
       ActionErrorKind::kSignedOut,
       true},
      {"signed out, OpenAI key",
       "so long",
       std::string("fix"),
       [](core::AppState& s) {
         s.auth_token.clear();
         s.byok_enabled = true;
         s.byok_provider = core::Provider::kOpenAi;
         s.byok_api_key = "sk-1";
       },
       {{"voice", "fix"}},
       {"fix"},
       "Polished text.",
       {},
       std::nullopt,
       true},
      {"signed out, raw paste needs no sign-in",
       "as said",
       std::string("paste"),
       signed_out,
       {{"voice", "paste"}},
       {},
       "as said",
       {},
       std::nullopt,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VoiceRig rig;
    if (c.setup) rig.state.with(c.setup);
    rig.dictate(c.transcript, c.mode);
    EXPECT_EQ(rig.used, c.used);
    std::vector<std::string> modes;
    for (const auto& r : rig.requests) modes.push_back(r.mode);
    EXPECT_EQ(modes, c.requested_modes);
    EXPECT_EQ(rig.desk.text(rig.target.field), c.pasted);
    EXPECT_EQ(rig.quick_actions, c.quick_actions);
    const auto reports = rig.reported();
    if (c.reported) {
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_EQ(reports[0].kind(), *c.reported);
      EXPECT_TRUE(rig.events.named("action-complete").empty());
      EXPECT_EQ(rig.desk.journal().count("keys "), 0u) << "nothing pasted";
      EXPECT_FALSE(rig.ui.exists("typing")) << "no stuck pop-up";
    } else {
      EXPECT_TRUE(reports.empty());
    }
    EXPECT_EQ(!rig.ui.exists("voice"), c.voice_closed);
    if (c.used.empty()) {
      EXPECT_TRUE(rig.threads.started().empty()) << "a blank transcript starts nothing";
    }
  }
}

// Failures of the AI request and of the target: reported once through the
// action-error path, nothing pasted anywhere, the typing pop-up gone.
TEST(VoiceDictation, FailuresAreReportedAndNothingIsPasted) {
  struct Case {
    std::string name;
    std::optional<std::string> mode;
    std::function<ai::AiResponse(const ai::AiRequest&)> answer;
    std::function<void(VoiceRig&)> act;  // before the paste
    ActionErrorKind kind;
    std::optional<std::string> detail;
    std::string clipboard;
  };
  auto error = [](std::string text) {
    return [text](const ai::AiRequest&) {
      ai::AiResponse r;
      r.error = text;
      return r;
    };
  };
  const std::vector<Case> cases = {
      {"unauthorized", std::string("fix"), error("Request failed (401). Please try again."), nullptr,
       ActionErrorKind::kSignedOut, std::nullopt, ""},
      {"out of credits", std::string("fix"), error("Insufficient credits"), nullptr, ActionErrorKind::kOutOfCredits,
       std::nullopt, ""},
      {"server error", std::string("fix"), error("Something broke on our side"), nullptr, ActionErrorKind::kInternal,
       std::string("Something broke on our side"), ""},
      {"timed out", std::string("fix"), error("Network error: operation timed out"), nullptr, ActionErrorKind::kNetwork,
       std::nullopt, ""},
      {"success without a result", std::string("fix"), [](const ai::AiRequest&) { return ai::AiResponse{}; }, nullptr,
       ActionErrorKind::kInternal, std::string(core::kEmptyResultError), ""},
      {"target closed before a raw paste", std::string("paste"), nullptr,
       [](VoiceRig& rig) { rig.desk.close_window_after(rig.target.window, std::chrono::milliseconds(900)); },
       ActionErrorKind::kDelivery, std::string(kVoiceTargetGoneHint), "so long"},
      {"target closed during the polish", std::string("fix"),
       [](const ai::AiRequest&) {
         ai::AiResponse r;
         r.result = "Polished text.";
         return r;
       },
       [](VoiceRig& rig) { rig.desk.close_window_after(rig.target.window, std::chrono::milliseconds(1100)); },
       ActionErrorKind::kDelivery, std::string(kVoiceTargetGoneHint), "Polished text."},
      {"target refuses the front", std::string("paste"), nullptr,
       [](VoiceRig& rig) {
         auto other = platform::sim::apps::notepad(rig.desk, "other", false);
         rig.desk.bring_to_front_after(other.window, std::chrono::milliseconds(1060));
         rig.desk.set_refuse_foreground(rig.target.window, true);
       },
       ActionErrorKind::kDelivery, std::string(kVoiceTargetAwayHint), "so long"},
      // Threads that cannot start: the transcript is kept, never lost silently.
      {"no thread for the dictation's start", std::string("fix"), nullptr,
       [](VoiceRig& rig) { rig.refuse_thread("voice_start"); }, ActionErrorKind::kDelivery,
       std::string(capture::kVoiceNotStartedHint), "so long"},
      {"no thread for the hand-off", std::string("paste"), nullptr,
       [](VoiceRig& rig) { rig.refuse_thread("voice-handoff"); }, ActionErrorKind::kDelivery,
       std::string(capture::kVoiceNotStartedHint), "so long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VoiceRig rig;
    if (c.answer) rig.answer = c.answer;
    if (c.act) c.act(rig);
    rig.dictate("so long", c.mode);
    const auto reports = rig.reported();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind(), c.kind);
    EXPECT_EQ(reports[0].detail(), c.detail);
    EXPECT_EQ(rig.desk.journal().count("keys +Ctrl +V"), 0u) << rig.desk.journal().dump();
    EXPECT_EQ(rig.desk.journal().count("effect paste"), 0u);
    EXPECT_TRUE(rig.events.named("action-complete").empty());
    EXPECT_FALSE(rig.ui.exists("typing")) << "no stuck pop-up";
    EXPECT_FALSE(rig.ui.exists("voice"));
    EXPECT_EQ(rig.desk.clipboard_text().value_or(""), c.clipboard);
    EXPECT_FALSE(rig.input_lock.held());
  }
}

TEST(VoiceDictation, WithoutARecordedTargetThePasteGoesToTheFrontWindow) {
  VoiceRig rig;
  rig.state.with([](core::AppState& s) { s.voice_target_window = platform::kNoWindow; });
  auto other = platform::sim::apps::notepad(rig.desk, "", true);
  rig.dictate("to the front", std::string("paste"));
  EXPECT_EQ(rig.desk.journal().find("foreground ", rig.from), std::nullopt) << "no focus change";
  EXPECT_EQ(rig.desk.text(other.field), "to the front");
  // Without the two 200 ms waits of the refocus the keystroke goes out 400 ms earlier.
  const auto keys = rig.desk.journal().find("keys +Ctrl +V");
  ASSERT_TRUE(keys);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(rig.desk.journal().entries()[*keys].at).count(), 780);
}

TEST(VoiceDictation, TwoDictationsTakeTurnsAtThePaste) {
  VoiceRig rig;
  rig.voice.complete("first", std::string("paste"));
  rig.clock.advance_ms(20);
  rig.voice.complete("second", std::string("paste"));
  rig.clock.advance_ms(60000);
  // Each paste step is one uninterrupted block: its clipboard write comes
  // right before its own Ctrl+V, never the other's.
  std::vector<std::string> blocks;
  for (const auto& line : rig.desk.journal().lines()) {
    if (line.rfind("clipboard write_text", 0) == 0 || line.rfind("keys +Ctrl +V", 0) == 0) blocks.push_back(line);
  }
  EXPECT_EQ(join(blocks), join({"clipboard write_text \"first\"", "keys +Ctrl +V -V -Ctrl",
                                "clipboard write_text \"second\"", "keys +Ctrl +V -V -Ctrl"}));
  EXPECT_EQ(rig.desk.text(rig.target.field), "firstsecond");
  EXPECT_EQ(rig.events.named("action-complete").size(), 2u);
}

// The user closes the pop-up and starts the next dictation within the
// closing delay: the delayed close belongs to the first pop-up and leaves
// the new one open.
TEST(VoiceDictation, TheDelayedCloseSparesAPopUpOpenedSince) {
  VoiceRig rig;
  rig.voice.complete("first take", std::string("paste"));
  rig.ui.close("voice");
  rig.ui.open("voice");
  rig.clock.advance_ms(60000);
  EXPECT_TRUE(rig.ui.visible("voice").has_value()) << rig.desk.journal().dump();
  EXPECT_EQ(rig.desk.text(rig.target.field), "first take");
}

TEST(VoiceDictation, AFailedClipboardWriteStillPastes) {
  VoiceRig rig;
  rig.desk.set_clipboard_text("earlier");
  rig.desk.inject(platform::sim::SimOp::kClipboardWrite, platform::sim::Fault::fail_always(5));
  rig.dictate("lost write", std::string("paste"));
  EXPECT_EQ(rig.desk.journal().count("keys +Ctrl +V -V -Ctrl"), 1u);
  EXPECT_EQ(rig.desk.text(rig.target.field), "earlier");
}

TEST(VoiceDictation, QuickActionsWithoutTheirTaskShowTheToast) {
  VoiceRig rig;
  VoiceDictation bare{VoiceDeps{rig.env, nullptr, nullptr, nullptr, nullptr, nullptr}};
  bare.complete("pick one", std::string("actions"));
  rig.clock.advance_ms(1000);
  const auto toasts = rig.events.named("show-toast");
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(dump_compact(toasts[0].payload),
            R"({"type":"error","title":"Could not open Quick Actions","message":"Quick Actions are not available."})");
  EXPECT_EQ(rig.desk.journal().count("keys "), 0u);
}

// The polish road against the loopback peer: the own service answering
// success without a result is reported with the empty-result text.
TEST(VoiceDictation, EmptyPolishFromTheServiceIsReported) {
  ai::testing::PeerFixture f;
  f.peer.always("POST", "/api/process", ai::testing::Reply::json(200, R"({"success":true})"));
  VoiceRig rig;
  rig.state.with([&](core::AppState& s) { s.http = f.http; });
  VoiceDictation real{VoiceDeps{rig.env, nullptr, nullptr, nullptr,
                                [&rig](ActionError e) {
                                  std::lock_guard g(rig.m);
                                  rig.reports.push_back(std::move(e));
                                },
                                nullptr}};
  real.polish_and_paste("so long");
  const auto reports = rig.reported();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].detail(), std::string(core::kEmptyResultError));
  EXPECT_EQ(f.peer.count(), 1u);
  EXPECT_EQ(rig.desk.journal().count("keys "), 0u);
}

TEST(VoiceCommands, AnswerThroughTheDispatcher) {
  VoiceRig rig;
  platform::WorkerPool tasks{rig.threads, "tasks", 1};
  platform::WorkerPool blocking{rig.threads, "blocking-sync", 1};
  core::commands::CommandTable table;
  register_voice_commands(table, rig.voice);
  core::commands::Dispatcher dispatcher{table, tasks, blocking};
  auto call = [&](const char* name, const Json& args) {
    platform::Promise<OrderedJson> promise(rig.clock);
    auto future = promise.future();
    EXPECT_TRUE(dispatcher.invoke(name, args, [&](core::commands::Reply r) { promise.set(std::move(r)); }));
    return future.get();
  };
  auto prepared = call("prepare_macos_voice", Json::object());
  ASSERT_TRUE(prepared.ok());
  EXPECT_EQ(dump_compact(*prepared), R"({"hint":"","status":"authorized"})");
  auto done = call("voice_to_text_complete", Json{{"transcript", "by the bridge"}, {"mode", "paste"}});
  ASSERT_TRUE(done.ok());
  EXPECT_TRUE(done->is_null());
  EXPECT_TRUE(rig.desk.journal().find("keys ") == std::nullopt) << "the reply comes before the delivery";
  auto no_mode = call("voice_to_text_complete", Json{{"transcript", "   "}});
  ASSERT_TRUE(no_mode.ok());
  EXPECT_FALSE(call("voice_to_text_complete", Json{{"mode", "paste"}}).ok()) << "the transcript is required";
  rig.clock.advance_ms(60000);
  EXPECT_EQ(rig.desk.text(rig.target.field), "by the bridge");
  tasks.stop();
  blocking.stop();
}

}  // namespace
}  // namespace twk::clipboard
