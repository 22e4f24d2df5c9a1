#include "windows/launcher_window.h"

#include "windows/main_window.h"
#include "windows/placement.h"
#include "windows/popups.h"
#include "windows/system_look.h"
#include "windows/window_table.h"

namespace twk::windows {
namespace {

// An open launcher: back to the centre of the pointer's monitor with its
// current size (a failed read keeps its place), shown and focused.
Status show_existing_launcher(WindowEnv& env, const WindowRef& window) {
  auto scale = window.scale_factor();
  auto size = window.inner_size();
  if (scale && size && *scale > 0) {
    (void)window.set_position(centred_on_cursor_monitor(env, size->width / *scale, size->height / *scale));
  }
  (void)window.show();
  (void)window.set_focus();
  return {};
}

}  // namespace

Status show_palette_window(WindowEnv& env) {
  const bool signed_in = env.state.with([](core::AppState& s) { return !s.auth_token.empty(); });
  if (!signed_in) {
    open_settings_window(env);
    return {};
  }
  PopupRequest request;
  request.label = std::string(kLauncherLabel);
  request.show_existing = [&env](const WindowRef& w) { return show_existing_launcher(env, w); };
  request.make_recipe = [&env] {
    const bool windows11 = windows11_look(env.registry);
    const host::Rgba background = windows11 ? kTranslucentOpaqueBackground : kLauncherPlainBackground;
    host::WindowRecipe r;
    r.title = "";
    r.inner_size = kLauncherSize;
    r.position = centred_on_cursor_monitor(env, kLauncherSize.width, kLauncherSize.height);
    r.skip_taskbar = true;
    r.resizable = false;
    r.minimizable = false;
    r.maximizable = false;
    r.always_on_top = true;
    r.focused = true;
    r.window_background = background;
    r.page_background = background;
    return r;
  };
  auto done = create_popup(env, request);
  if (!done) return fail(done.error());
  if (done->built) show_window_after_delay(env, done->window, true, kLauncherShowDelay);
  return {};
}

void launcher_painted(WindowEnv& env) {
  if (!windows11_look(env.registry)) return;
  if (auto launcher = WindowRef::find(env, kLauncherLabel)) (void)launcher->set_background(kTransparent);
}

void close_launcher_window(WindowEnv& env) {
  if (auto launcher = WindowRef::find(env, kLauncherLabel)) (void)launcher->close();
}

void register_launcher_window_commands(core::commands::CommandTable& table, WindowEnv& env) {
  using core::commands::CommandKind;
  WindowEnv* e = &env;
  table.add("show_launcher", CommandKind::kAsync, {}, [e] { return show_palette_window(*e); });
  table.add("show_command_palette", CommandKind::kAsync, {}, [e] { return show_palette_window(*e); });
  table.add("launcher_painted", CommandKind::kSync, {}, [e] { launcher_painted(*e); });
}

std::shared_ptr<triggers::LauncherEscape> make_launcher_escape(WindowEnv& env) {
  WindowEnv* e = &env;
  return std::make_shared<triggers::LauncherEscape>(
      env.model.launcher_visible(), [e](std::function<void()> task) { return e->loop.post(std::move(task)); },
      [e] { close_launcher_window(*e); });
}

}  // namespace twk::windows
