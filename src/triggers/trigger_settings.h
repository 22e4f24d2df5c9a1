// The typed-trigger settings as the pages read and change them: the trigger
// list, the trigger word, the master switch, live translation, the
// double-space action, the confirmation rule of natural-language triggers,
// the trigger custom prompt and the edit-line setting.
//
// A setting lives in up to three places, changed in this order: the shared
// state, its file, the running engine. The state lock is released before a
// file is touched and the engine's lock is taken only for the engine's
// change, so no command holds both. The engine sees a change at its next key.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "core/commands/command_table.h"
#include "core/state/app_state.h"
#include "platform/clock.h"
#include "triggers/input_listener.h"

namespace twk::triggers {

// The running engine as the commands reach it: empty until the engine
// starts; a change while it is empty touches only the state and the files.
class EngineSlot {
 public:
  void attach(TriggerStateHandle state, std::shared_ptr<std::atomic<bool>> enabled);
  bool running() const;
  // Runs `change` on the engine's state under its lock; false when the
  // engine is not running.
  bool with_state(const std::function<void(TriggerState&)>& change) const;
  void set_enabled(bool on) const;
  // The user switched applications at `until`: what was typed up to then
  // goes, with a pending match that needs it (trigger_forget_typed_until).
  void forget_typed_until(platform::Instant until) const;

 private:
  std::pair<TriggerStateHandle, std::shared_ptr<std::atomic<bool>>> handles() const;
  mutable std::mutex m_;
  TriggerStateHandle state_;
  std::shared_ptr<std::atomic<bool>> enabled_;
};

inline constexpr std::size_t kMaxTriggers = 100;
inline constexpr std::size_t kMaxPatternChars = 50;
inline constexpr std::size_t kMaxTriggerWordChars = 30;
inline constexpr std::size_t kMaxCustomPromptChars = 20000;

inline constexpr std::string_view kTrayTooltipOff = "Tarnwick AI - click to open";
std::string live_translate_tooltip(const std::optional<std::string>& language);

// The checks of `update_triggers`: the first failing record's text, then
// the list's length.
Status validate_trigger_list(const TriggerList& list);
// The word check of `set_trigger_word` on the trimmed, lower-cased word.
Status validate_trigger_word(std::string_view word);

struct TriggerSettingsEnv {
  core::SharedState& state;
  EngineSlot& engine;
  // Sets the tray icon's tooltip; unset: nothing (no tray).
  std::function<void(const std::string& tooltip)> set_tray_tooltip;
};

Status update_triggers(const TriggerSettingsEnv& env, const TriggerList& list);
Status reset_triggers_to_defaults(const TriggerSettingsEnv& env);
std::string get_trigger_word();
Status set_trigger_word(const TriggerSettingsEnv& env, std::string_view word);
void set_triggers_enabled(const TriggerSettingsEnv& env, bool enabled);
OrderedJson get_live_translate(const TriggerSettingsEnv& env);
Status set_live_translate(const TriggerSettingsEnv& env, bool enabled, const std::optional<std::string>& language);
void set_double_space_mode(const TriggerSettingsEnv& env, const std::optional<std::string>& mode);
OrderedJson get_trigger_confirm_settings(const TriggerSettingsEnv& env);
void set_trigger_confirm_settings(const TriggerSettingsEnv& env, bool require_double_space);
Status set_trigger_custom_prompt(const TriggerSettingsEnv& env, std::string_view prompt);

// Registers the sixteen commands. `env` must outlive the table.
void register_trigger_settings_commands(core::commands::CommandTable& table, const TriggerSettingsEnv& env);

}  // namespace twk::triggers
