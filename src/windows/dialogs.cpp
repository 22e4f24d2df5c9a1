#include "windows/dialogs.h"

#include "windows/placement.h"
#include "windows/popups.h"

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
    host::WindowRecipe r;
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
    r.window_background = kDialogBackground;
    r.page_background = kDialogBackground;
    return r;
  };
  auto done = create_popup(env, request);
  if (!done) return fail(done.error());
  return {};
}

Status create_nps_window(WindowEnv& env) { return open_dialog(env, {"nps", kScoreDialogSize}); }

Status create_feedback_window(WindowEnv& env) { return open_dialog(env, {"feedback", kFeedbackDialogSize}); }

void register_dialog_commands(core::commands::CommandTable& table, WindowEnv& env) {
  WindowEnv* e = &env;
  table.add("show_nps_window", core::commands::CommandKind::kAsync, {}, [e]() { return create_nps_window(*e); });
  table.add("show_feedback_window", core::commands::CommandKind::kAsync, {},
            [e]() { return create_feedback_window(*e); });
}

}  // namespace twk::windows
