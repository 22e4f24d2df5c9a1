#include "windows/dialogs.h"

#include <algorithm>
#include <cmath>

#include "core/commands/command_table.h"
#include "platform/composition.h"
#include "unit/windows/windows_fixture.h"
#include "windows/main_window.h"
#include "windows/window_table.h"

namespace twk::windows {
namespace {

namespace attr = platform::window_attribute;
using platform::MonitorInfo;
using platform::Rect;

using testing::kPrimary;
using testing::kRight150;

class Dialogs : public testing::WindowsFixture {
 protected:
  Dialogs() { install_window_event_hook(env_); }
  // The window's outer position in logical pixels of its own scale.
  host::LogicalPosition logical_position(const std::string& label) {
    auto s = model_.state(label);
    EXPECT_TRUE(s.has_value()) << label;
    if (!s) return {};
    return {s->outer_position.x / s->scale_factor, s->outer_position.y / s->scale_factor};
  }
  int builds(const std::string& label) {
    const auto journal = driver_.journal();
    return static_cast<int>(std::count(journal.begin(), journal.end(), "build " + label));
  }
};

TEST_F(Dialogs, BuiltCentredOnTheScaledMonitorUnderTheCursorWithTheirLook) {
  struct Case {
    const char* label;
    Status (*open)(WindowEnv&);
    host::LogicalSize size;
    host::LogicalPosition on_right;  // centred on the 150 % monitor
  };
  const Case cases[] = {
      {"nps", create_nps_window, {460, 430}, {1280 + (1920 - 460) / 2.0, (1080 - 430) / 2.0}},
      {"feedback", create_feedback_window, {430, 680}, {1280 + (1920 - 430) / 2.0, (1080 - 680) / 2.0}},
  };
  sim_.desk.set_monitors({kPrimary, kRight150});
  sim_.desk.set_cursor({2500, 700});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(c.open(env_));
    auto s = model_.state(c.label);
    ASSERT_TRUE(s.has_value());
    EXPECT_FALSE(s->visible) << "shown by its page-load hook";
    EXPECT_DOUBLE_EQ(s->scale_factor, 1.5);
    EXPECT_NEAR(s->inner_size.width / s->scale_factor, c.size.width, 1);
    EXPECT_NEAR(s->inner_size.height / s->scale_factor, c.size.height, 1);
    const auto p = logical_position(c.label);
    EXPECT_NEAR(p.x, c.on_right.x, 1);
    EXPECT_NEAR(p.y, c.on_right.y, 1);
    EXPECT_EQ(s->title, "");
    EXPECT_FALSE(s->decorations);
    EXPECT_FALSE(s->resizable);
    EXPECT_FALSE(s->minimizable);
    EXPECT_FALSE(s->maximizable);
    EXPECT_FALSE(s->skip_taskbar);
    EXPECT_FALSE(s->transparent);
    EXPECT_EQ(s->window_background, kDialogBackground);
    EXPECT_EQ(s->page_background, kDialogBackground);
    EXPECT_EQ(sim_.desk.window_attribute(s->handle, attr::kCornerPreference),
              std::optional<std::uint32_t>(attr::kCornerRound));

    driver_.finish_page_load(c.label);
    sim_.clock.advance(std::chrono::seconds(1));
    EXPECT_TRUE(model_.is_visible(c.label).value());
  }
}

TEST_F(Dialogs, WithoutAMonitorTheFallbackPositions) {
  sim_.desk.set_monitors({});
  ASSERT_TRUE(create_nps_window(env_));
  ASSERT_TRUE(create_feedback_window(env_));
  auto nps = logical_position("nps");
  auto feedback = logical_position("feedback");
  EXPECT_NEAR(nps.x, 730, 1);
  EXPECT_NEAR(nps.y, 325, 1);
  EXPECT_NEAR(feedback.x, 745, 1);
  EXPECT_NEAR(feedback.y, 200, 1);
}

TEST_F(Dialogs, AskedAgainTheHiddenDialogIsReCentredWithItsCurrentSizeNotBuiltTwice) {
  sim_.desk.set_monitors({kPrimary, kRight150});
  sim_.desk.set_cursor({2500, 700});
  ASSERT_TRUE(create_nps_window(env_));
  ASSERT_TRUE(model_.hide("nps"));
  // The user made it larger (physical pixels at 150 %: 600 x 450 logical).
  ASSERT_TRUE(model_.set_size("nps", host::PhysicalSize{900, 675}));
  sim_.desk.set_cursor({500, 500});  // now over the primary monitor
  ASSERT_TRUE(create_nps_window(env_));
  EXPECT_EQ(builds("nps"), 1);
  sim_.clock.advance(std::chrono::seconds(1));
  auto s = model_.state("nps");
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->visible);
  const auto p = logical_position("nps");
  // Its logical size over its own scale, centred on the primary monitor.
  EXPECT_NEAR(p.x, (1920 - 600) / 2.0, 2);
  EXPECT_NEAR(p.y, (1080 - 450) / 2.0, 2);
}

TEST_F(Dialogs, AFailedBuildAnswersTheHostsTextThroughTheCommand) {
  core::commands::CommandTable table;
  register_dialog_commands(table, env_);
  model_.inject_fault("build", {"Creation failed", 1, std::string("feedback")});
  auto reply = table.find("show_feedback_window")->invoke(core::commands::Payload(Json::object()));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Failed to create feedback window: Creation failed");
  reply = table.find("show_nps_window")->invoke(core::commands::Payload(Json::object()));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, OrderedJson(nullptr));
}

TEST_F(Dialogs, TheOtherDialogsSizesFlagsAndFallbackPositions) {
  struct Case {
    const char* label;
    const char* command;
    Json payload;
    host::LogicalSize size;
    bool resizable;
    std::optional<host::LogicalSize> min;
  };
  const Case cases[] = {
      {"onboarding", "show_onboarding", Json{{"hideSettings", false}}, {500, 540}, false, std::nullopt},
      {"workflows-manager", "show_workflows_window", Json::object(), {560, 620}, true, host::LogicalSize{460, 420}},
      {"ai-provider", "show_ai_window", Json::object(), {520, 640}, true, host::LogicalSize{440, 460}},
      {"action-editor", "show_action_editor", Json::object(), {460, 535}, false, std::nullopt},
      {"prompt-context", "show_prompt_context", Json::object(), {520, 560}, true, std::nullopt},
  };
  core::commands::CommandTable table;
  register_dialog_commands(table, env_);
  sim_.desk.set_monitors({});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto reply = table.find(c.command)->invoke(core::commands::Payload(c.payload));
    ASSERT_TRUE(reply) << reply.error();
    auto s = model_.state(c.label);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->resizable, c.resizable);
    EXPECT_EQ(s->min_inner_size, c.min);
    EXPECT_FALSE(s->skip_taskbar);
    EXPECT_FALSE(s->always_on_top);
    EXPECT_NEAR(s->inner_size.width, c.size.width, 1);
    const auto p = logical_position(c.label);
    EXPECT_NEAR(p.x, (1920 - c.size.width) / 2, 1) << "centred on the fallback rectangle";
    EXPECT_NEAR(p.y, (1080 - c.size.height) / 2, 1);
    driver_.finish_page_load(c.label);
    sim_.clock.advance(std::chrono::milliseconds(100));
    EXPECT_TRUE(model_.is_visible(c.label).value());
    EXPECT_TRUE(model_.is_focused(c.label).value());
  }
  EXPECT_NEAR(logical_position("action-editor").y, 272.5, 1);
}

TEST_F(Dialogs, TheWorkflowsManagerAloneIsTranslucentOnTheWindows11Look) {
  set_build(u"22631");
  core::commands::CommandTable table;
  register_dialog_commands(table, env_);
  ASSERT_TRUE(table.find("show_workflows_window")->invoke(core::commands::Payload(Json::object())));
  ASSERT_TRUE(table.find("show_ai_window")->invoke(core::commands::Payload(Json::object())));
  const auto workflows = model_.state("workflows-manager").value();
  EXPECT_TRUE(workflows.transparent);
  EXPECT_EQ(workflows.window_background, kTranslucentBackground);
  EXPECT_EQ(workflows.page_background, kTranslucentBackground);
  const auto provider = model_.state("ai-provider").value();
  EXPECT_FALSE(provider.transparent);
  EXPECT_EQ(provider.window_background, kDialogBackground);
}

TEST(ActionEditorPage, TheIdIsPercentEncodedOverItsUtf8Bytes) {
  struct Row {
    std::optional<std::string> id;
    const char* page;
  } rows[] = {
      {std::nullopt, "action-editor.html"},
      {"", "action-editor.html"},
      {"b", "action-editor.html?id=b"},
      {"my/id 1", "action-editor.html?id=my%2Fid%201"},
      {"caf\xC3\xA9", "action-editor.html?id=caf%C3%A9"},
      {"A-z.0_9~", "action-editor.html?id=A-z.0_9~"},
      {"x&y=1#z?", "action-editor.html?id=x%26y%3D1%23z%3F"},
      {"<script>", "action-editor.html?id=%3Cscript%3E"},
  };
  for (const Row& r : rows) EXPECT_EQ(action_editor_page(r.id), r.page) << r.id.value_or("(none)");
}

TEST_F(Dialogs, TheActionEditorIsAlwaysBuiltAnewWithItsActionsPage) {
  ASSERT_TRUE(create_action_editor_window(env_, std::string("a")));
  const auto first = model_.state("action-editor").value();
  EXPECT_EQ(first.page, "action-editor.html?id=a");
  ASSERT_TRUE(create_action_editor_window(env_, std::string("b")));
  const auto second = model_.state("action-editor").value();
  EXPECT_NE(first.handle, second.handle);
  EXPECT_EQ(second.page, "action-editor.html?id=b");
  EXPECT_EQ(builds("action-editor"), 2);
}

TEST_F(Dialogs, OnboardingWithHideSettingsHidesTheMainWindowWithoutNotice) {
  build([this] {
    auto r = plain_recipe("main", 1000, 700);
    r.visible = true;
    return r;
  }());
  ASSERT_TRUE(show_onboarding(env_, true));
  EXPECT_FALSE(model_.is_visible("main").value());
  EXPECT_TRUE(notifier_.shown().empty());
  EXPECT_TRUE(model_.exists("onboarding"));
}

}  // namespace
}  // namespace twk::windows
