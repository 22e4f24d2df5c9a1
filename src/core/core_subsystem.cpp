#include "core/core_subsystem.h"

#include "core/autostart.h"
#include "core/commands/core_commands.h"
#include "core/log.h"
#include "core/render_mode.h"
#include "platform/message_box.h"

namespace twk::core {

CoreSubsystem::CoreSubsystem(const core::Wiring& w, CoreNeeds needs) : w_(w), needs_(std::move(needs)) {}

CoreSubsystem::~CoreSubsystem() = default;

TrayController* CoreSubsystem::tray() {
  if (w_.rt.tray == nullptr) return nullptr;
  if (!tray_) {
    TrayDeps deps{*w_.rt.tray, w_.state, w_.rt.opener, nullptr, {}, {}, {}, {}, {}, {}, {}, {}};
    deps.events = w_.events();
    deps.version = [&context = w_.context] { return context.version; };
    // Each hook is read when it is used, so hooks set after this still count.
    deps.show_main_window = [this] {
      if (hooks_.show_main_window) hooks_.show_main_window();
    };
    deps.main_window_exists = [this] { return hooks_.main_window_exists && hooks_.main_window_exists(); };
    deps.show_launcher = [this] {
      if (hooks_.show_launcher) {
        hooks_.show_launcher();
      } else if (hooks_.show_main_window) {
        hooks_.show_main_window();
      }
    };
    deps.open_feedback = [this] {
      if (hooks_.open_feedback) hooks_.open_feedback();
    };
    deps.set_triggers_enabled = [this](bool enabled) {
      if (hooks_.set_triggers_enabled) {
        hooks_.set_triggers_enabled(enabled);
      } else {
        w_.state.lock()->triggers_enabled = enabled;
      }
    };
    deps.request_exit = [&loop = w_.rt.loop](int code) { core::request_exit(loop, code); };
    deps.run_task = [&tasks = w_.rt.tasks](std::function<void()> fn) { (void)tasks.submit(std::move(fn)); };
    tray_ = std::make_unique<TrayController>(std::move(deps));
  }
  return tray_.get();
}

void CoreSubsystem::required_hooks(RequiredHooks& hooks) const {
  hooks.add("core.trigger_list", needs_.trigger_list);
  if (w_.host == nullptr) return;
  hooks.add("core.tray.show_main_window", hooks_.show_main_window);
  hooks.add("core.tray.main_window_exists", hooks_.main_window_exists);
  hooks.add("core.tray.show_launcher", hooks_.show_launcher);
  hooks.add("core.tray.open_feedback", hooks_.open_feedback);
  hooks.add("core.tray.set_triggers_enabled", hooks_.set_triggers_enabled);
}

void CoreSubsystem::register_commands(commands::CommandTable& table) {
  register_core_commands(table, CoreCommandDeps{
                                    w_.state,
                                    w_.rt.opener,
                                    [&loop = w_.rt.loop](int code) { core::request_exit(loop, code); },
                                    w_.events(),
                                });
  if (needs_.trigger_list) register_get_triggers(table, needs_.trigger_list);
  if (TrayController* t = tray(); t != nullptr) register_tray_commands(table, *t);
  table.add("frontend_ready", commands::CommandKind::kSync, {}, [] { frontend_ready(); });
  table.add("set_autostart", commands::CommandKind::kSync, {"enabled"}, [this](bool enabled) {
    const platform::KnownFolders* folders = w_.rt.folders;
    set_autostart(AutostartPlaces{w_.desktop.desktop().registry, w_.rt.process.exe_path(),
                                  folders != nullptr ? folders->roaming_app_data() : std::nullopt,
                                  folders != nullptr ? folders->startup() : std::nullopt},
                  enabled);
  });
}

void CoreSubsystem::add_setup_steps(SetupSteps& steps) {
  add_banner_step(steps, w_.context.version, w_.rt.process);
  add_crash_filter_step(steps);
  // Only where a person's browser draws the main page can it stay blank.
  if (needs_.watch_for_blank_window) {
    steps.add("blank_window_watchdog", [this]() -> Status {
      BlankWindowWatchdog watchdog{w_.rt.clock, needs_.page_load, hooks_.show_dialog};
      if (!watchdog.show_dialog) {
        // A window the person must answer; where none can be shown (no
        // display, no message tool) the notification still says it.
        watchdog.show_dialog = [&notifier = w_.notifier](std::string_view caption, std::string_view message) {
          if (auto shown = platform::show_message_box(std::string(caption), std::string(message)); !shown) {
            write_log_line("[window] the nothing-rendered dialog could not be shown: " + shown.error());
            (void)notifier.show(std::string(caption), std::string(message));
          }
        };
      }
      if (!start_blank_window_watchdog(w_.rt.threads, std::move(watchdog))) {
        return fail("could not start the blank-window watchdog");
      }
      return {};
    });
  }
  // Where a host runs, it provides the link service; a host without one is
  // a wiring fault that ends start-up.
  if (w_.host != nullptr) steps.add("links", [this] { return subscribe_opened_links(needs_.links); });
  if (TrayController* t = tray(); t != nullptr) steps.add("tray", [t] { return t->build_tray(); });
  if (w_.events() != nullptr) add_model_ready_step(steps, *w_.events());
}

std::unique_ptr<CoreSubsystem> make_core_subsystem(const core::Wiring& wiring, CoreNeeds needs) {
  return std::make_unique<CoreSubsystem>(wiring, std::move(needs));
}

}  // namespace twk::core
