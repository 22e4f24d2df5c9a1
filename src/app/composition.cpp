#include "app/composition.h"

#include <chrono>

#include "actions/action_runs_subsystem.h"
#include "actions/capture_and_run.h"
#include "actions/catalogue.h"
#include "actions/trigger_runner.h"
#include "ai/ai_subsystem.h"
#include "app/delivery_ui.h"
#include "app/window_control.h"
#include "capture/capture_subsystem.h"
#include "capture/clipboard_ops.h"
#include "capture/input_focus.h"
#include "capture/undo_stack.h"
#include "clipboard/clipboard_subsystem.h"
#include "clipboard/history_store.h"
#include "core/commands/catalogue.h"
#include "core/core_subsystem.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/state/process_values.h"
#include "core/tray.h"
#include "host/browser_driver.h"
#include "host/random.h"
#include "host/test_mode.h"
#include "platform/guard.h"
#include "platform/sim/sim_desktop.h"
#include "triggers/triggers_subsystem.h"
#include "windows/dialogs.h"
#include "windows/launcher_window.h"
#include "windows/main_window.h"
#include "windows/screen_overlay.h"
#include "windows/typing_popup.h"
#include "windows/voice_popup.h"
#include "windows/windows_subsystem.h"
#include "workflows/workflow_store.h"
#include "workflows/workflows_subsystem.h"

namespace twk::app {
namespace {

// The tray's entries that show windows.
void connect_tray(core::CoreHooks& hooks, windows::WindowEnv& env) {
  hooks.show_main_window = [&env] { windows::open_settings_window(env); };
  hooks.main_window_exists = [&env] {
    return env.loop.call([&env] { return env.model.state("main").has_value(); }).value_or(false);
  };
  // The tray runs it as a task and ignores the result.
  hooks.open_feedback = [&env] { (void)windows::create_feedback_window(env); };
}

// The platform's desktop, its shortcut handlers on the loop; a display that
// goes away ends the program.
std::unique_ptr<platform::DesktopPlatform> make_desktop(core::Runtime& rt, platform::DesktopChoice choice,
                                                        std::vector<std::string>& notes) {
  choice.loop = &rt.loop;
  choice.note = [&notes](const std::string& line) { notes.push_back(line); };
  choice.on_display_lost = [&loop = rt.loop] { end_for_lost_display(loop); };
  // The single-instance claim made the data folder.
  choice.records = core::app_data_path().string();
  return platform::make_desktop_platform(rt.clock, std::move(choice));
}

}  // namespace

Composition::Composition(core::Runtime& rt, WiringOptions options)
    : rt_(rt),
      options_(std::move(options)),
      own_desktop_(options_.desktop != nullptr ? nullptr : make_desktop(rt, options_.desktop_choice, desktop_notes_)),
      desktop_(options_.desktop != nullptr ? *options_.desktop : *own_desktop_),
      state_(std::make_shared<core::SharedState>()) {
  dispatcher_ = std::make_unique<core::commands::Dispatcher>(table_, rt_.tasks, rt_.blocking, rt_.loop);
}

Composition::~Composition() = default;

void Composition::end_desktop(platform::DesktopEnding how) {
  // Real time, whatever clock the program runs on: the desktop's pieces
  // wait on the display and the bus.
  desktop_.end(how, std::chrono::steady_clock::now() + platform::kDesktopEndLimit);
}

Status Composition::attach_host(const HostOptions& options) {
  auto made = make_host(options, rt_.loop, *dispatcher_);
  if (!made) return fail(made.error());
  host_ = std::move(made).value();
  rt_.events = &host_->host->events();
  links_ = std::make_unique<core::LinkService>();
  // The watchdog tells a slow start from a blank one by the main page's
  // loading; the host reports it from its network thread.
  page_load_ = std::make_unique<core::PageLoadProgress>(rt_.clock);
  host_->host->set_page_activity_observer([progress = page_load_.get()](host::Host::PageActivity activity) {
    if (activity == host::Host::PageActivity::kMainPageRequested) {
      progress->page_requested();
    } else {
      progress->page_activity();
    }
  });
  // Before the main window is built: every host window becomes a window of
  // this process on the desktop.
  mirror_ = std::make_unique<DesktopWindowMirror>(desktop_);
  mirror_->connect(host_->host->windows());
  // The browser's windows, once found on the display, are the desktop's
  // windows of those handles (the foreground is then known to be ours).
  if (host::BrowserDriver* browser = host_->host->browser()) {
    platform::OwnWindows* own = &desktop_.own_windows();
    // A window found is also the watchdog's first sign that the browser is
    // on its way to the main page (it is found before the page is asked for).
    browser->set_native_binder(
        [own, progress = page_load_.get()](platform::WindowHandle handle, host::NativeId native) {
          own->bind_native_window(handle, native);
          if (native != 0) progress->browser_window_found();
        });
    platform::GlobalHotkeys* hotkeys = &desktop_.desktop().hotkeys;
    browser->set_held_keys(
        {[hotkeys] { return hotkeys->take_held_keys(); },
         [hotkeys](platform::GlobalHotkeys::HeldKeysThen then) { hotkeys->end_key_hold(std::move(then)); }});
  }
  // Test mode: the control channel drives the simulated desktop's user, and
  // on any desktop the windows, the state and the shortcuts.
  if (options.test_mode) {
    auto* sim = dynamic_cast<platform::sim::SimDesktop*>(&desktop_);
    if (sim != nullptr) sim->set_hotkey_loop(rt_.loop);
    control_ = std::make_unique<TestControl>(sim, rt_.clock, *state_, host::random_hex(16));
    control_->set_window_control(make_window_control(*host_->host, *dispatcher_));
    control_->set_work(&rt_.tasks, &rt_.threads);
    host_->host->set_control_endpoint(control_.get());
  }
  return {};
}

namespace {

// The engine's reach into capture: a match is stamped with the window in
// front (our own windows drop it), and switching applications empties the
// typed text.
void wire_typed_triggers(triggers::TriggersSubsystem& typed, capture::CaptureSubsystem& capture) {
  const capture::CaptureServices* s = &capture.services();
  typed.hooks().window_in_front = [s]() -> std::optional<platform::WindowHandle> {
    const platform::WindowHandle front = s->desktop.windows.foreground_window();
    if (capture::is_own_process_window(*s, front)) return std::nullopt;
    return front;
  };
  const triggers::EngineSlot* engine = &typed.engine();
  capture.typed_text_reset().install([engine](platform::Instant until) { engine->forget_typed_until(until); });
}

// Each fired match runs through the typed-trigger runner.
void wire_trigger_runs(triggers::TriggersSubsystem& typed, actions::ActionRunsSubsystem& actions, const core::Wiring& w,
                       std::function<void(std::string_view, Json)> usage) {
  auto deps = std::make_shared<actions::TriggerRunDeps>(
      actions::TriggerRunDeps{actions.runs(), w.rt.opener, w.notifier, std::move(usage)});
  typed.hooks().run_match = [deps](const triggers::TriggerMatch& match) { actions::trigger_exec_thread(*deps, match); };
  const actions::ActionRuns* runs = &actions.runs();
  typed.hooks().close_typing_window = [runs] { runs->app.ui.close_typing_popup(); };
}

// The flows that open our windows: the shortcuts' pop-ups, the trigger hint,
// dictation's hand-offs, the screen-text overlay and pop-up, and the tray's
// entries.
void wire_window_flows(triggers::TriggersSubsystem& trig, core::CoreHooks& tray, windows::WindowsSubsystem& windows,
                       clipboard::ClipboardNeeds& clipboard) {
  windows::WindowEnv* env = &windows.env();
  triggers::ShortcutFlows& flows = trig.shortcuts().flows();
  windows::ActionsWindow* popup = &windows.actions_window();
  flows.open_quick_actions = [popup] { popup->actions_shortcut_task(); };
  windows::ClipboardPanel* panel = &windows.clipboard_panel();
  flows.open_clipboard_panel = [panel] { (void)panel->show(false); };
  flows.open_voice_popup = [env] { windows::voice_shortcut_task(*env); };

  trig.hooks().show_typing_hint = [env](const std::string& label) { windows::build_typing_popup_task(*env, label); };
  trig.hooks().launcher = windows::make_launcher_escape(*env);

  tray.show_launcher = [env] { (void)windows::show_palette_window(*env); };
  tray.set_triggers_enabled = [&trig](bool on) { trig.set_triggers_enabled(on); };

  clipboard.open_quick_actions_task = [popup](const std::string& text) { popup->open_quick_actions_task(text); };
  clipboard.show_polishing_popup_task = [env] { windows::show_polishing_popup_task(*env); };
  clipboard.show_actions_popup_for_text = [popup](const std::string& text) {
    return popup->show_actions_popup_for_text(text);
  };
  clipboard.center_next_actions_popup = [] { core::process_flags().actions_center_next.store(true); };
  clipboard.overlay.exists = [env] { return windows::WindowRef::find(*env, windows::kOcrOverlayLabel).has_value(); };
  clipboard.overlay.open = [env](const platform::Rect& area) { return windows::open_ocr_overlay_window(*env, area); };
  clipboard.overlay.focus = [env] {
    if (auto overlay = windows::WindowRef::find(*env, windows::kOcrOverlayLabel)) (void)overlay->set_focus();
  };
  clipboard.overlay.close = [env] {
    if (auto overlay = windows::WindowRef::find(*env, windows::kOcrOverlayLabel)) (void)overlay->close();
  };
}

}  // namespace

template <class T>
T& Composition::add(std::unique_ptr<T> subsystem) {
  T& added = *subsystem;
  subsystems_.push_back(std::move(subsystem));
  return added;
}

namespace {

// What the global shortcuts start that does not need our windows.
void wire_shortcuts(triggers::ShortcutFlows& flows, capture::CaptureSubsystem& capture, ai::AiSubsystem& ai,
                    core::SharedState& state) {
  flows.undo_last_insertion = [&capture] { capture.undo_last_insertion(); };
  flows.reload_workflows = [&state] { workflows::reload_workflows(state); };
  if (ai::UsageEvents* usage = ai.usage_events()) {
    flows.action_used = [usage](std::string_view surface, std::string_view mode) {
      usage->send_action_used(surface, mode);
    };
    flows.feature_used = [usage](std::string_view feature) { usage->send_feature_used(feature); };
  }
}

// The shortcuts' and the launcher's flows over our windows and the actions.
void wire_launcher(triggers::ShortcutFlows& flows, actions::ActionRunsSubsystem& actions, windows::WindowEnv& env) {
  const actions::ActionRuns* runs = &actions.runs();
  flows.open_launcher = [&env] { (void)windows::show_palette_window(env); };
  flows.run_action_with_capture = [runs](const std::string& mode, const std::optional<std::string>& language) {
    actions::run_action_with_capture(*runs, mode, language);
  };
  flows.report_taken = [runs](std::vector<std::string> refused) {
    actions::report_action_error(runs->app, actions::ActionError::shortcut_taken(std::move(refused)));
  };
  actions.launcher().action_used = flows.action_used;
}

}  // namespace

// The subsystems in dependency order: each factory takes the services of
// the subsystems above its line.
void Composition::compose() {
  if (!subsystems_.empty()) return;
  const core::Wiring w{rt_,
                       desktop_,
                       *state_,
                       context_,
                       host_ != nullptr ? host_->host.get() : nullptr,
                       [this](std::string_view label) { return window_by_label(label); },
                       rt_.notifier != nullptr ? *rt_.notifier : log_notifier_};

  auto& trig = add(triggers::make_triggers_subsystem(w));
  auto& core = add(core::make_core_subsystem(
      w, {&triggers::TriggersSubsystem::trigger_list, host_ != nullptr && host_->host->settings().browser,
          page_load_.get(), links_.get()}));
  auto& capture = add(capture::make_capture_subsystem(w));
  auto& ai = add(ai::make_ai_subsystem(w, {options_.ai_origin, options_.analytics_origin}));
  capture.set_usage_sender(ai.usage_sender());
  wire_typed_triggers(trig, capture);
  if (platform::Tray* tray = rt_.tray) {
    trig.hooks().set_tray_tooltip = [tray](const std::string& tooltip) {
      (void)tray->set_tooltip(core::kTrayIconId, tooltip);
    };
  }
  capture.delivery_hooks().action_done_text = [](std::string_view mode) {
    return std::string(actions::action_done_text(mode));
  };
  workflows::WorkflowsNeeds workflow_needs{&capture.services(), &ai.service_calls(), ai.usage_sender()};
  second_instance_ =
      std::make_unique<core::SecondInstanceDeps>(core::SecondInstanceDeps{.state = *state_, .events = rt_.events});
  second_instance_->links = links_.get();
  second_instance_->sign_in_polling = [&ai] { return ai.sign_in_polling(); };
  if (ai::UsageEvents* usage = ai.usage_events()) {
    second_instance_->send_session_start_once = [usage] { usage->send_session_start_once(); };
  }
  wire_shortcuts(trig.shortcuts().flows(), capture, ai, *state_);
  clipboard::ClipboardNeeds clipboard_needs;
  clipboard_needs.capture = &capture.services();
  clipboard_needs.usage = ai.usage_sender();
  clipboard_needs.refocus_and_paste = [&capture] { capture::paste_clipboard_into_foreground(capture.delivery()); };
  // Dictation delivers through capture and reports through the actions.
  clipboard_needs.delivery = &capture.delivery();
  actions::LauncherEnv* launcher = nullptr;
  if (w.host != nullptr) {
    auto& windows = add(windows::make_windows_subsystem(w, {ai.usage_sender(), ai.credits_refresher()}));
    workflow_needs.windows = &windows.env();
    connect_tray(core.hooks(), windows.env());
    capture.set_delivery_ui(make_delivery_ui(windows.env()));
    auto& actions = add(actions::make_action_runs_subsystem(
        w, {capture, windows.env(), ai.service_calls(), &windows.actions_window()}));
    wire_launcher(trig.shortcuts().flows(), actions, windows.env());
    launcher = &actions.launcher();
    windows::WindowEnv* env = &windows.env();
    second_instance_->open_launcher = [this, env] {
      rt_.tasks.submit([env] { (void)windows::show_palette_window(*env); });
    };
    wire_window_flows(trig, core.hooks(), windows, clipboard_needs);
    workflow_needs.action_errors = &actions.runs().app;
    wire_trigger_runs(trig, actions, w, ai.usage_sender());
    const actions::ActionContext* action_reports = &actions.runs().app;
    clipboard_needs.report_action_error = [action_reports](actions::ActionError error) {
      actions::report_action_error(*action_reports, std::move(error));
    };
    if (control_ != nullptr) {
      control_->set_bind_shortcut([&trig, this](const std::string& keys, const std::string& mode,
                                                const std::optional<std::string>& language) -> Status {
        // The mode "actions" moves the built-in quick-actions shortcut.
        if (mode == actions::kQuickActionsShortcutMode) {
          core::BuiltinShortcuts set = state_->with([](const core::AppState& s) { return s.builtin_shortcuts; });
          set.actions = keys;
          return trig.shortcuts().set_builtin_shortcuts(set);
        }
        return trig.shortcuts().bind_user_shortcut(core::ShortcutConfig{keys, keys, mode, language});
      });
    }
  }
  auto& clipboard = add(clipboard::make_clipboard_subsystem(w, std::move(clipboard_needs)));
  clipboard.install_voice_workers(capture.delivery_hooks());
  trig.shortcuts().flows().open_screen_text = clipboard.region_text_shortcut();
  // Sign-out empties the clipboard history with its picture files.
  ai.set_history_image_deleter(&clipboard::delete_all_history_image_files);
  // ... and the app context, which the app-context tracker then reads again.
  ai.set_app_context_emptied([&capture] { capture.app_context_refresh().run(); });
  auto& flows = add(workflows::make_workflows_subsystem(w, std::move(workflow_needs)));
  // A workflow's shortcut runs it on newly captured text; the launcher hands
  // its own text.
  const workflows::WorkflowStarter start_workflow = flows.execute_workflow();
  trig.shortcuts().flows().run_workflow = [start_workflow](const std::string& id) { start_workflow(id, std::nullopt); };
  if (launcher != nullptr) {
    launcher->execute_workflow = [start_workflow](const std::string& id, const std::optional<std::string>& text) {
      start_workflow(id, text);
    };
  }
}

core::StartupHooks Composition::startup_hooks() {
  compose();
  core::StartupHooks hooks;
  for (auto& s : subsystems_) s->provide_host_services(hooks.host_services);
  if (instance_server_ != nullptr) {
    hooks.host_services.provide(core::HostService::kSingleInstance, [this]() -> Status {
      instance_server_->start([this](core::LaunchRequest launch) {
        rt_.loop.post([this, launch = std::move(launch)] { core::on_second_instance(*second_instance_, launch); });
      });
      return {};
    });
  }
  if (links_ != nullptr) {
    hooks.host_services.provide(core::HostService::kDeepLinks, [this]() -> Status {
      links_->register_scheme(std::string(core::kLinkScheme));
      return {};
    });
  }
  if (host_ != nullptr) provide_update_services(hooks.host_services, *host_, rt_, state_, options_.update, restart_);
  for (auto& s : subsystems_) s->load_settings(hooks);
  hooks.state = state_;
  hooks.install_hooks = [this](const std::shared_ptr<core::SharedState>& state) { return install_hooks(state); };
  hooks.build_context = [this]() -> Result<core::HostContext> {
    // The identity of the build-time configuration, which the host loaded.
    core::HostContext c;
    if (host_ != nullptr) {
      const auto& id = host_->config.identity;
      c.product_name = id.product_name;
      c.version = id.version;
      c.identifier = id.identifier;
    } else {
      c.product_name = "Tarnwick AI";
      c.version = TWK_VERSION;
    }
    return c;
  };
  hooks.build_host = [this](const core::HostContext& context) { return build_host(context); };
  return hooks;
}

std::optional<platform::WindowHandle> Composition::window_by_label(std::string_view label) {
  if (host_ == nullptr) return std::nullopt;
  auto& windows = host_->host->windows();
  auto found = rt_.loop.call([&windows, l = std::string(label)] { return windows.state(l); });
  if (!found || !*found) return std::nullopt;
  return (**found).handle;
}

core::RequiredHooks Composition::required_hooks() const {
  core::RequiredHooks hooks;
  for (const auto& s : subsystems_) s->required_hooks(hooks);
  return hooks;
}

Status Composition::install_hooks(const std::shared_ptr<core::SharedState>& state) {
  if (state != state_) return fail("start-up made a state the subsystems are not wired to");
  // A road whose call nobody filled would do nothing, silently: refuse.
  if (auto bound = required_hooks().check(); !bound) return bound;
  for (auto& s : subsystems_) {
    if (auto st = s->install(); !st) return fail(std::string(s->name()) + ": " + st.error());
  }
  for (auto& s : subsystems_) s->register_commands(table_);
  // A stray, misspelt or wrongly kinded command is a wiring fault: stop here
  // rather than answer pages with the wrong contract.
  if (auto problems = core::commands::catalogue_mismatches(table_); !problems.empty()) {
    return fail("command table: " + problems.front());
  }
  // The page-test commands are outside the product's catalogue.
  if (host_ != nullptr && host_->test_mode) host::register_test_commands(table_, *host_->host);
  // A step that is unknown or added twice throws: a wiring fault.
  return platform::guarded_quietly([this] {
    for (auto& s : subsystems_) s->add_setup_steps(setup_);
  });
}

// Building the host serves the pages and makes the main window (hidden);
// the setup step then runs, as it does while the host is being built, as a
// task of the loop (the host builds windows there).
Status Composition::build_host(const core::HostContext& context) {
  context_ = context;
  if (host_ != nullptr) {
    if (auto served = serve(*host_, rt_.loop); !served) return served;
    if (control_ != nullptr) {
      announce("TWK_CONTROL ws://127.0.0.1:" + std::to_string(host_->host->port()) + std::string(host::kControlPath) +
               "?s=" + control_->secret());
    }
  }
  Status setup = fail("the event loop ended before the setup step ran");
  core::run_before_loop(rt_.loop, [this, &setup] { setup = setup_.run(); });
  if (!setup && display_went_away()) return fail("the X11 display went away before the setup step ran");
  if (setup) {
    for (const std::string& line : desktop_notes_) core::write_log_line(line);
  }
  if (setup && host_ != nullptr) log_serving(*host_);
  return setup;
}

void Composition::register_commands_only() {
  compose();
  for (auto& s : subsystems_) s->register_commands(table_);
}

Result<std::vector<std::string>> unregistered_command_lines(core::Runtime& rt) {
  core::Runtime listing = rt;
  Composition composition(listing);
  HostOptions headless;
  headless.no_browser = true;
  headless.port = 0;
  if (auto attached = composition.attach_host(headless); !attached) return fail(attached.error());
  std::vector<std::string> out;
  composition.register_commands_only();
  for (const auto* c : core::commands::unregistered_commands(composition.commands())) {
    out.push_back(std::string(c->name) + " " + std::string(core::commands::kind_name(c->kind)) + " " +
                  std::string(c->owner));
  }
  return out;
}

}  // namespace twk::app
