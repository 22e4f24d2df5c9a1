#include "windows/typing_popup.h"

#include "core/state/process_values.h"
#include "windows/popups.h"

namespace twk::windows {
namespace {

constexpr std::string_view kTypingLabel = "typing";

void run_typing_task(WindowEnv& env, std::string label, bool hint) {
  WindowEnv* e = &env;
  env.threads.spawn("typing-popup", [e, label = std::move(label), hint] { (void)show_typing_window(*e, label, hint); });
}

void close_typing_window(WindowEnv& env) {
  if (auto typing = WindowRef::find(env, kTypingLabel)) (void)typing->close();
}

}  // namespace

host::LogicalPosition typing_popup_position(const LogicalRect& monitor) {
  return {monitor.x + (monitor.width - kTypingPopupSize.width) / 2,
          monitor.y + monitor.height - kTypingPopupSize.height - 100};
}

Status show_typing_window(WindowEnv& env, const std::string& label, bool hint) {
  core::process_flags().typing_hint_active.store(hint);
  if (env.arm_typing_timeout) env.arm_typing_timeout(hint);
  const host::LogicalPosition position = typing_popup_position(foreground_monitor_logical_rect(env));

  PopupRequest popup;
  popup.label = std::string(kTypingLabel);
  // An open pop-up only moves and refreshes its lines: not shown again, its
  // page not reloaded, the focus left where it is.
  popup.show_existing = [&env, &label, position](const WindowRef& window) -> Status {
    (void)window.set_position(position);
    emit_typing_refresh(env, label);
    return {};
  };
  popup.make_recipe = [&env, position] { return small_popup_recipe(env, kTypingPopupSize, position, false, false); };
  auto made = create_popup(env, popup);
  if (!made) return fail(made.error());
  if (!made->built) return {};
  (void)made->window.show();
  // The page-load hook sends the other three lines; the label follows.
  WindowEnv* e = &env;
  env.threads.spawn("typing-label", [e, window = made->window, label] {
    e->clock().sleep_for(kTypingLabelFollowUp);
    if (window.is_visible()) e->events.emit("typing-label", OrderedJson(label));
  });
  return {};
}

Status show_typing_popup_with_label(WindowEnv& env, const std::string& label) {
  return show_typing_window(env, label, false);
}

void finish_typing_run(WindowEnv& env) {
  env.state.with([](core::AppState& s) { s.action_running = false; });
  close_typing_window(env);
}

void close_typing_popup(WindowEnv& env) {
  core::process_flags().typing_outcome.store(0);
  close_typing_window(env);
}

void dismiss_typing_hint(WindowEnv& env) {
  core::process_flags().typing_hint_active.store(false);
  close_typing_window(env);
}

void show_processing_popup_task(WindowEnv& env, const std::string& name) {
  run_typing_task(env, "Processing (" + name + ")...", false);
}

void show_processing_request_popup_task(WindowEnv& env) {
  run_typing_task(env, "Processing your request\u2026", false);
}

void show_polishing_popup_task(WindowEnv& env) { run_typing_task(env, "Polishing text...", false); }

void build_typing_popup_task(WindowEnv& env, const std::string& hint_text) { run_typing_task(env, hint_text, true); }

void register_typing_commands(core::commands::CommandTable& table, WindowEnv& env) {
  using core::commands::CommandKind;
  WindowEnv* e = &env;
  table.add("show_typing_popup", CommandKind::kAsync, {"label"},
            [e](const std::string& label) { return show_typing_popup_with_label(*e, label); });
  table.add("close_typing_popup", CommandKind::kAsync, {}, [e] { close_typing_popup(*e); });
}

}  // namespace twk::windows
