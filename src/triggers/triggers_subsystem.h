// Typed triggers and shortcuts as a subsystem: the built-in shortcuts file
// read at start-up, the trigger list the core's `get_triggers` answers, the
// trigger settings commands, and the typed-trigger engine started by the
// setup step with its listener, poller, indicator and consumer.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/json.h"
#include "core/subsystem.h"
#include "triggers/engine_threads.h"
#include "triggers/shortcuts.h"
#include "triggers/trigger_settings.h"

namespace twk::triggers {

// What the engine's threads and the settings commands reach in the
// subsystems above this one; the composition sets them before the setup
// step runs (start-up checks them: see required_hooks).
struct TriggerHooks {
  std::function<void(const TriggerMatch&)> run_match;
  std::function<std::optional<platform::WindowHandle>()> window_in_front;
  std::function<void(const std::string& label)> show_typing_hint;
  std::function<void()> close_typing_window;
  std::function<void(const std::string& tooltip)> set_tray_tooltip;
  std::shared_ptr<LauncherEscape> launcher;
};

class TriggersSubsystem final : public core::Subsystem {
 public:
  explicit TriggersSubsystem(const core::Wiring& wiring);
  ~TriggersSubsystem() override;

  std::string_view name() const override { return "triggers"; }
  void required_hooks(core::RequiredHooks& hooks) const override;
  void load_settings(core::StartupHooks& hooks) override;
  void register_commands(core::commands::CommandTable& table) override;
  void add_setup_steps(core::SetupSteps& steps) override;

  TriggerHooks& hooks() { return hooks_; }
  // The running engine (empty until the setup step started it).
  const EngineSlot& engine() const { return engine_; }
  // The master switch as `set_triggers_enabled` sets it (the tray's pause
  // entry): the state, its file, the engine's flag.
  void set_triggers_enabled(bool on) { triggers::set_triggers_enabled(*settings_, on); }

  // Starts the engine and its four threads with the state's settings (the
  // "trigger_engine" step). Once only.
  Status start_engine();

  // The trigger list read afresh from its file, in its JSON form.
  static OrderedJson trigger_list();

  // The global shortcuts; the composition sets their flows before start-up.
  GlobalShortcuts& shortcuts() { return shortcuts_; }

 private:
  core::Wiring w_;
  GlobalShortcuts shortcuts_;
  TriggerHooks hooks_;
  EngineSlot engine_;
  std::unique_ptr<TriggerSettingsEnv> settings_;
  // Shared with the threads, which may outlive this object at exit.
  std::shared_ptr<TriggerThreadDeps> threads_;
  std::optional<TriggerEngineHandles> handles_;
};

std::unique_ptr<TriggersSubsystem> make_triggers_subsystem(const core::Wiring& wiring);

}  // namespace twk::triggers
