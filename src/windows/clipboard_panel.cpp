#include "windows/clipboard_panel.h"

#include <algorithm>

#include "core/log.h"
#include "windows/main_window.h"
#include "windows/popup_repair.h"
#include "windows/popups.h"
#include "windows/system_look.h"
#include "windows/window_style.h"

namespace twk::windows {
namespace {

constexpr std::string_view kClipboardLabel = "clipboard";
constexpr platform::Millis kQuickPopupHideSuppression{2500};
constexpr host::Rgba kClipboardClear{0, 0, 0, 0};

// True when the desktop took it (one without composition cloaks nothing).
bool set_cloak(WindowEnv& env, platform::WindowHandle window, bool on) {
  return env.composition.set_window_attribute(window, platform::window_attribute::kCloak, on ? 1 : 0) == 0;
}

}  // namespace

host::LogicalSize clipboard_panel_size(double text_scale, const LogicalRect& monitor) {
  return {std::min(kClipboardPanelSize.width * text_scale, 0.96 * monitor.width),
          std::min(kClipboardPanelSize.height * text_scale, 0.96 * monitor.height)};
}

Status ClipboardPanel::show(bool prewarm) {
  if (!prewarm) {
    suppress_main_hide_for(env_, kQuickPopupHideSuppression);
    close_other_popups(env_, kClipboardLabel);
  }
  PopupRequest request;
  request.label = std::string(kClipboardLabel);
  // The quick path of every opening after the prewarm: uncloak, centre with
  // the panel's own size, show, focus.
  request.show_existing = [this, prewarm](const WindowRef& window) -> Status {
    if (prewarm) return {};
    set_cloak(env_, window.handle(), false);
    const LogicalRect m = cursor_monitor_logical_rect(env_);
    auto scale = window.scale_factor();
    auto size = window.inner_size();
    if (scale && size && *scale > 0) {
      (void)window.set_position(host::LogicalPosition{m.x + (m.width - size->width / *scale) / 2,
                                                      m.y + (m.height - size->height / *scale) / 2});
    }
    (void)window.show();
    (void)window.set_focus();
    ++openings_;
    return {};
  };
  const bool windows11 = windows11_look(env_.registry);
  PopupTarget target;
  request.make_recipe = [this, windows11, prewarm, &target] {
    const LogicalRect m = cursor_monitor_logical_rect(env_);
    const host::LogicalSize size = clipboard_panel_size(text_scale_factor(env_.registry), m);
    target = {size.width, size.height, m.x + (m.width - size.width) / 2, m.y + (m.height - size.height) / 2};
    host::WindowRecipe r;
    r.title = "";
    r.inner_size = size;
    r.min_inner_size = kClipboardPanelMinSize;
    r.position = host::LogicalPosition{target.x, target.y};
    r.skip_taskbar = true;
    r.resizable = true;
    r.always_on_top = true;
    // Built in advance it must not take the focus when shown (its
    // no-activate style); every opening focuses it explicitly.
    r.focused = !prewarm;
    r.focused_later = prewarm;
    r.transparent = true;  // on every build: the backdrop comes after the first paint
    r.window_background = r.page_background = windows11 ? kTranslucentOpaqueBackground : kClipboardClear;
    return r;
  };
  request.no_activate = prewarm;
  const std::uint64_t openings_at_build = openings_.load();
  auto made = create_popup(env_, request);
  if (!made) return fail(made.error());
  if (!made->built) {
    // The person opened the panel before its prewarm: it stays as they have it.
    if (prewarm) core::write_log_line("[window] clipboard prewarm left the open panel alone");
    return {};
  }
  const WindowRef& window = made->window;
  if (windows11) {
    const bool set = static_cast<bool>(window.set_background(kTranslucentOpaqueBackground));
    core::write_log_line(std::string("[window] clipboard opaque host set=") + (set ? "true" : "false"));
  }
  start_popup_geometry_repair(env_, window, target);
  if (!prewarm) {
    ++openings_;
    show_window_after_delay(env_, window, true, kClipboardShowDelay);
    return {};
  }
  // Shown but not drawn, and unable to take the focus, until it is parked.
  // A desktop that cannot cloak a window would show it to the person: it
  // stays hidden, built as every hidden window is (its page loads all the
  // same).
  if (set_cloak(env_, window.handle(), true)) show_window_after_delay(env_, window, false, kClipboardShowDelay);
  env_.threads.spawn("clipboard-prewarm-finish",
                     [this, window, openings_at_build] { finish_prewarm(window, openings_at_build); });
  return {};
}

void ClipboardPanel::finish_prewarm(const WindowRef& window, std::uint64_t openings_at_build) {
  env_.clock().sleep_for(kClipboardPrewarmFinish);
  // A panel the user opened meanwhile stays where it is.
  if (openings_.load() == openings_at_build) (void)window.hide();
  set_cloak(env_, window.handle(), false);
  remove_ex_style(env_, window.handle(), platform::ex_style::kNoActivate);
  core::write_log_line("[window] clipboard prewarmed and parked");
}

bool ClipboardPanel::start_prewarm() {
  return env_.threads.spawn("clipboard-prewarm", [this] {
    env_.clock().sleep_for(kClipboardPrewarmDelay);
    core::write_log_line("[window] clipboard prewarm begins");
    (void)show(true);
  });
}

void ClipboardPanel::painted() {
  core::write_log_line("[window] clipboard painted - material upgrade scheduled");
  auto window = WindowRef::find(env_, kClipboardLabel);
  if (!window) return;
  env_.threads.spawn("clipboard-material", [this, window = *window] {
    env_.clock().sleep_for(kClipboardMaterialDelay);
    if (!windows11_look(env_.registry)) return;
    const bool accent = apply_window_backdrop(env_, window, true);
    (void)window.set_background(kClipboardClear);
    core::write_log_line(std::string("[window] clipboard acrylic in, accent=") + (accent ? "true" : "false"));
  });
}

void register_clipboard_panel_commands(core::commands::CommandTable& table, ClipboardPanel& panel) {
  using core::commands::CommandKind;
  ClipboardPanel* p = &panel;
  table.add("show_clipboard_panel", CommandKind::kAsync, {}, [p] { return p->show(false); });
  table.add("clipboard_painted", CommandKind::kSync, {}, [p] { p->painted(); });
}

void add_clipboard_prewarm_step(core::SetupSteps& steps, ClipboardPanel& panel) {
  ClipboardPanel* p = &panel;
  steps.add("clipboard_prewarm",
            [p]() -> Status { return core::thread_started(p->start_prewarm(), "clipboard-prewarm"); });
}

}  // namespace twk::windows
