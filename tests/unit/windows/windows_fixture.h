// The windows subsystem on the headless window model, mirrored into a
// simulated desktop, on the fake clock (the shared window rig): the event
// loop runs on a worker thread and the test body takes part in simulated
// time (time moves only while the body waits, sleeps or advances the clock).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/window_rig.h"

namespace twk::windows::testing {

// Monitor layouts the tests share: the primary at 100 %, and one right of it
// at 150 % (logical 1280, 0, 1920, 1080).
inline const platform::MonitorInfo kPrimary{platform::Rect::from_size(0, 0, 1920, 1080),
                                            platform::Rect::from_size(0, 0, 1920, 1040), 1.0, true};
inline const platform::MonitorInfo kRight150{platform::Rect::from_size(1920, 0, 2880, 1620),
                                             platform::Rect::from_size(1920, 0, 2880, 1560), 1.5, false};

using twk::testing::RecordingPages;

struct UsageRecord {
  std::string event;
  Json properties;
};

class WindowsFixture : public ::testing::Test {
 protected:
  WindowsFixture()
      : rig_(twk::testing::WindowRig::Options{.usage =
                                                  [this](std::string_view event, Json properties) {
                                                    std::lock_guard g(usage_m_);
                                                    usage_.push_back({std::string(event), std::move(properties)});
                                                  },
                                              .fetch_credits = [this] { ++credit_refreshes_; }}) {}

  // Every thread ends before the fixture's own members go.
  ~WindowsFixture() override { rig_.end(); }

  // --- helpers ---
  void set_build(std::u16string value) {
    sim_.desk.registry().set_value(platform::RegHive::kLocalMachine, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                   u"CurrentBuildNumber", std::move(value));
  }
  void set_text_scale(std::uint32_t percent) {
    sim_.desk.registry().set_value(platform::RegHive::kCurrentUser, u"Software\\Microsoft\\Accessibility",
                                   u"TextScaleFactor", percent);
  }
  host::WindowRecipe plain_recipe(const std::string& label, double w = 640, double h = 600) {
    host::WindowRecipe r;
    r.label = label;
    r.page = label + ".html";
    r.title = label == "main" ? "Tarnwick AI" : "";
    r.inner_size = {w, h};
    r.decorations = false;
    r.visible = false;
    return r;
  }
  WindowRef build(host::WindowRecipe recipe) {
    const std::string label = recipe.label;
    auto built = model_.build(std::move(recipe));
    EXPECT_TRUE(built) << built.error();
    return WindowRef(env_, label, built.value_or(platform::kNoWindow));
  }
  std::vector<UsageRecord> usage() {
    std::lock_guard g(usage_m_);
    return usage_;
  }
  std::vector<std::string> usage_names() {
    std::vector<std::string> out;
    for (const auto& u : usage()) out.push_back(u.event);
    return out;
  }
  std::int64_t now_ms() const { return sim_.clock.elapsed_ms(); }
  std::uint32_t ex_style(platform::WindowHandle h) { return sim_.desk.windows().ex_style(h).value_or(0); }

  twk::testing::WindowRig rig_;
  // The rig's parts under the names the tests use.
  twk::testing::SimEnv& sim_ = rig_.sim;
  twk::testing::DataDirScope& data_ = rig_.data;
  platform::EventLoop& loop_ = rig_.loop;
  RecordingPages& pages_ = rig_.pages;
  host::HeadlessDriver& driver_ = rig_.driver;
  host::WindowModel& model_ = rig_.model;
  app::DesktopWindowMirror& mirror_ = rig_.mirror;
  platform::RecordingNotifier& notifier_ = rig_.notifier;
  core::SharedState& state_ = rig_.state;
  core::RecordingEventSink& events_ = rig_.events;
  WindowEnv& env_ = rig_.env;
  std::mutex usage_m_;
  std::vector<UsageRecord> usage_;
  std::atomic<int> credit_refreshes_{0};
};

}  // namespace twk::windows::testing
