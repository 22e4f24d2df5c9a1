// The windows subsystem on the headless window model, mirrored into a
// simulated desktop, on the fake clock: the event loop runs on a worker
// thread and the test body takes part in simulated time (time moves only
// while the body waits, sleeps or advances the clock).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/desktop_windows.h"
#include "core/events.h"
#include "core/state/app_state.h"
#include "core/state/process_values.h"
#include "host/headless_driver.h"
#include "host/window_model.h"
#include "platform/event_loop.h"
#include "platform/notifier.h"
#include "support/data_dir.h"
#include "support/recording_pages.h"
#include "support/sim_env.h"
#include "windows/window_env.h"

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
      : data_(&sim_.clock),
        loop_(sim_.clock),
        driver_(loop_),
        model_(loop_, pages_, driver_),
        mirror_(sim_.desk),
        env_{model_,
             loop_,
             sim_.threads,
             sim_.desk.windows(),
             sim_.desk.screen(),
             sim_.desk.registry(),
             sim_.desk.composition(),
             notifier_,
             state_,
             events_,
             [this](std::string_view event, Json properties) {
               std::lock_guard g(usage_m_);
               usage_.push_back({std::string(event), std::move(properties)});
             },
             [this] { ++credit_refreshes_; }} {
    core::reset_process_values_for_tests();
    state_.set_clock(&sim_.clock);
    mirror_.connect(model_);
    sim_.clock.attach();
    sim_.threads.spawn("event-loop", [this] { loop_.run(); });
  }

  ~WindowsFixture() override {
    // Every thread ends before the loop, the model and the desktop go.
    sim_.clock.detach();
    sim_.clock.shutdown();
    loop_.quit(0);
    sim_.threads.wait_all_ended();
  }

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

  twk::testing::SimEnv sim_;
  twk::testing::DataDirScope data_;
  platform::EventLoop loop_;
  RecordingPages pages_;
  host::HeadlessDriver driver_;
  host::WindowModel model_;
  app::DesktopWindowMirror mirror_;
  platform::RecordingNotifier notifier_;
  core::SharedState state_;
  core::RecordingEventSink events_;
  std::mutex usage_m_;
  std::vector<UsageRecord> usage_;
  std::atomic<int> credit_refreshes_{0};
  WindowEnv env_;
};

}  // namespace twk::windows::testing
