#include "windows/window_commands.h"

#include <optional>

#include "core/log.h"
#include "windows/main_window.h"
#include "windows/popup_repair.h"
#include "windows/window_style.h"
#include "windows/window_table.h"

namespace twk::windows {

using core::commands::CommandKind;

void register_window_commands(core::commands::CommandTable& table, WindowEnv& env) {
  WindowEnv* e = &env;
  // `notify` may be left out or null: the notices are then given.
  table.add("hide_main_window_to_tray", CommandKind::kSync, {"notify"},
            [e](std::optional<bool> notify) { hide_main_window_to_tray(*e, notify.value_or(true)); });
  table.add("open_settings_window", CommandKind::kSync, {}, [e] {
    core::write_log_line(kOpenSettingsCommandLine);
    open_settings_window(*e);
  });
  table.add("ping_main_window_interaction", CommandKind::kSync, {}, [e] { ping_main_window_interaction(*e); });
  table.add("set_main_window_behavior", CommandKind::kSync, {"hideOnBlur", "alwaysOnTop", "notifyOnTray"},
            [e](bool hide_on_blur, bool always_on_top, bool notify_on_tray) {
              return set_main_window_behavior(*e, hide_on_blur, always_on_top, notify_on_tray);
            });
  table.add("report_viewport", CommandKind::kSync,
            {"label", "cssW", "cssH", "dpr", "scrollW", "scrollH", "expectedW", "expectedH"},
            [e](std::string label, double css_w, double css_h, double dpr, double scroll_w, double scroll_h,
                double expected_w, double expected_h) {
              report_viewport(
                  *e, ViewportReport{std::move(label), css_w, css_h, dpr, scroll_w, scroll_h, expected_w, expected_h});
            });
}

void add_main_window_step(core::SetupSteps& steps, WindowEnv& env) {
  WindowEnv* e = &env;
  steps.add("main_window", [e]() -> Status {
    // No main window: neither the corners nor its repair.
    auto main = WindowRef::find(*e, kMainLabel);
    if (!main) return {};
    if (auto handle = main->native_handle()) request_rounded_corners(*e, *handle);
    return core::thread_started(start_main_window_repair(*e), "main-window-repair");
  });
}

void add_taskbar_style_step(core::SetupSteps& steps, WindowEnv& env) {
  WindowEnv* e = &env;
  steps.add("taskbar_style",
            [e]() -> Status { return core::thread_started(start_taskbar_style(*e), "taskbar-style"); });
}

}  // namespace twk::windows
