#include "windows/dialogs.h"

#include "base/strings.h"
#include "windows/main_window.h"
#include "windows/placement.h"
#include "windows/popups.h"
#include "windows/system_look.h"

namespace twk::windows {
namespace {

// An open dialog: moved to the centre of the monitor under the cursor with
// its current logical size (a failed read skips the move), then shown.
Status show_again(WindowEnv& env, const WindowRef& window) {
  auto scale = window.scale_factor();
  auto size = window.inner_size();
  if (scale && size && *scale > 0) {
    const double w = size->width / *scale;
    const double h = size->height / *scale;
    (void)window.set_position(centred_on_cursor_monitor(env, w, h));
  }
  show_popup_on_thread(env, window);
  return {};
}

}  // namespace

Status open_dialog(WindowEnv& env, const DialogSpec& spec) {
  PopupRequest request;
  request.label = spec.label;
  request.show_existing = [&env](const WindowRef& w) { return show_again(env, w); };
  request.make_recipe = [&env, &spec] {
    // A dialog with the backdrop is translucent on the Windows 11 look.
    const WindowKind* kind = find_window_kind(spec.label);
    const bool translucent = kind != nullptr && kind->backdrop == Backdrop::kAtBuild && windows11_look(env.registry);
    host::WindowRecipe r;
    r.page = spec.page;
    r.title = "";
    r.inner_size = spec.size;
    r.min_inner_size = spec.min_size;
    r.position = centred_on_cursor_monitor(env, spec.size.width, spec.size.height);
    r.resizable = spec.resizable;
    r.minimizable = false;
    r.maximizable = false;
    r.closable = true;
    r.skip_taskbar = false;
    r.always_on_top = false;
    r.focused = true;
    r.window_background = r.page_background = translucent ? kTranslucentBackground : kDialogBackground;
    return r;
  };
  auto done = create_popup(env, request);
  if (!done) return fail(done.error());
  return {};
}

Status create_nps_window(WindowEnv& env) { return open_dialog(env, {"nps", kScoreDialogSize}); }

Status create_feedback_window(WindowEnv& env) { return open_dialog(env, {"feedback", kFeedbackDialogSize}); }

std::string action_editor_page(const std::optional<std::string>& action_id) {
  if (!action_id || action_id->empty()) return "action-editor.html";
  return "action-editor.html?id=" + percent_encode(*action_id);
}

Status create_action_editor_window(WindowEnv& env, const std::optional<std::string>& action_id) {
  // The label is always rebuilt: an open editor is closed first.
  return open_dialog(env, {"action-editor", kActionEditorSize, false, std::nullopt, action_editor_page(action_id)});
}

Status create_prompt_context_window(WindowEnv& env) {
  return open_dialog(env, {"prompt-context", kPromptContextSize, true});
}

Status show_onboarding(WindowEnv& env, bool hide_settings) {
  if (hide_settings) hide_main_window_to_tray(env, false);
  return open_dialog(env, {"onboarding", kOnboardingDialogSize});
}

void register_dialog_commands(core::commands::CommandTable& table, WindowEnv& env) {
  WindowEnv* e = &env;
  table.add("show_nps_window", core::commands::CommandKind::kAsync, {}, [e]() { return create_nps_window(*e); });
  table.add("show_feedback_window", core::commands::CommandKind::kAsync, {},
            [e]() { return create_feedback_window(*e); });
  table.add("show_onboarding", core::commands::CommandKind::kAsync, {"hideSettings"},
            [e](bool hide_settings) { return show_onboarding(*e, hide_settings); });
  table.add("show_workflows_window", core::commands::CommandKind::kAsync, {}, [e]() {
    return open_dialog(*e, {"workflows-manager", kWorkflowsDialogSize, true, kWorkflowsDialogMinSize});
  });
  table.add("show_ai_window", core::commands::CommandKind::kAsync, {}, [e]() {
    return open_dialog(*e, {"ai-provider", kProviderDialogSize, true, kProviderDialogMinSize});
  });
  table.add("show_action_editor", core::commands::CommandKind::kAsync, {"actionId"},
            [e](const std::optional<std::string>& action_id) { return create_action_editor_window(*e, action_id); });
  table.add("show_prompt_context", core::commands::CommandKind::kAsync, {},
            [e]() { return create_prompt_context_window(*e); });
}

}  // namespace twk::windows
