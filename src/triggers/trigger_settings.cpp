#include "triggers/trigger_settings.h"

#include "base/strings.h"
#include "base/utf8.h"
#include "core/paths.h"
#include "core/settings_file.h"
#include "core/startup.h"
#include "triggers/trigger_list.h"

namespace twk::triggers {
namespace {

using core::commands::CommandKind;

bool is_control_char(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

bool has_char(std::string_view text, bool (*test)(char32_t)) {
  for (std::size_t i = 0; i < text.size();) {
    if (test(utf8::decode(text, i))) return true;
  }
  return false;
}

bool is_space_char(char32_t cp) { return is_white_space(cp); }

// Hands a saved list to the engine, made ready before its lock is taken.
void give_engine(const TriggerSettingsEnv& env, TriggerList list) {
  if (!env.engine.running()) return;
  auto compiled = prepare_triggers(std::move(list));
  env.engine.with_state([&](TriggerState& s) { set_triggers(s, compiled); });
}

}  // namespace

void EngineSlot::attach(TriggerStateHandle state, std::shared_ptr<std::atomic<bool>> enabled) {
  std::lock_guard g(m_);
  state_ = std::move(state);
  enabled_ = std::move(enabled);
}

std::pair<TriggerStateHandle, std::shared_ptr<std::atomic<bool>>> EngineSlot::handles() const {
  std::lock_guard g(m_);
  return {state_, enabled_};
}

bool EngineSlot::running() const { return handles().first != nullptr; }

bool EngineSlot::with_state(const std::function<void(TriggerState&)>& change) const {
  auto [state, enabled] = handles();
  if (!state) return false;
  std::lock_guard lock(state->mutex);
  change(state->state);
  return true;
}

void EngineSlot::set_enabled(bool on) const {
  if (auto enabled = handles().second) enabled->store(on);
}

void EngineSlot::forget_typed_until(platform::Instant until) const {
  with_state([until](TriggerState& s) { trigger_forget_typed_until(s, until); });
}

std::string live_translate_tooltip(const std::optional<std::string>& language) {
  if (!language) return std::string(kTrayTooltipOff);
  return "Tarnwick AI - Live translate ON (" + *language + ")";
}

Status validate_trigger_list(const TriggerList& list) {
  for (const TriggerConfig& t : list) {
    const std::string pattern(trim(t.pattern));
    const std::size_t chars = utf8::char_count(pattern);
    if (chars == 0) return fail("Trigger '" + t.id + "' has an empty pattern.");
    if (chars == 1) return fail("Trigger pattern '" + pattern + "' is too short (min 2 chars).");
    if (chars > kMaxPatternChars) return fail("Trigger pattern '" + pattern + "' is too long (max 50 chars).");
    if (has_char(pattern, is_control_char))
      return fail("Trigger pattern '" + pattern + "' contains invalid characters.");
  }
  if (list.size() > kMaxTriggers) return fail("Too many triggers (max 100).");
  return {};
}

Status validate_trigger_word(std::string_view word) {
  const std::size_t chars = utf8::char_count(word);
  if (chars == 0) return fail("Trigger word cannot be empty");
  if (chars == 1) return fail("Trigger word must be at least 2 characters");
  if (chars > kMaxTriggerWordChars) return fail("Trigger word must be 30 characters or less");
  if (has_char(word, is_space_char)) return fail("Trigger word cannot contain spaces");
  return {};
}

Status update_triggers(const TriggerSettingsEnv& env, const TriggerList& list) {
  if (auto valid = validate_trigger_list(list); !valid) return valid;
  if (auto saved = save_triggers(list); !saved) return saved;
  give_engine(env, list);
  return {};
}

Status reset_triggers_to_defaults(const TriggerSettingsEnv& env) {
  TriggerList defaults = default_triggers();
  if (auto saved = save_triggers(defaults); !saved) return saved;
  give_engine(env, std::move(defaults));
  return {};
}

std::string get_trigger_word() {
  for (const TriggerConfig& t : load_triggers()) {
    if (t.id == kTriggerWordId) return std::string(trim(t.pattern));
  }
  return {};
}

Status set_trigger_word(const TriggerSettingsEnv& env, std::string_view word) {
  const std::string lowered = unicode_lower(trim(word));
  if (auto valid = validate_trigger_word(lowered); !valid) return valid;
  auto saved = modify_triggers([&](TriggerList& list) -> Status {
    for (TriggerConfig& t : list) {
      if (t.id == kTriggerWordId) {
        t.pattern = lowered + " ";
        break;
      }
    }
    return {};
  });
  if (!saved) return fail(saved.error());
  give_engine(env, std::move(saved).value());
  return {};
}

void set_triggers_enabled(const TriggerSettingsEnv& env, bool enabled) {
  env.state.with([&](core::AppState& s) { s.triggers_enabled = enabled; });
  // A failed write costs only the next start's value.
  (void)core::SettingsFile(core::app_data_dir() / core::kTriggersEnabledFile).write_text(enabled ? "1" : "0");
  env.engine.set_enabled(enabled);
}

OrderedJson get_live_translate(const TriggerSettingsEnv& env) {
  const auto language = env.state.with([](core::AppState& s) { return s.live_translate_language; });
  OrderedJson o = OrderedJson::object();
  o["enabled"] = language.has_value();
  o["language"] = language ? OrderedJson(*language) : OrderedJson(nullptr);
  return o;
}

Status set_live_translate(const TriggerSettingsEnv& env, bool enabled, const std::optional<std::string>& language) {
  std::optional<std::string> setting;
  if (enabled) {
    if (!language || trim(*language).empty()) return fail("language is required to enable live translate");
    setting = std::string(trim(*language));
  }
  env.state.with([&](core::AppState& s) { s.live_translate_language = setting; });
  env.engine.with_state([&](TriggerState& s) { set_live_translate_language(s, setting); });
  if (env.set_tray_tooltip) env.set_tray_tooltip(live_translate_tooltip(setting));
  return {};
}

void set_double_space_mode(const TriggerSettingsEnv& env, const std::optional<std::string>& mode) {
  std::optional<std::string> setting;
  if (mode && !trim(*mode).empty()) setting = std::string(trim(*mode));
  env.state.with([&](core::AppState& s) { s.double_space_mode = setting; });
  env.engine.with_state([&](TriggerState& s) { set_double_space_action(s, setting); });
}

OrderedJson get_trigger_confirm_settings(const TriggerSettingsEnv& env) {
  const bool require = env.state.with([](core::AppState& s) { return s.require_double_space; });
  OrderedJson o = OrderedJson::object();
  o["requireDoubleSpace"] = require;
  o["instantTrigger"] = !require;
  return o;
}

void set_trigger_confirm_settings(const TriggerSettingsEnv& env, bool require_double_space) {
  env.state.with([&](core::AppState& s) { s.require_double_space = require_double_space; });
  env.engine.with_state([&](TriggerState& s) { s.space_twice = require_double_space; });
}

Status set_trigger_custom_prompt(const TriggerSettingsEnv& env, std::string_view prompt) {
  const std::string trimmed(trim(prompt));
  if (utf8::char_count(trimmed) > kMaxCustomPromptChars) return fail("Prompt too long (max 20000 characters).");
  env.state.with([&](core::AppState& s) { s.trigger_custom_prompt = trimmed; });
  if (auto written = core::SettingsFile(core::app_data_dir() / core::kTriggerPromptFile).write_text(trimmed);
      !written) {
    return fail("Failed to save prompt: " + written.error());
  }
  return {};
}

void register_trigger_settings_commands(core::commands::CommandTable& table, const TriggerSettingsEnv& env) {
  const TriggerSettingsEnv* e = &env;
  table.add("update_triggers", CommandKind::kSync, {"triggers"},
            [e](const TriggerList& list) { return update_triggers(*e, list); });
  table.add("reset_triggers_to_defaults", CommandKind::kSync, {}, [e] { return reset_triggers_to_defaults(*e); });
  table.add("get_trigger_word", CommandKind::kSync, {}, [] { return get_trigger_word(); });
  table.add("set_trigger_word", CommandKind::kSync, {"word"},
            [e](const std::string& word) { return set_trigger_word(*e, word); });
  table.add("get_triggers_enabled", CommandKind::kSync, {},
            [e] { return e->state.with([](core::AppState& s) { return s.triggers_enabled; }); });
  table.add("set_triggers_enabled", CommandKind::kSync, {"enabled"},
            [e](bool enabled) { set_triggers_enabled(*e, enabled); });
  table.add("get_live_translate", CommandKind::kSync, {}, [e] { return get_live_translate(*e); });
  table.add("set_live_translate", CommandKind::kSync, {"enabled", "language"},
            [e](bool enabled, const std::optional<std::string>& language) {
              return set_live_translate(*e, enabled, language);
            });
  table.add("get_double_space_mode", CommandKind::kSync, {},
            [e] { return e->state.with([](core::AppState& s) { return s.double_space_mode; }); });
  table.add("set_double_space_mode", CommandKind::kSync, {"mode"},
            [e](const std::optional<std::string>& mode) { set_double_space_mode(*e, mode); });
  table.add("get_trigger_confirm_settings", CommandKind::kSync, {}, [e] { return get_trigger_confirm_settings(*e); });
  table.add("set_trigger_confirm_settings", CommandKind::kSync, {"requireDoubleSpace"},
            [e](bool require) { set_trigger_confirm_settings(*e, require); });
  table.add("get_trigger_custom_prompt", CommandKind::kSync, {},
            [e] { return e->state.with([](core::AppState& s) { return s.trigger_custom_prompt; }); });
  table.add("set_trigger_custom_prompt", CommandKind::kSync, {"prompt"},
            [e](const std::string& prompt) { return set_trigger_custom_prompt(*e, prompt); });
  table.add("get_trigger_edit_line", CommandKind::kSync, {},
            [e] { return e->state.with([](core::AppState& s) { return s.trigger_edit_line; }); });
  table.add("set_trigger_edit_line", CommandKind::kSync, {"enabled"},
            [e](bool enabled) { e->state.with([&](core::AppState& s) { s.trigger_edit_line = enabled; }); });
}

}  // namespace twk::triggers
