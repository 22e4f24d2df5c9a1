#include "core/commands/core_commands.h"

#include "core/log.h"
#include "core/notifications.h"
#include "core/open_url.h"
#include "core/state/process_values.h"

namespace twk::core {

using commands::CommandKind;

PlatformSetup get_platform_setup() { return PlatformSetup{}; }

// The permission probes of other platforms: nothing to ask for here, the
// argument is read and ignored.
bool check_accessibility(bool /*prompt*/) { return true; }
std::string check_input_monitoring(bool /*open_settings*/) { return "granted"; }
bool input_monitoring_blocked() { return false; }
bool is_ready() { return true; }

void register_core_commands(commands::CommandTable& table, const CoreCommandDeps& deps) {
  // Start-up and shut-down.
  table.add("quit_app", CommandKind::kSync, {}, [request_exit = deps.request_exit] {
    if (request_exit) request_exit(0);
  });

  // Diagnostic log.
  table.add("diag_note", CommandKind::kSync, {"line"}, [](const std::string& line) { diag_note(line); });
  table.add("read_diagnostics_log", CommandKind::kSync, {}, [] { return read_diagnostics_log(); });
  table.add("open_diagnostics_log", CommandKind::kSync, {},
            [&opener = deps.opener] { return open_diagnostics_log(opener); });

  // Notifications, toasts and small settings.
  table.add("set_notifications", CommandKind::kSync, {"enabled"},
            [&state = deps.state](bool enabled) { state.lock()->notifications_enabled = enabled; });
  table.add("set_sounds", CommandKind::kSync, {"enabled"},
            [&state = deps.state](bool enabled) { state.lock()->sounds_enabled = enabled; });
  table.add("get_update_data", CommandKind::kSync, {}, []() -> std::optional<std::vector<std::string>> {
    auto offer = pending_update().get();
    if (!offer) return std::nullopt;
    return std::vector<std::string>{offer->version, offer->notes};
  });
  table.add("open_url", CommandKind::kSync, {"url"},
            [&opener = deps.opener](const std::string& url) { open_url(opener, url); });
  if (deps.events != nullptr) {
    table.add("show_app_toast", CommandKind::kSync, {"title", "message", "toastType"},
              [&events = *deps.events](const std::string& title, const std::string& message,
                                       const std::optional<std::string>& type) {
                emit_show_toast(events, type.value_or("info"), title, message);
              });
  }

  // The command layer's own small bodies.
  table.add("get_platform_setup", CommandKind::kSync, {}, [] { return get_platform_setup(); });
  table.add("check_accessibility", CommandKind::kSync, {"prompt"},
            [](bool prompt) { return check_accessibility(prompt); });
  table.add("check_input_monitoring", CommandKind::kSync, {"openSettings"},
            [](bool open_settings) { return check_input_monitoring(open_settings); });
  table.add("input_monitoring_blocked", CommandKind::kSync, {}, [] { return input_monitoring_blocked(); });
  table.add("is_ready", CommandKind::kSync, {}, [] { return is_ready(); });
}

void register_undo_last(commands::CommandTable& table, platform::ThreadSpawner& threads,
                        std::function<void()> undo_last_insertion) {
  table.add("undo_last", CommandKind::kSync, {}, [&threads, undo = std::move(undo_last_insertion)] {
    // A thread that cannot start is logged by the spawner; the page still
    // gets its null, as it would before the undo ran.
    threads.spawn("undo-last", undo);
  });
}

}  // namespace twk::core
