// The global keyboard shortcuts in effect: the eight built-in entries, the
// hotkeys of workflows and the user's shortcuts bound to action modes, put
// into effect through the desktop's global-shortcut service; what each
// press starts; and the five commands through which the pages read and
// change them.
//
// Every registration run replaces the whole set: unregister everything,
// then the built-in entries in their fixed order, the workflow hotkeys, the
// user list. Of two equal accelerators the earlier one takes effect; the
// refused ones are reported once as `shortcut-taken`. One lock is held for
// a whole run, so two runs never interleave: the set in effect is always
// one complete run. A run never waits for the event loop.
//
// Press handlers run on the event loop: they log, queue a usage event, emit
// and start a task or a named thread, never more.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "core/commands/command_table.h"
#include "core/events.h"
#include "core/state/app_state.h"
#include "platform/hotkeys.h"
#include "platform/threads.h"
#include "platform/worker_pool.h"

namespace twk::triggers {

// The flows that presses start. Each is the blocking body only; the
// registration decides whether it runs as a task or on a named thread. An
// unset flow makes its press do nothing beyond the log line and usage event.
struct ShortcutFlows {
  // The launcher (`palette` and `show_app`).
  std::function<void()> open_launcher;
  std::function<void()> open_clipboard_panel;
  std::function<void()> open_voice_popup;
  // Opens the quick-actions pop-up and captures the selected text.
  std::function<void()> open_quick_actions;
  // The screen-text region overlay.
  std::function<void()> open_screen_text;
  std::function<void()> undo_last_insertion;
  // The capture-and-run flow; blocks until the action has ended.
  std::function<void(const std::string& mode, const std::optional<std::string>& language)> run_action_with_capture;
  // Runs the workflow with this id on newly captured text.
  std::function<void(const std::string& workflow_id)> run_workflow;
  // Reads the workflows file again into AppState.workflows; unset: the list
  // in the state is used as it is.
  std::function<void()> reload_workflows;
  // Usage events; unset: none.
  std::function<void(std::string_view surface, std::string_view mode)> action_used;
  std::function<void(std::string_view feature)> feature_used;
  // Reports the refused entries as one `shortcut-taken` action error.
  std::function<void(std::vector<std::string> refused)> report_taken;
  // True while a quick-actions capture runs; unset: the process-wide counter.
  std::function<bool()> capture_active;
};

struct ShortcutEnv {
  core::SharedState& state;
  platform::GlobalHotkeys& hotkeys;
  platform::ThreadSpawner& threads;  // its clock times the re-registration wait
  platform::WorkerPool& tasks;
  core::EventSink* events = nullptr;  // "shortcut-fired"; null: not emitted
};

// Log tag lines.
inline constexpr std::string_view kHotkeyRegisteredLine = "[hotkey] registered ";  // {accel} -> {label}
inline constexpr std::string_view kHotkeyFailedLine = "[hotkey] FAILED ";          // {accel} for {label}: {error}
inline constexpr std::string_view kHotkeyFiredLine = "[hotkey] fired ";            // {accel} -> {label}

// The re-registration after a new user list waits for a running
// quick-actions capture, in these steps, for at most this long.
inline constexpr platform::Millis kCaptureWaitStep{20};
inline constexpr platform::Millis kCaptureWaitLimit{3000};

class GlobalShortcuts {
 public:
  explicit GlobalShortcuts(ShortcutEnv env);

  // Set before the first registration; read by every press.
  ShortcutFlows& flows() { return flows_; }
  const ShortcutFlows& flows() const { return flows_; }

  // One registration run with this user list (see the file comment).
  void register_all(const std::vector<core::ShortcutConfig>& user);
  // The body of the thread that applies a new user list: waits while a
  // quick-actions capture runs (at most kCaptureWaitLimit), then registers.
  void reregister_shortcuts_thread(const std::vector<core::ShortcutConfig>& user);

  // --- command bodies ---
  OrderedJson get_builtin_shortcuts();
  Status set_builtin_shortcuts(const core::BuiltinShortcuts& set);
  Result<OrderedJson> reset_builtin_shortcuts();
  void unregister_all_shortcuts();
  void update_shortcuts(std::vector<core::ShortcutConfig> shortcuts);

  // get_builtin_shortcuts, set_builtin_shortcuts, reset_builtin_shortcuts,
  // unregister_all_shortcuts, update_shortcuts.
  void register_commands(core::commands::CommandTable& table);

  // Adds one user shortcut to the list in the state and registers at once
  // (the test control's way to bind a mode). The error names a refused or
  // invalid combination.
  Status bind_user_shortcut(core::ShortcutConfig shortcut);

 private:
  void on_builtin_press(std::string_view field, const std::string& accel, const std::string& label);
  void on_user_press(const core::ShortcutConfig& shortcut);
  void on_workflow_press(const std::string& workflow_id);
  bool capture_active() const;

  ShortcutEnv env_;
  ShortcutFlows flows_;
  std::mutex run_mutex_;  // one registration run at a time
};

// Two user lists hold the same entries in the same order (language: absent
// equals only absent).
bool same_shortcut_list(const std::vector<core::ShortcutConfig>& a, const std::vector<core::ShortcutConfig>& b);

}  // namespace twk::triggers
