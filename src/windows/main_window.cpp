#include "windows/main_window.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "core/log.h"
#include "core/notifications.h"
#include "core/paths.h"
#include "core/settings_file.h"
#include "windows/placement.h"
#include "windows/system_look.h"
#include "windows/window_geometry.h"
#include "windows/window_table.h"

namespace twk::windows {
namespace {

using host::WindowEventKind;

std::uint32_t to_device_size(double v) {
  if (!(v > 0)) return 0;  // NaN too
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

void on_main_event(WindowEnv& env, const host::WindowEvent& event, host::CloseRequest* close) {
  switch (event.kind) {
    case WindowEventKind::kCloseRequested:
      save_main_window_geometry(env.model, event.label);
      if (close != nullptr) close->prevent();
      hide_main_window_to_tray(env, true);
      break;
    case WindowEventKind::kBlurred:
      save_main_window_geometry(env.model, event.label);
      hide_main_on_blur(env);
      break;
    case WindowEventKind::kFocused:
      env.state.with([](core::AppState& s) {
        ++s.main_window_focus_generation;
        s.main_window_hide_suppressed_until.reset();
      });
      if (env.fetch_credits) env.fetch_credits();
      break;
    case WindowEventKind::kScaleChanged: {
      const double s = event.scale_factor;
      if (s > 0 && (event.size.width / s < kMainMinWidth || event.size.height / s < kMainMinHeight)) {
        (void)env.model.set_size(event.label, host::LogicalSize{kRepairedWidth, kRepairedHeight});
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace

void handle_window_event(WindowEnv& env, const host::WindowEvent& event, host::CloseRequest* close) {
  const bool closing = event.kind == WindowEventKind::kCloseRequested || event.kind == WindowEventKind::kDestroyed;
  if (event.label == kMainLabel) {
    on_main_event(env, event, close);
  } else if (event.label == "actions" && closing) {
    save_actions_window_size(env.model, event.label, env.registry);
  } else if (event.label == "workflow-results" && closing) {
    save_workflow_results_geometry(env.model, event.label, env.registry);
  }
}

std::uint64_t install_window_event_hook(WindowEnv& env) {
  WindowEnv* e = &env;
  return env.model.on_window_event(
      [e](const host::WindowEvent& event, host::CloseRequest* close) { handle_window_event(*e, event, close); });
}

// --- hide-on-blur ---

void suppress_main_hide_for(WindowEnv& env, platform::Millis duration) {
  const platform::Instant until = env.clock().now() + duration;
  env.state.with([until](core::AppState& s) { s.main_window_hide_suppressed_until = until; });
}

bool should_hide_main_on_blur(WindowEnv& env) {
  const platform::Instant now = env.clock().now();
  return env.state.with([now](const core::AppState& s) {
    return s.hide_on_blur && (!s.main_window_hide_suppressed_until || *s.main_window_hide_suppressed_until <= now);
  });
}

void hide_main_on_blur(WindowEnv& env) {
  if (!should_hide_main_on_blur(env)) return;
  const std::uint64_t generation = env.state.with([](core::AppState& s) { return ++s.main_window_focus_generation; });
  WindowEnv* e = &env;
  env.threads.spawn("main-blur-hide", [e, generation] {
    e->clock().sleep_for(kBlurHideDelay);
    // A focus gain, another blur or a ping meanwhile moved the counter.
    if (e->state.with([](const core::AppState& s) { return s.main_window_focus_generation; }) != generation) return;
    if (!should_hide_main_on_blur(*e)) return;  // a suppression set during the wait wins
    auto main = WindowRef::find(*e, kMainLabel);
    if (!main) return;
    auto visible = main->is_visible();
    if (!visible || !*visible) return;
    auto focused = main->is_focused();
    if (!focused || *focused) return;
    hide_main_window_to_tray(*e, true);
  });
}

// --- hide to tray ---

void hide_main_window_to_tray(WindowEnv& env, bool notify) {
  auto main = WindowRef::find(env, kMainLabel);
  if (!main) return;
  core::write_log_line(std::string("[window] hide main notify=") + (notify ? "true" : "false"));
  (void)main->hide();
  if (!notify) return;
  const bool every_time = env.state.with([](const core::AppState& s) { return s.notify_on_tray; });
  if (every_time) {
    core::show_system_notification(env.notifier, env.state, "Tarnwick is in the tray",
                                   "Click the Tarnwick icon in your system tray to open again.", true);
    return;
  }
  const std::filesystem::path marker = core::app_data_dir() / kTrayOnboardingMarker;
  std::error_code ec;
  if (std::filesystem::exists(marker, ec)) return;
  // The first hide ever tells the user where the window went, whatever the
  // notification switch says.
  core::show_system_notification(
      env.notifier, env.state, "Tarnwick runs in the tray",
      "Tarnwick stays in your system tray. Click the icon anytime to open - you won't see this again.", false);
  core::SettingsFile file(marker);
  auto g = file.lock();
  (void)file.write_text("1");  // a failed write shows the notice again next time
}

// --- commands ---

void open_settings_window(WindowEnv& env) {
  suppress_main_hide_for(env, kOpenSettingsSuppression);
  auto main = WindowRef::find(env, kMainLabel);
  if (!main) return;
  core::write_log_line("[window] show main");
  (void)main->unminimize();
  (void)main->show();
  (void)main->set_focus();
  WindowEnv* e = &env;
  env.threads.spawn("main-refocus", [e, window = *main] {
    e->clock().sleep_for(kRefocusFirst);
    (void)window.set_focus();
    e->clock().sleep_for(kRefocusSecond);
    (void)window.set_focus();
    core::write_log_line("[window] main focused again after its opening");
  });
}

Status set_main_window_behavior(WindowEnv& env, bool hide_on_blur, bool always_on_top, bool notify_on_tray) {
  env.state.with([&](core::AppState& s) {
    s.hide_on_blur = hide_on_blur;
    s.notify_on_tray = notify_on_tray;
    s.always_on_top = always_on_top;
  });
  auto main = WindowRef::find(env, kMainLabel);
  if (!main) return {};
  if (auto set = main->set_always_on_top(always_on_top); !set) {
    return fail("set_always_on_top failed: " + set.error());
  }
  return {};
}

void ping_main_window_interaction(WindowEnv& env) {
  suppress_main_hide_for(env, kInteractionSuppression);
  env.state.with([](core::AppState& s) { ++s.main_window_focus_generation; });
}

// --- position repair ---

void main_window_repair(WindowEnv& env) {
  env.clock().sleep_for(kRepairStartDelay);
  auto main = WindowRef::find(env, kMainLabel);
  if (!main) return;

  if (auto saved = load_main_window_geometry();
      saved && window_rect_on_screen(env, LogicalRect{saved->x, saved->y, saved->width, saved->height})) {
    double width = saved->width;
    double height = saved->height;
    if (auto monitor = main->current_monitor(); monitor && *monitor) {
      // The saved size shrinks to fit the monitor, but never below the
      // smallest usable main window.
      const double s = (*monitor)->scale_factor;
      width = std::min(width, std::max((*monitor)->size.width / s, kMainMinWidth));
      height = std::min(height, std::max((*monitor)->size.height / s, kMainMinHeight));
    }
    (void)main->set_size(host::LogicalSize{width, height});
    (void)main->set_position(host::LogicalPosition{saved->x, saved->y});
    core::write_log_line("[window] main restored to its saved geometry " + std::to_string(std::lround(width)) + "x" +
                         std::to_string(std::lround(height)));
    return;
  }

  auto s = main->scale_factor();
  auto size = main->inner_size();
  if (!s || !size || !(*s > 0)) return;
  if (size->width / *s >= kMainMinWidth && size->height / *s >= kMainMinHeight) {
    core::write_log_line("[window] main kept as built: no saved geometry on screen");
    return;
  }

  Json properties = Json::object();
  properties["logical_width"] = std::round(size->width / *s);
  properties["logical_height"] = std::round(size->height / *s);
  properties["scale_factor"] = *s;
  auto monitors = env.model.available_monitors();
  properties["monitors"] = monitors ? monitors->size() : 0;
  env.send_usage("main_window_repaired", std::move(properties));

  (void)main->set_size(host::LogicalSize{kRepairedWidth, kRepairedHeight});
  env.clock().sleep_for(kRepairResizeDelay);

  auto again = main->inner_size();
  auto s2 = main->scale_factor();
  if (again && s2 && *s2 > 0 && (again->width / *s2 < kMainMinWidth || again->height / *s2 < kMainMinHeight)) {
    // The logical size did not take: ask in device pixels of the monitor.
    double m = 1.0;
    if (auto monitor = main->current_monitor(); monitor && *monitor) m = (*monitor)->scale_factor;
    (void)main->set_size(host::PhysicalSize{to_device_size(std::round(kRepairedWidth * m)),
                                            to_device_size(std::round(kRepairedHeight * m))});
  }
  (void)main->center();
  core::write_log_line("[window] main was too small: repaired and centred");
}

bool start_main_window_repair(WindowEnv& env) {
  WindowEnv* e = &env;
  return env.threads.spawn("main-window-repair", [e] { main_window_repair(*e); });
}

// --- taskbar style ---

void taskbar_style(WindowEnv& env) {
  env.clock().sleep_for(kTaskbarStyleDelay);
  auto main = WindowRef::find(env, kMainLabel);
  if (!main) return;
  if (auto handle = main->native_handle(); handle && *handle != platform::kNoWindow) {
    if (auto style = env.system.ex_style(*handle)) {
      (void)env.system.set_ex_style(*handle,
                                    (*style & ~platform::ex_style::kToolWindow) | platform::ex_style::kAppWindow);
      // Showing it again makes the shell pick up the new style.
      if (env.system.is_window_visible(*handle)) (void)main->show();
    }
  }
  (void)main->set_skip_taskbar(false);
}

bool start_taskbar_style(WindowEnv& env) {
  WindowEnv* e = &env;
  return env.threads.spawn("taskbar-style", [e] { taskbar_style(*e); });
}

}  // namespace twk::windows
