#include "windows/popups.h"

#include "core/log.h"
#include "core/state/process_values.h"
#include "windows/system_look.h"
#include "windows/window_style.h"

namespace twk::windows {

Result<PopupOutcome> create_popup(WindowEnv& env, const PopupRequest& request) {
  const WindowKind* kind = find_window_kind(request.label);
  if (kind == nullptr || kind->page.empty()) return fail("unknown window `" + request.label + "`");

  // 1. An existing window is shown again by its own path, or closed and
  //    built anew.
  if (auto existing = WindowRef::find(env, request.label)) {
    if (!kind->always_rebuilt) {
      if (request.show_existing) {
        if (auto shown = request.show_existing(*existing); !shown) return fail(shown.error());
      }
      return PopupOutcome{*existing, false};
    }
    (void)existing->close();
  }

  // 2 and 3. Size, position and the window's own flags, then the build.
  // The look is read once per creation, so the recipe and the material
  // agree.
  const bool windows11 = windows11_look(env.registry);
  const bool backdrop = windows11 && kind->backdrop == Backdrop::kAtBuild;
  host::WindowRecipe recipe = request.make_recipe ? request.make_recipe() : host::WindowRecipe{};
  recipe.label = request.label;
  if (recipe.page.empty()) recipe.page = std::string(kind->page);
  recipe.decorations = false;
  recipe.visible = false;  // the page-load hook or the builder shows it once the page has loaded
  if (backdrop) recipe.transparent = true;
  if (!recipe.on_page_load) recipe.on_page_load = make_page_load_hook(env, kind->hook, recipe.focused);
  std::vector<std::string> scripts = init_scripts(kind->script, windows11);
  recipe.init_scripts.insert(recipe.init_scripts.begin(), scripts.begin(), scripts.end());

  // 4. A failed build shows nothing and answers the window's error text.
  //    A request that raced another one for the same label finds the
  //    other's window: it takes the existing window's path, or, for the
  //    windows that are always rebuilt, replaces it once.
  host::WindowRecipe retry = recipe;
  auto built = env.model.build(std::move(recipe));
  if (!built) {
    if (auto raced = WindowRef::find(env, request.label)) {
      if (!kind->always_rebuilt) {
        if (request.show_existing) {
          if (auto shown = request.show_existing(*raced); !shown) return fail(shown.error());
        }
        return PopupOutcome{*raced, false};
      }
      (void)raced->close();
      built = env.model.build(std::move(retry));
    }
  }
  if (!built) return fail(std::string(kind->error_prefix) + built.error());
  WindowRef window(env, request.label, *built);

  // 5. Material.
  if (backdrop) {
    const bool applied = apply_window_backdrop(env, window, true);
    core::write_log_line(std::string(kind->backdrop_log) + (applied ? "true" : "false"));
    if (kind->background_after_backdrop) (void)window.set_background(*kind->background_after_backdrop);
  } else if (!windows11 && kind->plain == PlainLook::kNoShadow) {
    (void)window.set_shadow(false);
  }
  // 6. Corners.
  if (kind->corners == Corners::kAlways || (kind->corners == Corners::kWindows11 && windows11)) {
    request_rounded_corners(env, *built);
  }
  // 7. Pop-ups that must leave the focus with the application the user
  //    types in.
  if (kind->no_activate || request.no_activate) {
    add_ex_style(env, *built, platform::ex_style::kNoActivate | platform::ex_style::kToolWindow);
  }
  return PopupOutcome{window, true};
}

host::WindowRecipe small_popup_recipe(WindowEnv& env, host::LogicalSize size, host::LogicalPosition position,
                                      bool focused, bool closable) {
  host::WindowRecipe r;
  r.title = "";
  r.inner_size = size;
  r.position = position;
  r.skip_taskbar = true;
  r.resizable = false;
  r.minimizable = false;
  r.maximizable = false;
  r.closable = closable;
  r.always_on_top = true;
  r.focused = focused;
  r.window_background = r.page_background = popup_background(windows11_look(env.registry));
  return r;
}

void close_other_popups(WindowEnv& env, std::string_view keep) {
  for (std::string_view label : kQuickPopups) {
    if (label == keep) continue;
    if (auto w = WindowRef::find(env, label)) (void)w->close();
  }
}

void show_popup_on_thread(WindowEnv& env, const WindowRef& window) {
  (void)window.show();
  (void)window.set_focus();
  const bool keep_on_top = env.state.with([](const core::AppState& s) { return s.always_on_top; });
  WindowEnv* e = &env;
  // The thread owns a copy of the window reference: a window closed or
  // rebuilt meanwhile is left alone.
  env.threads.spawn("delayed-window-commands", [e, window, keep_on_top] {
    platform::Clock& clock = e->clock();
    clock.sleep_for(kRaiseOnTopDelay);
    (void)window.set_always_on_top(true);
    (void)window.set_focus();
    clock.sleep_for(kRaiseSettleDelay);
    if (!keep_on_top) (void)window.set_always_on_top(false);
    (void)window.set_focus();
  });
}

void show_window_after_delay(WindowEnv& env, const WindowRef& window, bool focus, platform::Millis delay,
                             std::shared_ptr<const std::atomic<bool>> focus_asked) {
  WindowEnv* e = &env;
  env.threads.spawn("delayed-show", [e, window, focus, delay, asked = std::move(focus_asked)] {
    e->clock().sleep_for(delay);
    (void)window.show();
    if (focus || (asked && asked->load())) (void)window.set_focus();
  });
}

std::optional<std::string_view> typing_outcome_text(unsigned code) {
  switch (code) {
    case 1:
      return "Replaces the text above";
    case 2:
      return "Replaces your selection";
    case 3:
      return "Adds new text below";
    default:
      return std::nullopt;
  }
}

namespace {

void emit_typing_outcome_and_persona(WindowEnv& env) {
  const core::ProcessFlags& flags = core::process_flags();
  const auto outcome = typing_outcome_text(flags.typing_outcome.load());
  env.events.emit("typing-outcome", outcome ? OrderedJson(std::string(*outcome)) : OrderedJson(nullptr));
  env.events.emit("typing-persona",
                  flags.typing_persona_active.load() ? OrderedJson("Custom prompt on") : OrderedJson(nullptr));
}

}  // namespace

void emit_typing_state(WindowEnv& env) {
  env.events.emit("typing-hint", OrderedJson(core::process_flags().typing_hint_active.load()));
  emit_typing_outcome_and_persona(env);
}

void emit_typing_refresh(WindowEnv& env, std::string_view label) {
  env.events.emit("typing-label", OrderedJson(std::string(label)));
  emit_typing_outcome_and_persona(env);
  env.events.emit("typing-hint", OrderedJson(core::process_flags().typing_hint_active.load()));
}

host::PageLoadHook make_page_load_hook(WindowEnv& env, PageLoadHookKind kind, bool focus) {
  using host::PageLoadEvent;
  using host::WindowModel;
  WindowEnv* e = &env;
  switch (kind) {
    case PageLoadHookKind::kNone:
      return {};
    case PageLoadHookKind::kShowOnPageLoad:
      return [](WindowModel& m, const std::string& label, PageLoadEvent event) {
        if (event != PageLoadEvent::kFinished) return;
        (void)m.show(label);
        (void)m.set_focus(label);
      };
    case PageLoadHookKind::kShowDialog:
      return [e](WindowModel&, const std::string& label, PageLoadEvent event) {
        if (event != PageLoadEvent::kFinished) return;
        if (auto w = WindowRef::find(*e, label)) show_popup_on_thread(*e, *w);
      };
    case PageLoadHookKind::kUpdate:
      return [](WindowModel& m, const std::string& label, PageLoadEvent event) {
        if (event == PageLoadEvent::kFinished) (void)m.show(label);
      };
    case PageLoadHookKind::kResult:
      return [](WindowModel& m, const std::string& label, PageLoadEvent event) {
        if (event != PageLoadEvent::kFinished) return;
        core::write_log_line("[window] " + label + " painted");
        (void)m.show(label);
      };
    case PageLoadHookKind::kActions:
      return [focus](WindowModel& m, const std::string& label, PageLoadEvent event) {
        if (event != PageLoadEvent::kFinished) return;
        (void)m.show(label);
        if (focus) (void)m.set_focus(label);
      };
    case PageLoadHookKind::kTyping:
      // A page that loads after the state changed still receives it.
      return [e](WindowModel&, const std::string&, PageLoadEvent) { emit_typing_state(*e); };
  }
  return {};
}

}  // namespace twk::windows
