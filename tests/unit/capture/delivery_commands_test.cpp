// The delivery commands as pages call them: through the command table and
// the dispatcher (blocking bodies on the serial worker), with their replies
// and errors, on the simulated desktop.
#include "capture/delivery_commands.h"

#include <gtest/gtest.h>

#include "core/commands/catalogue.h"
#include "core/commands/dispatcher.h"
#include "platform/future.h"
#include "platform/worker_pool.h"
#include "unit/capture/delivery_env.h"

namespace twk::capture {
namespace {

using namespace std::chrono_literals;
namespace apps = platform::sim::apps;
using platform::sim::Fault;
using platform::sim::PasteMode;
using platform::sim::SimOp;

struct DeliveryCommandRig : DeliveryRig {
  platform::WorkerPool tasks{threads, "tasks", 2};
  platform::WorkerPool blocking{threads, "blocking-sync", 1};
  core::commands::CommandTable table;
  core::commands::Dispatcher dispatcher{table, tasks, blocking};
  DeliveryCommandRig() { register_delivery_commands(table, env); }
  ~DeliveryCommandRig() {
    tasks.stop();
    blocking.stop();
  }
  core::commands::Reply call(const char* name, Json args = Json::object()) {
    platform::Promise<OrderedJson> promise(clock);
    auto future = promise.future();
    EXPECT_TRUE(dispatcher.invoke(name, std::move(args), [&](core::commands::Reply r) { promise.set(std::move(r)); }));
    return future.get();
  }
  std::string ok(const char* name, Json args = Json::object()) {
    auto reply = call(name, std::move(args));
    EXPECT_TRUE(reply.ok()) << (reply.ok() ? "" : reply.error());
    return reply.ok() ? reply->dump() : "<error>";
  }
  std::string error(const char* name, Json args = Json::object()) {
    auto reply = call(name, std::move(args));
    EXPECT_FALSE(reply.ok());
    return reply.ok() ? "<ok>" : reply.error();
  }
  void pending(const std::string& text, const std::string& source, const std::string& mode = "fix") {
    state.with([&](core::AppState& st) { st.pending_paste = core::PendingPaste{text, "input", mode, source}; });
  }
  std::optional<core::PendingPaste> pending() {
    return state.with([](core::AppState& st) { return st.pending_paste; });
  }
  std::vector<std::string> ui_lines() {
    std::vector<std::string> out;
    for (const auto& l : desk.journal().lines()) {
      if (l.rfind("note ui ", 0) == 0) out.push_back(l.substr(8));
    }
    return out;
  }
};

TEST(DeliveryCommands, RegisteredAsTheCatalogueSays) {
  DeliveryCommandRig rig;
  for (const char* name : {"get_paste_prompt_data", "retry_pending_paste", "copy_pending_paste", "dismiss_paste_prompt",
                           "reset_paste_prompt_position", "set_review_before_insert", "close_ai_result_window",
                           "apply_ai_result", "write_and_paste", "copy_result"}) {
    SCOPED_TRACE(name);
    const auto* spec = core::commands::find_in_catalogue(name);
    const auto* cmd = rig.table.find(name);
    ASSERT_NE(spec, nullptr);
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(cmd->kind, spec->kind);
  }
}

TEST(PastePromptCommands, DataCopyAndDismiss) {
  DeliveryCommandRig rig;
  rig.ui.open("paste-prompt");
  rig.ui.open("actions", false);
  EXPECT_EQ(rig.ok("get_paste_prompt_data"), R"({"pasteShortcut":"Ctrl+V","preview":""})");
  EXPECT_EQ(rig.error("retry_pending_paste"), "Nothing to paste");
  EXPECT_EQ(rig.error("copy_pending_paste"), "Nothing to copy");
  EXPECT_TRUE(rig.ui_lines().empty()) << "no window is touched without a pending paste";

  rig.pending("  The pending text  ", "actions");
  EXPECT_EQ(rig.ok("get_paste_prompt_data"), R"({"pasteShortcut":"Ctrl+V","preview":"The pending text"})");
  EXPECT_EQ(rig.ok("copy_pending_paste"), "null");
  EXPECT_EQ(rig.desk.clipboard_text(), "  The pending text  ");
  rig.desk.inject(SimOp::kClipboardWrite, Fault::fail_always());
  EXPECT_EQ(rig.error("copy_pending_paste").rfind("Clipboard error: ", 0), 0u);
  EXPECT_TRUE(rig.pending().has_value()) << "copy never consumes the pending paste";

  EXPECT_EQ(rig.ok("dismiss_paste_prompt"), "null");
  EXPECT_FALSE(rig.pending().has_value());
  EXPECT_EQ(rig.ui_lines(), (std::vector<std::string>{"close paste-prompt", "show actions", "focus actions"}));

  SCOPED_TRACE("a palette pending paste only closes the prompt");
  rig.desk.journal().clear();
  rig.ui.open("paste-prompt");
  rig.pending("x", "palette");
  EXPECT_EQ(rig.ok("dismiss_paste_prompt"), "null");
  EXPECT_EQ(rig.ui_lines(), std::vector<std::string>{"close paste-prompt"});
}

TEST(PastePromptCommands, PositionAtTheBottomCentreOfTheTargetMonitor) {
  struct Case {
    const char* name;
    LogicalArea area;
    bool prompt_open;
    const char* reply;
  } const cases[] = {
      {"1920 x 1080 at the origin, prompt open", {0, 0, 1920, 1080}, true, R"({"x":716.0,"y":830.0})"},
      {"prompt not open: same answer", {0, 0, 1920, 1080}, false, R"({"x":716.0,"y":830.0})"},
      {"second monitor on the left", {-1280, 0, 1280, 720}, true, R"({"x":-884.0,"y":470.0})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeliveryCommandRig rig;
    rig.ui.area = c.area;
    if (c.prompt_open) rig.ui.open("paste-prompt");
    EXPECT_EQ(rig.ok("reset_paste_prompt_position"), c.reply);
    EXPECT_EQ(rig.desk.journal().contains("note ui place"), c.prompt_open);
  }
}

TEST(PastePromptCommands, RetryOutcomes) {
  {
    SCOPED_TRACE("failed retry on the actions surface: prompt back, pending kept, text on the clipboard");
    DeliveryCommandRig rig;
    auto app = apps::stubborn_field(rig.desk, "", PasteMode::kGarble);
    rig.target(app);
    rig.ui.open("paste-prompt");
    rig.ui.open("actions");
    rig.pending("Retry me", "actions", "shorten");
    EXPECT_EQ(rig.ok("retry_pending_paste"), "false");
    EXPECT_TRUE(rig.pending().has_value());
    EXPECT_EQ(rig.ui.visible("actions"), false);
    EXPECT_EQ(rig.ui.visible("paste-prompt"), true);
    EXPECT_EQ(rig.desk.clipboard_text(), "Retry me");
    EXPECT_EQ(rig.state.with([](core::AppState& st) { return st.delivery_mode; }), "shorten");
    const auto hide = rig.desk.journal().find("note ui hide actions");
    const auto paste = rig.desk.journal().find("keys +Ctrl +V");
    ASSERT_TRUE(hide && paste);
    EXPECT_LT(*hide, *paste) << "windows are hidden before the paste";
  }
  {
    SCOPED_TRACE("verified retry from the launcher: pending cleared, prompt closed, actions untouched");
    DeliveryCommandRig rig;
    auto app = apps::notepad(rig.desk, "");
    rig.target(app);
    rig.ui.open("paste-prompt");
    rig.ui.open("actions");
    rig.pending("Retry me", "palette", "gen");
    EXPECT_EQ(rig.ok("retry_pending_paste"), "true");
    EXPECT_FALSE(rig.pending().has_value());
    EXPECT_EQ(rig.ui_lines(), (std::vector<std::string>{"hide paste-prompt", "close paste-prompt"}));
    EXPECT_EQ(rig.desk.text(app.field), "Retry me");
  }
}

TEST(ResultWindowCommands, ApplyWithoutStoredSourceAsksNothingOfTheSelection) {
  DeliveryCommandRig rig;
  auto app = apps::notepad(rig.desk, "Dear Ann, ");
  rig.desk.select(app.field, 0, 4);
  rig.target(app);
  rig.ui.open("ai-result");
  EXPECT_EQ(rig.ok("apply_ai_result", {{"result", "Hello"}}), "null");
  EXPECT_FALSE(rig.desk.journal().contains("keys +Ctrl +C")) << "the ask road never probes the selection";
  EXPECT_FALSE(rig.desk.journal().contains("keys +Delete"));
  const auto hide = rig.desk.journal().find("note ui hide ai-result");
  const auto paste = rig.desk.journal().find("keys +Ctrl +V");
  ASSERT_TRUE(hide && paste);
  EXPECT_LT(*hide, *paste);
  EXPECT_EQ(rig.ui.visible("ai-result"), std::nullopt) << "closed after a delivery that did not fail";
  // The page went with its window: the main window alone hears of the insertion.
  const auto told = rig.events.named("ai-result-insert");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].label, std::optional<std::string>("main"));
  EXPECT_EQ(told[0].payload.dump(), OrderedJson({{"prompt", ""}, {"result", "Hello"}, {"mode", "ask"}}).dump());
}

TEST(ResultWindowCommands, ApplyThatFailsBringsTheWindowBackWithTheHint) {
  DeliveryCommandRig rig;
  auto app = apps::stubborn_field(rig.desk, "", PasteMode::kGarble);
  rig.target(app);
  rig.ui.open("ai-result");
  rig.state.with([](core::AppState& st) { st.ai_result_insert = std::make_pair(std::string(""), std::string("fix")); });
  const std::string hint = rig.error("apply_ai_result", {{"result", "Fixed text"}});
  EXPECT_EQ(hint.rfind("Switch to ", 0), 0u);
  EXPECT_EQ(rig.ui.visible("ai-result"), true);
  const auto events = rig.events.named("ai-result-paste-failed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload.dump(), OrderedJson({{"hint", hint}}).dump());
  const auto pending = rig.pending();
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->source, "palette");
  EXPECT_TRUE(rig.state.with([](core::AppState& st) { return st.ai_result_insert.has_value(); }))
      << "kept for another try";
  EXPECT_EQ(rig.desk.clipboard_text(), "Fixed text");
  EXPECT_TRUE(rig.events.named("ai-result-insert").empty()) << "nothing inserted";

  EXPECT_EQ(rig.ok("close_ai_result_window"), "null");
  EXPECT_FALSE(rig.state.with([](core::AppState& st) { return st.ai_result_insert.has_value(); }));
  EXPECT_EQ(rig.ui.visible("ai-result"), std::nullopt);
}

TEST(ClipboardCommands, CopyResult) {
  struct Case {
    const char* name;
    Json args;
    std::optional<std::string> error;
    const char* journal;  // the clipboard write expected
  } const cases[] = {
      {"blank text", {{"text", "   "}}, "Nothing to copy.", nullptr},
      {"HTML of spaces: the text alone",
       {{"text", "plain"}, {"html", "  "}},
       std::nullopt,
       "clipboard write_text \"plain\""},
      {"null HTML: the text alone",
       {{"text", "plain"}, {"html", nullptr}},
       std::nullopt,
       "clipboard write_text \"plain\""},
      {"HTML with its plain alternative",
       {{"text", "plain"}, {"html", "<b>plain</b>"}},
       std::nullopt,
       "clipboard write_html \"<b>plain</b>\" alt \"plain\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeliveryCommandRig rig;
    if (c.error) {
      EXPECT_EQ(rig.error("copy_result", c.args), *c.error);
      continue;
    }
    EXPECT_EQ(rig.ok("copy_result", c.args), "null");
    EXPECT_TRUE(rig.desk.journal().contains(c.journal)) << rig.desk.journal().dump();
  }
}

TEST(ClipboardCommands, WriteAndPasteHidesThePanelFirst) {
  DeliveryCommandRig rig;
  std::vector<std::string> usage;
  rig.env.hooks.usage = [&](std::string_view event, Json props) { usage.push_back(std::string(event) + props.dump()); };
  auto app = apps::notepad(rig.desk, "");
  auto own = rig.desk.add_own_window("Clipboard");
  rig.state.with([&](core::AppState& st) { st.last_foreground_window = app.window; });
  rig.desk.bring_to_front(own);
  rig.ui.open("clipboard");
  EXPECT_EQ(rig.ok("write_and_paste", {{"text", "from history"}}), "null");
  EXPECT_EQ(rig.desk.text(app.field), "from history");
  EXPECT_EQ(usage, std::vector<std::string>{R"(action_used{"mode":"paste","surface":"clipboard"})"});
  const auto hide = rig.desk.journal().find("note ui hide clipboard");
  const auto paste = rig.desk.journal().find("keys +Ctrl");
  ASSERT_TRUE(hide && paste);
  EXPECT_LT(*hide, *paste);
}

TEST(ClipboardCommands, WriteAndPasteNeverTypesIntoAnotherWindow) {
  struct Case {
    const char* name;
    bool close_target;
    bool lock_clipboard;
  } const cases[] = {
      {"the application the user came from closed", true, false},
      {"the clipboard is held by another program", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeliveryCommandRig rig;
    auto app = apps::notepad(rig.desk, "");
    auto other = apps::notepad(rig.desk, "bystander", false);
    rig.state.with([&](core::AppState& st) { st.last_foreground_window = app.window; });
    if (c.close_target) {
      rig.desk.close_window(app.window);
      rig.desk.bring_to_front(other.window);
    }
    if (c.lock_clipboard) rig.desk.inject(SimOp::kClipboardWrite, Fault::fail_always());
    EXPECT_EQ(rig.ok("write_and_paste", {{"text", "entry"}}), "null");
    EXPECT_FALSE(rig.desk.journal().contains("keys "));
    EXPECT_EQ(rig.desk.text(other.field), "bystander");
  }
}

TEST(ReviewSwitch, SetsTheFlag) {
  DeliveryCommandRig rig;
  EXPECT_EQ(rig.ok("set_review_before_insert", {{"enabled", true}}), "null");
  EXPECT_TRUE(rig.state.with([](core::AppState& st) { return st.review_before_insert; }));
  EXPECT_EQ(rig.error("set_review_before_insert", {{"enabled", "yes"}}).find("invalid args `enabled`"), 0u);
}

}  // namespace
}  // namespace twk::capture
