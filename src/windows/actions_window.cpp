#include "windows/actions_window.h"

#include <algorithm>

#include "base/strings.h"
#include "core/state/process_values.h"
#include "platform/guard.h"
#include "windows/main_window.h"
#include "windows/popup_repair.h"
#include "windows/popups.h"
#include "windows/system_look.h"
#include "windows/window_geometry.h"
#include "windows/window_style.h"

namespace twk::windows {
namespace {

// Clears the opening flag on every way out of an opening, an escaping
// exception included.
class OpeningClaim {
 public:
  // False when another opening holds the flag.
  bool claim() {
    held_ = !core::process_flags().actions_popup_opening.exchange(true);
    return held_;
  }
  ~OpeningClaim() {
    if (held_) core::process_flags().actions_popup_opening.store(false);
  }

 private:
  bool held_ = false;
};

// The pointer over its monitor's own scale; none when the pointer cannot be
// read or no monitor holds it.
std::optional<host::LogicalPosition> logical_pointer(WindowEnv& env) {
  auto cursor = env.screen.cursor_pos();
  if (!cursor) return std::nullopt;
  auto monitor = env.model.monitor_from_point(static_cast<double>(cursor->x), static_cast<double>(cursor->y));
  if (!monitor || !monitor->has_value()) return std::nullopt;
  const double scale = (*monitor)->scale_factor > 0 ? (*monitor)->scale_factor : 1.0;
  return host::LogicalPosition{cursor->x / scale, cursor->y / scale};
}

}  // namespace

ActionsPlacement place_actions_window(const ActionsPlacementInput& in) {
  const LogicalRect& m = in.monitor;
  double w = kActionsDefaultSize.width * in.text_scale;
  double h = kActionsDefaultSize.height * in.text_scale;
  if (in.saved_size) {
    w = in.saved_size->width;
    h = in.saved_size->height;
  }
  w = std::min(w, m.width * kActionsMaxWidthShare);
  h = std::min(h, m.height * kActionsMaxHeightShare);

  if (in.centre || !in.pointer) return {m.x + (m.width - w) / 2, m.y + (m.height - h) / 2, w, h};

  // Bounds that stay ordered even when the window is wider than the monitor
  // less its margins.
  const double left = m.x + kActionsEdgeMargin;
  const double right = m.x + m.width - w - kActionsEdgeMargin;
  double x = in.pointer->x + kActionsPointerGapX;
  if (x > right) x = in.pointer->x - kActionsPointerGapX - w;
  x = std::clamp(x, std::min(left, right), std::max(left, right));

  const double top = m.y + kActionsEdgeMargin;
  const double bottom = m.y + m.height - h - kActionsEdgeMargin;
  const double y = std::clamp(in.pointer->y + kActionsPointerGapY, std::min(top, bottom), std::max(top, bottom));
  return {x, y, w, h};
}

Status ActionsWindow::show_actions_window(const std::string& text, bool capture) {
  std::uint64_t opening = 0;
  return open_window(text, capture, opening);
}

Status ActionsWindow::open_window(const std::string& text, bool capture, std::uint64_t& opening) {
  // Numbered first: from here on no report of an earlier delivery reaches
  // the pop-up, whose next page is this opening's.
  opening = env_.state.with([](core::AppState& s) { return ++s.actions_opening; });
  close_other_popups(env_, kActionsLabel);
  if (auto old = WindowRef::find(env_, kActionsLabel)) {
    // Closing lets the window-event hook save its size for this build.
    (void)old->close();
    env_.clock().sleep_for(kActionsCloseSettle);
  }

  const platform::WindowHandle target =
      env_.state.with([](const core::AppState& s) { return s.delivery_target_window; });
  ActionsPlacementInput input;
  input.monitor = window_monitor_logical_rect(env_, target);
  input.text_scale = text_scale_factor(env_.registry);
  input.saved_size = load_actions_window_size(env_.registry);
  input.centre = core::process_flags().actions_center_next.exchange(false);
  if (!input.centre) input.pointer = logical_pointer(env_);
  const ActionsPlacement at = place_actions_window(input);

  const bool blank = trim(text).empty();
  const bool capture_mode = capture && blank;
  const bool windows11 = windows11_look(env_.registry);

  // This opening's text and capture state before its window exists: its
  // page, or anyone asking once the window shows, must never read the last
  // opening's captured text as this one's (the window can show while a
  // slow build is still returning).
  env_.state.with([&](core::AppState& s) {
    s.actions_text = text;
    s.target_category = s.app_context ? s.app_context->category : core::AppCategory::kOther;
    s.actions_capture_in_progress = blank;
    s.actions_capture_done = !blank;
  });

  PopupRequest request;
  request.label = std::string(kActionsLabel);
  request.no_activate = capture_mode;
  request.make_recipe = [&] {
    host::WindowRecipe recipe;
    recipe.title = "";
    recipe.inner_size = {at.width, at.height};
    recipe.min_inner_size = kActionsMinSize;
    recipe.position = host::LogicalPosition{at.x, at.y};
    recipe.skip_taskbar = true;
    recipe.resizable = true;
    recipe.always_on_top = true;
    recipe.focused = !capture_mode;
    // The capture ends before the pop-up takes the focus; its page loads
    // meanwhile in the window kept ready.
    recipe.focused_later = capture_mode;
    const host::Rgba background = windows11 ? kTranslucentBackground : kActionsPlainBackground;
    recipe.window_background = background;
    recipe.page_background = background;
    return recipe;
  };
  auto made = create_popup(env_, request);
  if (!made) {
    // No window, no capture to wait for.
    env_.state.with([](core::AppState& s) {
      s.actions_capture_in_progress = false;
      s.actions_capture_done = true;
    });
    return fail(made.error());
  }
  const WindowRef window = made->window;

  start_popup_geometry_repair(env_, window, PopupTarget{at.width, at.height, at.x, at.y});

  focus_asked_->store(false);
  show_window_after_delay(env_, window, !capture_mode, kActionsShowDelay, focus_asked_);

  if (!blank) {
    std::string app = hooks_.target_app_name ? hooks_.target_app_name() : std::string();
    OrderedJson payload = OrderedJson::object();
    payload["app"] = std::move(app);
    payload["text"] = text;
    payload["textScale"] = input.text_scale;
    env_.events.emit("actions-context", payload);
  }
  return {};
}

Status ActionsWindow::show_actions_popup_and_capture() {
  suppress_main_hide_for(env_, kPopupOpeningSuppression);
  OpeningClaim opening;
  if (!opening.claim()) return {};

  if (hooks_.remember_foreground_app) hooks_.remember_foreground_app();
  if (auto shown = show_actions_window("", true); !shown) return shown;
  if (WindowRef::find(env_, kActionsLabel)) env_.events.emit("actions-capture-start", OrderedJson(nullptr));
  env_.state.with([](core::AppState& s) {
    s.actions_text.clear();
    s.actions_capture_in_progress = true;
    s.actions_capture_done = false;
  });
  if (hooks_.start_capture) hooks_.start_capture();
  return {};
}

Status ActionsWindow::show_actions_popup_for_text(const std::string& text) {
  suppress_main_hide_for(env_, kPopupOpeningSuppression);
  OpeningClaim opening;
  if (!opening.claim()) {
    // Nothing is shown for this text: its centre request must not move the
    // next, unrelated opening.
    core::process_flags().actions_center_next.store(false);
    return fail(hooks_.busy_message);
  }
  env_.state.with([](core::AppState& s) {
    if (s.voice_target_window != platform::kNoWindow) s.delivery_target_window = s.voice_target_window;
  });
  return show_actions_window(text, false);
}

void ActionsWindow::focus_after_capture() {
  auto window = WindowRef::find(env_, kActionsLabel);
  if (!window) return;
  // Set before the focus is given: a show coming after this gives it.
  focus_asked_->store(true);
  set_popup_window_style(env_, *window);
}

void ActionsWindow::actions_shortcut_task() {
  platform::guarded_noexcept("actions-shortcut", [&] { (void)show_actions_popup_and_capture(); });
}

void ActionsWindow::open_actions_window_task(const std::string& text, const std::string& result) {
  std::uint64_t opening = 0;
  platform::guarded_noexcept("actions-reopen", [&] { (void)open_window(text, false, opening); });
  if (hooks_.report_paste_failed) hooks_.report_paste_failed(result, opening);
}

void ActionsWindow::open_quick_actions_task(const std::string& transcript) {
  env_.clock().sleep_for(kQuickActionsVoiceDelay);
  auto opened = platform::guarded("quick-actions-voice", [&] { return show_actions_popup_for_text(transcript); });
  std::string error;
  if (!opened) {
    error = opened.error();
  } else if (!opened->ok()) {
    error = opened->error();
  }
  if (error.empty()) return;
  OrderedJson toast = OrderedJson::object();
  toast["message"] = error;
  toast["title"] = std::string(kOpenFailedToastTitle);
  toast["type"] = "error";
  env_.events.emit("show-toast", toast);
}

void register_actions_window_commands(core::commands::CommandTable& table, ActionsWindow& window) {
  using core::commands::CommandKind;
  table.add("show_actions_popup", CommandKind::kAsync, {},
            [&window]() -> Status { return window.show_actions_popup_and_capture(); });
  table.add("show_actions_popup_with_text", CommandKind::kAsync, {"text"},
            [&window](const std::string& text) -> Status { return window.show_actions_popup_for_text(text); });
}

}  // namespace twk::windows
