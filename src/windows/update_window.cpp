#include "windows/update_window.h"

#include "base/utf8.h"
#include "core/log.h"
#include "core/state/process_values.h"
#include "windows/popups.h"

namespace twk::windows {
namespace {
constexpr std::string_view kUpdateLabel = "update";
}  // namespace

host::LogicalPosition update_window_position(const LogicalRect& m) {
  return {m.x + m.width - kUpdateWindowSize.width - 24, m.y + m.height - kUpdateWindowSize.height - 72};
}

Status show_update_window(WindowEnv& env, const std::string& version, const std::string& notes) {
  core::pending_update().set(version, notes);
  PopupRequest request;
  request.label = std::string(kUpdateLabel);
  request.show_existing = [](const WindowRef& window) -> Status {
    (void)window.show();
    return {};
  };
  request.make_recipe = [&env, &version] {
    core::write_log_line("[update] card for v" + utf8::sanitize(version));
    return small_popup_recipe(env, kUpdateWindowSize, update_window_position(foreground_monitor_logical_rect(env)),
                              false, true);
  };
  auto made = create_popup(env, request);
  if (!made) return fail(made.error());
  return {};
}

void register_update_commands(core::commands::CommandTable& table, WindowEnv& env) {
  WindowEnv* e = &env;
  table.add(
      "show_update_window", core::commands::CommandKind::kAsync, {"version", "notes"},
      [e](const std::string& version, const std::string& notes) { return show_update_window(*e, version, notes); });
}

}  // namespace twk::windows
