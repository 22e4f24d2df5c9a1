// The commands whose bodies belong to the core: quitting, the diagnostic
// log, the notification switches and small settings, and the small bodies of
// the command layer itself. Two of them need a body of another subsystem
// (`get_triggers` the trigger list loader, `undo_last` the undo of the
// delivery code); they are registered by their own functions once that
// subsystem is wired in, and are absent until then.
#pragma once

#include <functional>
#include <string>

#include "core/commands/command_table.h"
#include "core/commands/replies.h"
#include "core/events.h"
#include "core/state/app_state.h"
#include "platform/opener.h"
#include "platform/threads.h"

namespace twk::core {

struct CoreCommandDeps {
  SharedState& state;
  platform::Opener& opener;
  // Asks the event loop to end the process with this exit code; must not
  // wait for it (the reply goes out first).
  std::function<void(int)> request_exit;
  // The pages' event sink; `show_app_toast` is registered only with one.
  EventSink* events = nullptr;
};

// quit_app, diag_note, read_diagnostics_log, open_diagnostics_log,
// set_notifications, set_sounds, get_update_data, open_url, show_app_toast,
// get_platform_setup, check_accessibility, check_input_monitoring,
// input_monitoring_blocked, is_ready.
void register_core_commands(commands::CommandTable& table, const CoreCommandDeps& deps);

// get_triggers: the trigger list read afresh from its file on every call
// (never from memory), answered as an array of trigger records.
// `load_triggers` is the trigger subsystem's loader; it never fails.
template <class LoadTriggers>
void register_get_triggers(commands::CommandTable& table, LoadTriggers load_triggers) {
  table.add("get_triggers", commands::CommandKind::kSync, {},
            [load = std::move(load_triggers)]() mutable { return load(); });
}

// undo_last: starts a worker thread that runs `undo_last_insertion` and
// answers null at once, before the undo has happened; two quick calls start
// two workers.
void register_undo_last(commands::CommandTable& table, platform::ThreadSpawner& threads,
                        std::function<void()> undo_last_insertion);

// --- bodies ---
PlatformSetup get_platform_setup();
bool check_accessibility(bool prompt);
std::string check_input_monitoring(bool open_settings);
bool input_monitoring_blocked();
bool is_ready();

}  // namespace twk::core
