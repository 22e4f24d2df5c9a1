// Verified delivery on the simulated desktop: each road of
// deliver_with_verification and paste_into_target against fixture
// applications, asserting the outcome, what the field holds afterwards and
// the order of keys, messages and clipboard writes; then the bad inputs.
#include "capture/delivery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>

#include "capture/focused_control.h"
#include "unit/capture/delivery_env.h"

namespace twk::capture {
namespace {

using namespace std::chrono_literals;
namespace apps = platform::sim::apps;
using core::AppCategory;
using platform::sim::Fault;
using platform::sim::PasteMode;
using platform::sim::SimApp;
using platform::sim::SimOp;

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

struct Scenario {
  const char* name;
  // Builds the desktop and the state; answers the field to read afterwards.
  std::function<platform::sim::FieldId(DeliveryRig&)> setup;
  std::string result;
  std::string mode;
  std::string source;
  DeliveryOutcome outcome;
  std::string field_after;
  std::vector<std::string> trace;  // with "#T" for the target window, "#C" for its control
};

std::string resolve(std::string line, DeliveryRig& rig) {
  const auto target = rig.state.with([](core::AppState& st) { return st.delivery_target_window; });
  const auto control =
      rig.desk.windows().gui_thread_info(rig.desk.windows().window_thread_process_id(target).thread_id);
  for (auto [key, handle] : {std::pair{"#T", target}, std::pair{"#C", control ? control->focus : target}}) {
    if (auto at = line.find(key); at != std::string::npos) line.replace(at, 2, platform::sim::handle_text(handle));
  }
  return line;
}

// A notepad in front holding `text` (with the selection when given), as the
// delivery target.
std::function<platform::sim::FieldId(DeliveryRig&)> notepad_with(
    std::string text, std::optional<std::pair<std::size_t, std::size_t>> selection = std::nullopt) {
  return [text = std::move(text), selection](DeliveryRig& r) {
    auto app = apps::notepad(r.desk, text);
    if (selection) r.desk.select(app.field, selection->first, selection->second);
    r.target(app);
    return app.field;
  };
}

// "x teh cat y" with "teh cat" selected, run from the launcher: the
// selection is known, no probe asks for it. With `clipboard_held` every
// clipboard write fails, as when another program holds the clipboard.
std::function<platform::sim::FieldId(DeliveryRig&)> launcher_selection(bool clipboard_held) {
  return [clipboard_held](DeliveryRig& r) {
    const auto field = notepad_with("x teh cat y", std::make_pair(std::size_t{2}, std::size_t{9}))(r);
    r.state.with([](core::AppState& st) { st.palette_run_is_selection = true; });
    if (clipboard_held) r.desk.inject(SimOp::kClipboardWrite, Fault::fail_always());
    return field;
  };
}

// "Intro. " in a field nothing reads back, its application pasting as
// `mode` says after `delay`, on a clipboard that tells which applications
// took its content (as the X11 owner knows who asked).
std::function<platform::sim::FieldId(DeliveryRig&)> unreadable_telling_takers(PasteMode mode,
                                                                              std::chrono::milliseconds delay) {
  return [mode, delay](DeliveryRig& r) {
    auto app = apps::unreadable_field(r.desk, "Intro. ");
    r.desk.set_paste_mode(app.field, mode, delay);
    r.desk.set_clipboard_takers_known(true);
    r.target(app);
    return app.field;
  };
}

TEST(VerifiedDelivery, ScenarioTable) {
  const Scenario scenarios[] = {
      {"ask: the answer goes in at the caret, the question is never selected or removed",
       notepad_with("Question: capital of France? "),
       "Paris",
       "ask",
       "capital of France?",
       DeliveryOutcome::kVerified,
       "Question: capital of France? Paris",
       {"clipboard write_text \"Paris\"", "keys +Ctrl +V -V -Ctrl"}},
      {"in-place replace of the remembered control: no keys, no clipboard",
       [](DeliveryRig& r) {
         auto app = apps::notepad(r.desk, "teh cat sat");
         r.desk.select(app.field, 0, 7);
         r.target(app);
         auto snap = focused_control_of_foreground(r.services, platform::kNoWindow);
         r.state.with([&](core::AppState& st) { st.focused_control = snap; });
         return app.field;
       },
       "the cat",
       "fix",
       "teh cat",
       DeliveryOutcome::kVerified,
       "the cat sat",
       {"msg WM_SETTEXT #C \"the cat sat\"", "msg EM_SETSEL(7,7) #C"}},
      {"reply in a messaging app behind another: brought to the front, then pasted",
       [](DeliveryRig& r) {
         auto chat = apps::slack(r.desk, "");
         apps::notepad(r.desk, "other app in front");
         r.target(chat, AppCategory::kMessaging);
         return chat.field;
       },
       "Sounds good, see you at 3.",
       "reply",
       "",
       DeliveryOutcome::kVerified,
       "Sounds good, see you at 3.",
       {"foreground #T", "clipboard write_text \"Sounds good, see you at 3.\"", "keys +Ctrl +V -V -Ctrl"}},
      {"reply to a mail app that is behind another application: nothing goes into the window in front",
       [](DeliveryRig& r) {
         auto mail = apps::outlook(r.desk, "");
         auto other = apps::notepad(r.desk, "not this one");
         r.target(mail, AppCategory::kEmail);
         return other.field;
       },
       "Thanks, confirmed.",
       "reply",
       "",
       DeliveryOutcome::kUnverified,
       "not this one",
       {"clipboard write_text \"Thanks, confirmed.\""}},
      {"empty source: the clipboard road with no select-all and no Delete",
       notepad_with("Draft: "),
       "A fixed sentence.",
       "fix",
       "   ",
       DeliveryOutcome::kVerified,
       "Draft: A fixed sentence.",
       {"clipboard write_text \"A fixed sentence.\"", "keys +Ctrl +V -V -Ctrl"}},
      {"unreadable field that closes during the read-back: unverified",
       [](DeliveryRig& r) {
         auto app = apps::unreadable_field(r.desk, "");
         r.target(app);
         r.desk.close_window_after(app.window, 600ms);
         return app.field;
       },
       "Result text",
       "fix",
       "",
       DeliveryOutcome::kUnverified,
       "Result text",
       {"clipboard write_text \"Result text\"", "keys +Ctrl +V -V -Ctrl"}},
      {"unreadable field still in front: verified, other text kept, result at the caret",
       [](DeliveryRig& r) {
         auto app = apps::unreadable_field(r.desk, "Intro. teh cat");
         r.target(app);
         return app.field;
       },
       "the cat",
       "fix",
       "teh cat",
       DeliveryOutcome::kVerified,
       "Intro. teh catthe cat",
       {"clipboard write_text \"\"", "keys +Ctrl +C -C -Ctrl", "clipboard write_text \"the cat\"",
        "keys +Ctrl +V -V -Ctrl"}},
      {"unreadable field whose application never took the paste, where the clipboard tells: unverified",
       unreadable_telling_takers(PasteMode::kIgnore, 0ms),
       "the cat",
       "fix",
       "",
       DeliveryOutcome::kUnverified,
       "Intro. ",
       {"clipboard write_text \"the cat\"", "keys +Ctrl +V -V -Ctrl"}},
      {"unreadable field whose application took the paste late, where the clipboard tells: verified",
       unreadable_telling_takers(PasteMode::kAccept, 2500ms),
       "the cat",
       "fix",
       "",
       DeliveryOutcome::kVerified,
       "Intro. the cat",
       {"clipboard write_text \"the cat\"", "keys +Ctrl +V -V -Ctrl"}},
      {"garbled paste: read back, no match, failed",
       [](DeliveryRig& r) {
         auto app = apps::stubborn_field(r.desk, "", PasteMode::kGarble);
         r.target(app);
         return app.field;
       },
       "Thanks a lot",
       "fix",
       "",
       DeliveryOutcome::kFailed,
       "###### # ###",
       {"clipboard write_text \"Thanks a lot\"", "keys +Ctrl +V -V -Ctrl"}},
      {"probe finds the source plus 30 bytes: not the selection, clipboard restored, long field pasted over at the "
       "caret",
       [](DeliveryRig& r) {
         auto app = apps::notepad(r.desk, "teh cat and thirty more bytes of text here");
         r.desk.select(app.field, 0, 42);
         r.desk.set_clipboard_text("user clip");
         r.target(app);
         return app.field;
       },
       "the cat",
       "fix",
       "teh cat",
       DeliveryOutcome::kVerified,
       "the cat",
       {"clipboard write_text \"\"", "keys +Ctrl +C -C -Ctrl", "clipboard write_text \"user clip\"",
        "clipboard write_text \"the cat\"", "keys +Ctrl +V -V -Ctrl"}},
      {"probe finds the source plus a few bytes: removed with Delete, then pasted",
       notepad_with("Hi. teh cat. Bye", std::make_pair(std::size_t{4}, std::size_t{12})),
       "the cat.",
       "fix",
       "teh cat",
       DeliveryOutcome::kVerified,
       "Hi. the cat. Bye",
       {"clipboard write_text \"\"", "keys +Ctrl +C -C -Ctrl", "clipboard write_text \"the cat.\"",
        "keys +Delete -Delete", "keys +Ctrl +V -V -Ctrl"}},
      {"probe finds nothing selected in a short readable field: select all, then paste",
       notepad_with("teh cat"),
       "the cat",
       "fix",
       "teh cat",
       DeliveryOutcome::kVerified,
       "the cat",
       {"clipboard write_text \"\"", "keys +Ctrl +C -C -Ctrl", "clipboard write_text \"the cat\"",
        "keys +Ctrl +A -A -Ctrl", "keys +Ctrl +V -V -Ctrl"}},
      {"known launcher selection: Delete without a probe",
       launcher_selection(false),
       "the cat",
       "fix",
       "teh cat",
       DeliveryOutcome::kVerified,
       "x the cat y",
       {"clipboard write_text \"the cat\"", "keys +Delete -Delete", "keys +Ctrl +V -V -Ctrl"}},
      {"known launcher selection, the clipboard held by another program: the selection is left as it was",
       launcher_selection(true),
       "the cat",
       "fix",
       "teh cat",
       DeliveryOutcome::kFailed,
       "x teh cat y",
       {"clipboard write_text \"the cat\" failed", "clipboard write_text \"the cat\" failed",
        "clipboard write_text \"the cat\" failed"}},
  };
  for (const Scenario& sc : scenarios) {
    SCOPED_TRACE(sc.name);
    DeliveryRig rig;
    const auto field = sc.setup(rig);
    rig.desk.journal().clear();
    const DeliveryOutcome got = deliver_with_verification(rig.services, sc.result, sc.mode, sc.source).outcome;
    EXPECT_EQ(outcome_word(got), outcome_word(sc.outcome));
    EXPECT_EQ(rig.desk.text(field), sc.field_after);
    std::vector<std::string> want;
    for (const auto& l : sc.trace) want.push_back(resolve(l, rig));
    EXPECT_EQ(join(rig.trace()), join(want)) << rig.desk.journal().dump();
    EXPECT_EQ(rig.state.with([](core::AppState& st) { return st.delivery_mode; }), sc.mode);
  }
}

// The pauses before the first clipboard write: the refocus of a messaging
// target costs 250 ms and 200 ms more, and only for reply modes.
TEST(VerifiedDelivery, MessagingTargetsAreRefocusedForRepliesOnly) {
  struct Case {
    const char* name;
    AppCategory category;
    const char* mode;
    std::vector<std::string> pauses;
  } const cases[] = {
      {"reply to a messaging app",
       AppCategory::kMessaging,
       "quick_reply",
       {"sleep 300ms", "sleep 250ms", "sleep 200ms"}},
      {"fix in a messaging app", AppCategory::kMessaging, "fix", {"sleep 300ms"}},
      {"reply in a mail app", AppCategory::kEmail, "email_reply", {"sleep 300ms"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeliveryRig rig;
    auto app = apps::whatsapp(rig.desk, "");
    rig.target(app, c.category);
    rig.desk.journal().clear();
    EXPECT_EQ(deliver_with_verification(rig.services, "On my way", c.mode, "").outcome, DeliveryOutcome::kVerified);
    std::vector<std::string> pauses;
    for (const std::string& line : rig.desk.journal().lines()) {
      if (line.rfind("clipboard write", 0) == 0) break;
      if (line.rfind("sleep ", 0) == 0) pauses.push_back(line);
    }
    EXPECT_EQ(pauses, c.pauses);
  }
}

// Bad input never loses the answer and never types it into the wrong window.
TEST(VerifiedDelivery, BadInputLeavesTheAnswerOnTheClipboard) {
  const std::string megabyte = [] {
    std::string t;
    while (t.size() < (1u << 20)) t += "A long answer line with words. ";
    return t;
  }();
  struct Case {
    const char* name;
    std::function<SimApp(DeliveryRig&)> setup;  // answers the application that must not change
    std::string result;
    DeliveryOutcome outcome;
    bool paste_sent;
    std::optional<std::string> clipboard;  // none: the result itself
  } const cases[] = {
      {"clipboard held by another program: no Ctrl+V (it would paste stale text)",
       [](DeliveryRig& r) {
         auto app = apps::notepad(r.desk, "");
         r.target(app);
         r.desk.set_clipboard_text("older copy");
         r.desk.inject(SimOp::kClipboardWrite, Fault::fail_always());
         return SimApp{};
       },
       "answer", DeliveryOutcome::kFailed, false, "older copy"},
      {"clipboard holding an image",
       [](DeliveryRig& r) {
         auto app = apps::notepad(r.desk, "");
         r.target(app);
         r.desk.set_clipboard_image({1, 1, {1, 2, 3, 4}});
         return SimApp{};
       },
       "answer", DeliveryOutcome::kVerified, true, std::nullopt},
      {"target closed between the answer and the paste",
       [](DeliveryRig& r) {
         auto app = apps::notepad(r.desk, "");
         auto other = apps::notepad(r.desk, "someone else's text", false);
         r.target(app);
         r.desk.close_window(app.window);
         r.desk.bring_to_front(other.window);
         return other;
       },
       "answer", DeliveryOutcome::kUnverified, false, std::nullopt},
      {"another application came to the front while another program held the clipboard's write",
       [](DeliveryRig& r) {
         auto app = apps::notepad(r.desk, "");
         auto other = apps::notepad(r.desk, "someone else's text", false);
         r.target(app);
         r.desk.inject(SimOp::kClipboardWrite, Fault::slow(2s));
         r.desk.bring_to_front_after(other.window, 1s);
         return other;
       },
       "answer", DeliveryOutcome::kUnverified, false, std::nullopt},
      {"the person switched away as the paste came: the keyboard moved before the new window was named",
       [](DeliveryRig& r) {
         auto app = apps::notepad(r.desk, "");
         auto other = apps::notepad(r.desk, "someone else's text", false);
         r.target(app);
         r.desk.inject(SimOp::kClipboardWrite, Fault::slow(2s));
         r.desk.switch_keys_first_after(other.window, 1s, 2s);
         return other;
       },
       "answer", DeliveryOutcome::kUnverified, false, std::nullopt},
      {"hung target",
       [](DeliveryRig& r) {
         auto app = apps::hung_app(r.desk, "");
         r.target(app);
         return SimApp{};
       },
       "answer", DeliveryOutcome::kUnverified, true, std::nullopt},
      {"CR-only line ends",
       [](DeliveryRig& r) {
         r.target(apps::notepad(r.desk, ""));
         return SimApp{};
       },
       "first line\rsecond line", DeliveryOutcome::kVerified, true, std::nullopt},
      {"a NUL inside the answer",
       [](DeliveryRig& r) {
         r.target(apps::notepad(r.desk, ""));
         return SimApp{};
       },
       std::string("before\0after", 12), DeliveryOutcome::kVerified, true, std::nullopt},
      {"a lone surrogate (ill-formed UTF-8)",
       [](DeliveryRig& r) {
         r.target(apps::notepad(r.desk, ""));
         return SimApp{};
       },
       "x\xED\xA0\x80y", DeliveryOutcome::kVerified, true, "x\uFFFD\uFFFD\uFFFDy"},
      {"a 1 MB answer",
       [](DeliveryRig& r) {
         r.target(apps::notepad(r.desk, ""));
         return SimApp{};
       },
       megabyte, DeliveryOutcome::kVerified, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeliveryRig rig;
    const SimApp bystander = c.setup(rig);
    const std::string before = bystander.field != 0 ? rig.desk.text(bystander.field) : "";
    EXPECT_EQ(deliver_with_verification(rig.services, c.result, "fix", "").outcome, c.outcome);
    EXPECT_EQ(rig.desk.journal().contains("keys +Ctrl +V"), c.paste_sent);
    EXPECT_EQ(rig.desk.clipboard_text(), c.clipboard.value_or(c.result));
    if (bystander.field != 0) {
      EXPECT_EQ(rig.desk.text(bystander.field), before);
    }
  }
}

// Two deliveries started together take turns: each one's clipboard write,
// paste and read-back form one block, so neither pastes the other's text.
TEST(VerifiedDelivery, ConcurrentDeliveriesTakeTurns) {
  DeliveryRig rig;
  auto app = apps::notepad(rig.desk, "");
  rig.target(app);
  rig.desk.journal().clear();
  std::atomic<int> verified{0};
  for (const char* text : {"first answer", "second answer"}) {
    rig.threads.spawn("delivery", [&rig, &verified, t = std::string(text)] {
      if (deliver_with_verification(rig.services, t, "fix", "").outcome == DeliveryOutcome::kVerified) ++verified;
    });
  }
  ASSERT_TRUE(rig.threads.wait_all_ended());
  EXPECT_EQ(verified.load(), 2);
  const auto trace = rig.trace();
  ASSERT_EQ(trace.size(), 4u) << join(trace);
  EXPECT_EQ(trace[0].rfind("clipboard write_text", 0), 0u);
  EXPECT_EQ(trace[1], "keys +Ctrl +V -V -Ctrl");
  EXPECT_EQ(trace[2].rfind("clipboard write_text", 0), 0u);
  EXPECT_EQ(trace[3], "keys +Ctrl +V -V -Ctrl");
  const std::string field = rig.desk.text(app.field);
  EXPECT_TRUE(field == "first answersecond answer" || field == "second answerfirst answer") << field;
}

// The quick-actions paste: the target comes back to the front, the result
// goes on the clipboard with its HTML, and an application that keeps pasted
// HTML gets the rich form.
TEST(QuickActionsPaste, RefocusesTheTargetAndPastesTheHtml) {
  DeliveryRig rig;
  auto mail = apps::rich_field(rig.desk, "", "");
  rig.desk.bring_to_front(rig.desk.add_own_window("Quick actions"));
  rig.target(mail);
  rig.state.with([](core::AppState& st) { st.delivery_mode = "professional"; });
  rig.desk.journal().clear();
  EXPECT_EQ(paste_into_target(rig.services, "Kind regards", delivery_target_now(rig.services),
                              std::string_view("<b>Kind regards</b>"))
                .outcome,
            DeliveryOutcome::kVerified);
  EXPECT_EQ(rig.desk.html(mail.field), "<b>Kind regards</b>");
  EXPECT_EQ(join(rig.trace()),
            join({resolve("foreground #T", rig), "clipboard write_html \"<b>Kind regards</b>\" alt \"Kind regards\"",
                  "keys +Ctrl +V -V -Ctrl"}));
}

// A keyboard that shows each window's selection as a desktop with its own
// selections does (X11's PRIMARY); the keys go to the simulated desktop.
class SelectionShowingKeyboard final : public platform::KeyboardInput {
 public:
  SelectionShowingKeyboard(platform::KeyboardInput& keys, std::optional<std::string> shown)
      : keys_(keys), shown_(std::move(shown)) {}
  std::uint32_t send_input(std::span<const platform::KeyInput> events) override { return keys_.send_input(events); }
  std::uint32_t map_vk_to_scan(std::uint32_t vk) override { return keys_.map_vk_to_scan(vk); }
  bool is_key_down(std::uint32_t vk) override { return keys_.is_key_down(vk); }
  std::optional<std::string> selection_of(WindowHandle /*window*/) override { return shown_; }
  bool keeps_selections() const override { return true; }

 private:
  platform::KeyboardInput& keys_;
  std::optional<std::string> shown_;
};

// The quick-actions paste into a field that cannot be read, on a desktop
// that keeps selections: the captured selection is deleted first (a paste
// beside it would double the text) unless the desktop shows another
// selection there, or none; a window that holds its selection but does not
// give it in time is taken to hold it as the capture saw it.
TEST(QuickActionsPaste, AnUnreadableFieldLosesTheCapturedSelectionFirstUnlessAnotherShows) {
  struct Case {
    const char* name;
    std::optional<std::string> shown;
    bool deleted;
  };
  const Case cases[] = {
      {"the captured text shown", "teh cat", true},
      {"held but not given in time", std::nullopt, true},
      {"no selection there", "", false},
      {"another selection", "the dog", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeliveryRig rig;
    auto app = apps::unreadable_field(rig.desk, "Intro. teh cat");
    rig.desk.select(app.field, 7, 14);
    rig.target(app);
    SelectionShowingKeyboard keyboard(rig.desk.keyboard(), c.shown);
    platform::Desktop desktop = rig.services.desktop;
    CaptureServices services{{desktop.windows, desktop.processes, keyboard, desktop.hooks, desktop.clipboard,
                              desktop.automation, desktop.screen, desktop.registry, desktop.hotkeys, desktop.ocr},
                             rig.clock,
                             rig.threads,
                             rig.state,
                             rig.services.window_by_label,
                             rig.input_lock};
    rig.desk.journal().clear();
    paste_into_target(services, "the cat", app.window, std::nullopt, "teh cat");
    const auto trace = rig.trace();
    const auto paste = std::find(trace.begin(), trace.end(), "keys +Ctrl +V -V -Ctrl");
    ASSERT_NE(paste, trace.end()) << join(trace);
    EXPECT_EQ(std::find(trace.begin(), paste, "keys +Delete -Delete") != paste, c.deleted) << join(trace);
  }
}

}  // namespace
}  // namespace twk::capture
