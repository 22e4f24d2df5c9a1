#include "core/commands/core_commands.h"

#include <gtest/gtest.h>

#include <atomic>

#include "core/commands/dispatcher.h"
#include "core/notifications.h"
#include "core/state/process_values.h"
#include "platform/future.h"
#include "platform/worker_pool.h"
#include "support/data_dir.h"

namespace twk::core {
namespace {

using commands::Bytes;
using commands::CommandTable;
using commands::Payload;
using commands::Reply;
using testing::DataDirScope;

// The core's commands on a fake clock, called as a page calls them.
struct CoreCommands {
  platform::FakeClock clock;
  platform::ThreadSpawner threads{clock};
  platform::RecordingOpener opener;
  RecordingEventSink events;
  SharedState state;
  std::vector<int> exit_requests;
  CommandTable table;

  explicit CoreCommands(bool with_events = true) {
    reset_process_values_for_tests();
    register_core_commands(table, CoreCommandDeps{state, opener, [this](int code) { exit_requests.push_back(code); },
                                                  with_events ? &events : nullptr});
  }
  ~CoreCommands() { threads.wait_all_ended(); }

  // "ok:<json>" or "err:<text>"; "not found" when no command has the name.
  std::string call(std::string_view name, Payload payload = Json::object()) {
    const commands::Command* c = table.find(name);
    if (c == nullptr) return commands::command_not_found(name);
    Reply r = c->invoke(payload);
    return r.ok() ? "ok:" + r->dump() : "err:" + r.error();
  }
  std::string call(std::string_view name, const char* json) { return call(name, Json::parse(json)); }
};

TEST(CommandLayerBodies, AnswerTheirFixedRepliesAndReadTheirIgnoredArguments) {
  CoreCommands c;
  const std::string setup =
      R"(ok:{"platform":"linux","accessibility_granted":true,"input_monitoring":null,"may_need_restart":false,)"
      R"("ready":true,"clipboard_mode_available":true})";
  EXPECT_EQ(c.call("get_platform_setup"), setup);
  EXPECT_EQ(c.call("get_platform_setup", R"({"platform":"mac"})"), setup);  // same on every call
  EXPECT_EQ(c.call("check_accessibility", R"({"prompt":false})"), "ok:true");
  EXPECT_EQ(c.call("check_accessibility"),
            "err:invalid args `prompt` for command `check_accessibility`: command check_accessibility missing required "
            "key prompt");
  EXPECT_EQ(c.call("check_input_monitoring", R"({"openSettings":true})"), "ok:\"granted\"");
  EXPECT_EQ(c.call("check_input_monitoring", R"({"openSettings":"yes"})"),
            "err:invalid args `openSettings` for command `check_input_monitoring`: invalid type: string \"yes\", "
            "expected a boolean");
  EXPECT_TRUE(c.opener.opened().empty());  // opens nothing
  EXPECT_EQ(c.call("input_monitoring_blocked"), "ok:false");
  EXPECT_EQ(c.call("is_ready"), "ok:true");
  // A payload that is not an object has no keys: commands without payload
  // arguments still run, the others are refused for their first key.
  EXPECT_EQ(c.call("is_ready", "[1,2]"), "ok:true");
  EXPECT_EQ(c.call("is_ready", "\"x\""), "ok:true");
  EXPECT_EQ(c.call("check_accessibility", "[true]"),
            "err:invalid args `prompt` for command `check_accessibility`: command check_accessibility missing required "
            "key prompt");
  EXPECT_EQ(c.call("is_ready", Bytes{1}), "ok:true");
  EXPECT_EQ(c.call("diag_note", Bytes{1}),
            "err:invalid args `line` for command `diag_note`: command diag_note expected a value for key line but the "
            "IPC call used a bytes payload");
}

TEST(CommandLayerBodies, TextContextReplyForms) {
  using commands::to_reply;
  EXPECT_EQ(to_reply(TextContext::selection("sel")).dump(), R"({"type":"Selection","data":"sel"})");
  EXPECT_EQ(to_reply(TextContext::cursor_context("")).dump(), R"({"type":"CursorContext","data":""})");
  EXPECT_EQ(to_reply(TextContext::full_field("a\nb")).dump(), R"({"type":"FullField","data":"a\nb"})");
  EXPECT_EQ(to_reply(TextContext::no_field()).dump(), R"({"type":"NoField"})");
  EXPECT_EQ(to_reply(std::optional<TextContext>()).dump(), "null");
}

TEST(CommandLayerBodies, GetTriggersLoadsAfreshOnEveryCallAndNamesMatchExactly) {
  CoreCommands c;
  EXPECT_EQ(c.call("get_triggers"), "Command get_triggers not found");  // absent until the trigger list is wired
  int loads = 0;
  register_get_triggers(c.table, [&loads] {
    ++loads;
    return std::vector<ShortcutConfig>{{"t" + std::to_string(loads), "x", "fix", std::nullopt}};
  });
  EXPECT_EQ(c.call("get_triggers"), R"(ok:[{"id":"t1","hotkey":"x","mode":"fix","language":null}])");
  EXPECT_EQ(c.call("get_triggers"), R"(ok:[{"id":"t2","hotkey":"x","mode":"fix","language":null}])");
  for (const char* wrong : {"Get_triggers", "get_triggers ", "get-triggers"}) {
    EXPECT_EQ(c.call(wrong), "Command " + std::string(wrong) + " not found");
  }
  EXPECT_EQ(loads, 2);
}

TEST(CoreCommands, QuitAppAsksForExitCodeZeroAndRepliesNull) {
  CoreCommands c;
  EXPECT_EQ(c.call("quit_app"), "ok:null");
  EXPECT_EQ(c.exit_requests, std::vector<int>{0});
}

TEST(CoreCommands, LogCommands) {
  platform::FakeClock clock(0);
  DataDirScope scope(&clock);
  CoreCommands c;
  EXPECT_EQ(c.call("read_diagnostics_log"), "err:No diagnostics have been recorded yet.");
  EXPECT_EQ(c.call("diag_note", R"({"line":"page says\nhi"})"), "ok:null");
  EXPECT_EQ(c.call("read_diagnostics_log"), "ok:\"1970-01-01 00:00:00Z [ui] page says\\\\nhi\"");
  EXPECT_EQ(c.call("open_diagnostics_log"), "ok:null");
  EXPECT_EQ(c.opener.opened(), std::vector<std::string>{(scope.data_dir() / "logs").string()});
  c.opener.fail_with("No handler");
  EXPECT_EQ(c.call("open_diagnostics_log"), "err:Couldn't open the log folder: No handler");
}

TEST(CoreCommands, NotificationAndSoundSwitches) {
  CoreCommands c;
  EXPECT_EQ(c.call("set_notifications", R"({"enabled":false})"), "ok:null");
  EXPECT_EQ(c.call("set_sounds", R"({"enabled":false})"), "ok:null");
  EXPECT_FALSE(c.state.lock()->notifications_enabled);
  EXPECT_FALSE(c.state.lock()->sounds_enabled);
  EXPECT_EQ(c.call("set_sounds", R"({"enabled":"false"})"),
            "err:invalid args `enabled` for command `set_sounds`: invalid type: string \"false\", expected a boolean");
  EXPECT_FALSE(c.state.lock()->sounds_enabled);
  EXPECT_EQ(c.call("set_notifications", R"({"enabled":true})"), "ok:null");
  EXPECT_TRUE(c.state.lock()->notifications_enabled);
}

TEST(CoreCommands, UpdateDataIsNullUntilAnUpdateIsOfferedThenTheLatestOffer) {
  CoreCommands c;
  EXPECT_EQ(c.call("get_update_data"), "ok:null");
  pending_update().set("1.8.0", "Faster.");
  EXPECT_EQ(c.call("get_update_data"), R"(ok:["1.8.0","Faster."])");
  EXPECT_EQ(c.call("get_update_data"), R"(ok:["1.8.0","Faster."])");
  pending_update().set("1.9.0", "");
  EXPECT_EQ(c.call("get_update_data"), R"(ok:["1.9.0",""])");
}

TEST(CoreCommands, OpenUrlOpensOnlyAcceptedSchemesAsTheTrimmedTextInOneArgument) {
  struct Case {
    const char* url;
    const char* opened;  // nullptr: nothing opened
  } cases[] = {
      {"  HTTPS://x.test/A ", "HTTPS://x.test/A"},
      {"https://x/$(touch f);'a'", "https://x/$(touch f);'a'"},
      {"http://a.test/?q=1", "http://a.test/?q=1"},
      {"mailto:", "mailto:"},
      {"ms-settings:", "ms-settings:"},
      {"x-apple.systempreferences:com.apple", "x-apple.systempreferences:com.apple"},
      {"\u00a0https://nbsp.test\u3000", "https://nbsp.test"},
      {"https:", nullptr},
      {"http:/", nullptr},
      {"mailto", nullptr},
      {"file:///etc/passwd", nullptr},
      {"ftp://x.test", nullptr},
      {"javascript:alert(1)", nullptr},
      {"xhttps://x", nullptr},
      {"", nullptr},
      {"https://x.test/a\nb", nullptr},
      {"https://x.test/\x01", nullptr},
      {"https://x.test/\u0085x", nullptr},
      {"\thttps://x.test/tab\n", "https://x.test/tab"},
  };
  for (const auto& k : cases) {
    CoreCommands c;
    EXPECT_EQ(c.call("open_url", Json{{"url", k.url}}), "ok:null") << k.url;
    const auto opened = c.opener.opened();
    if (k.opened == nullptr) {
      EXPECT_TRUE(opened.empty()) << k.url;
    } else {
      EXPECT_EQ(opened, std::vector<std::string>{k.opened}) << k.url;
    }
  }
  CoreCommands c;
  c.opener.fail_with("no browser");
  EXPECT_EQ(c.call("open_url", R"({"url":"https://x.test"})"), "ok:null");  // never rejects
}

TEST(SystemNotification, TheSwitchGatesOnlyCallersThatAskForItAndFailuresAreIgnored) {
  SharedState state;
  platform::RecordingNotifier notifier;
  show_system_notification(notifier, state, "T1", "B1", true);
  state.lock()->notifications_enabled = false;
  show_system_notification(notifier, state, "T2", "B2", true);  // switch off: nothing
  show_system_notification(notifier, state, "T3", "B3", false);
  notifier.fail_with("no notification service");
  show_system_notification(notifier, state, "T4", "B4", false);  // the failure goes nowhere
  using Shown = platform::RecordingNotifier::Shown;
  EXPECT_EQ(notifier.shown(), (std::vector<Shown>{{"T1", "B1"}, {"T3", "B3"}, {"T4", "B4"}}));
}

TEST(CoreCommands, ShowAppToastEmitsToEveryWindowWithInfoAsTheDefaultType) {
  CoreCommands c;
  EXPECT_EQ(c.call("show_app_toast", R"({"title":"T","message":"M"})"), "ok:null");
  EXPECT_EQ(c.call("show_app_toast", R"({"title":"T","message":"M","toastType":null})"), "ok:null");
  EXPECT_EQ(c.call("show_app_toast", R"({"title":"T","message":"M","toastType":""})"), "ok:null");
  EXPECT_EQ(c.call("show_app_toast", R"({"title":"T","toastType":"error"})"),
            "err:invalid args `message` for command `show_app_toast`: command show_app_toast missing required key "
            "message");
  const auto toasts = c.events.named("show-toast");
  ASSERT_EQ(toasts.size(), 3u);
  for (const auto& t : toasts) EXPECT_FALSE(t.label.has_value());
  EXPECT_EQ(toasts[0].payload.dump(), R"({"type":"info","title":"T","message":"M"})");
  EXPECT_EQ(toasts[1].payload.dump(), R"({"type":"info","title":"T","message":"M"})");
  EXPECT_EQ(toasts[2].payload.dump(), R"({"type":"","title":"T","message":"M"})");

  CoreCommands without_pages(false);
  EXPECT_EQ(without_pages.call("show_app_toast", R"({"title":"T","message":"M"})"), "Command show_app_toast not found");
}

TEST(CoreCommands, UndoLastAnswersBeforeTheUndoRunsOneWorkerPerCall) {
  CoreCommands c;
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> undone{0};
  register_undo_last(c.table, c.threads, [&] {
    std::unique_lock g(m);
    cv.wait(g, [&] { return release; });
    ++undone;
  });
  EXPECT_EQ(c.call("undo_last"), "ok:null");
  EXPECT_EQ(c.call("undo_last"), "ok:null");
  EXPECT_EQ(undone.load(), 0);  // both replies came before any undo
  EXPECT_EQ(c.threads.started(), (std::vector<std::string>{"undo-last", "undo-last"}));
  {
    std::lock_guard g(m);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(c.threads.wait_all_ended());
  EXPECT_EQ(undone.load(), 2);

  // A worker that cannot start is logged; the page still gets its null.
  c.threads.set_refuse_policy([](std::string_view) { return std::optional<std::string>("no threads"); });
  EXPECT_EQ(c.call("undo_last"), "ok:null");
}

}  // namespace
}  // namespace twk::core
