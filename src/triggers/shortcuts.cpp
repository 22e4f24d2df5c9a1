#include "triggers/shortcuts.h"

#include "base/strings.h"
#include "core/log.h"
#include "core/state/process_values.h"
#include "platform/guard.h"
#include "triggers/accelerator_hotkey.h"
#include "triggers/builtin_shortcuts.h"

namespace twk::triggers {
namespace {

using core::ShortcutConfig;

std::string refused_entry(std::string_view accel, std::string_view what) {
  return std::string(accel) + " (" + std::string(what) + ")";
}

// Takes the run lock; a wait for another run counts as blocked on the clock.
std::unique_lock<std::mutex> lock_run(std::mutex& m, platform::Clock& clock) {
  std::unique_lock<std::mutex> g(m, std::try_to_lock);
  if (!g.owns_lock()) {
    platform::BlockedScope blocked(clock);
    g.lock();
  }
  return g;
}

// The entries that open a pop-up taking the keys: the launcher, the
// clipboard panel, the quick actions and the screen text overlay.
bool opens_pop_up_taking_keys(std::string_view field) {
  return field == "palette" || field == "show_app" || field == "clipboard" || field == "actions" || field == "ocr";
}

}  // namespace

bool same_shortcut_list(const std::vector<ShortcutConfig>& a, const std::vector<ShortcutConfig>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].id != b[i].id || a[i].hotkey != b[i].hotkey || a[i].mode != b[i].mode || a[i].language != b[i].language) {
      return false;
    }
  }
  return true;
}

GlobalShortcuts::GlobalShortcuts(ShortcutEnv env) : env_(env) {}

bool GlobalShortcuts::capture_active() const {
  if (flows_.capture_active) return flows_.capture_active();
  return core::process_flags().actions_capture_active.load() > 0;
}

void GlobalShortcuts::register_all(const std::vector<ShortcutConfig>& user) {
  std::vector<std::string> refused;
  {
    auto run = lock_run(run_mutex_, env_.threads.clock());
    // 1. Nothing of an earlier run stays in effect.
    platform::guarded_noexcept_quietly([this] { env_.hotkeys.unregister_all(); });

    // 2-3. The built-in entries in their fixed order.
    const core::BuiltinShortcuts set = env_.state.with([](core::AppState& s) { return s.builtin_shortcuts; });
    for (const BuiltinSlot& slot : kBuiltinRegistrationOrder) {
      const std::string accel(trim(set.*slot.member));
      if (accel.empty()) continue;
      auto hotkey = parse_hotkey(accel);
      if (!hotkey) continue;
      const std::string label(slot.label);
      const std::string_view field = slot.field;
      auto handler = [this, field, accel, label](platform::HotkeyState state) {
        if (state == platform::HotkeyState::kPressed) on_builtin_press(field, accel, label);
      };
      // The keys typed right after it are the pop-up's.
      auto done = opens_pop_up_taking_keys(field) ? env_.hotkeys.register_holding_hotkey(*hotkey, std::move(handler))
                                                  : env_.hotkeys.register_hotkey(*hotkey, std::move(handler));
      if (done) {
        std::string line(kHotkeyRegisteredLine);
        line.append(accel).append(" -> ").append(label);
        core::write_log_line(line);
      } else {
        std::string line(kHotkeyFailedLine);
        line.append(accel).append(" for ").append(label).append(": ").append(done.error());
        core::write_log_line(line);
        refused.push_back(refused_entry(accel, label));
      }
    }

    // 4-5. Workflow hotkeys, read afresh; refusals are silent.
    if (flows_.reload_workflows) platform::guarded_noexcept("reload_workflows", [this] { flows_.reload_workflows(); });
    const auto workflows = env_.state.with([](core::AppState& s) { return s.workflows; });
    for (const core::Workflow& wf : workflows) {
      if (!wf.hotkey || trim(*wf.hotkey).empty()) continue;
      auto hotkey = parse_hotkey(*wf.hotkey);
      if (!hotkey) continue;
      (void)env_.hotkeys.register_hotkey(*hotkey, [this, id = wf.id](platform::HotkeyState state) {
        if (state == platform::HotkeyState::kPressed) on_workflow_press(id);
      });
    }

    // 6. The user list, hotkeys as stored (a blank or padded one is invalid).
    for (const ShortcutConfig& sc : user) {
      auto hotkey = parse_hotkey(sc.hotkey);
      if (!hotkey) continue;
      auto done = env_.hotkeys.register_hotkey(*hotkey, [this, sc](platform::HotkeyState state) {
        if (state == platform::HotkeyState::kPressed) on_user_press(sc);
      });
      if (!done) refused.push_back(refused_entry(sc.hotkey, sc.mode));
    }
  }
  // 7. One report for the whole run, outside the run's lock.
  if (!refused.empty() && flows_.report_taken) flows_.report_taken(std::move(refused));
}

void GlobalShortcuts::on_builtin_press(std::string_view field, const std::string& accel, const std::string& label) {
  core::write_log_line(std::string(kHotkeyFiredLine) + accel + " -> " + label);
  if (flows_.feature_used) flows_.feature_used(label);
  const auto task = [this](const std::function<void()>* flow, const char* name) {
    if (*flow) env_.tasks.submit([flow, name] { platform::guarded_noexcept(name, [flow] { (*flow)(); }); });
  };
  if (field == "palette") {
    task(&flows_.open_launcher, "palette_shortcut_task");
  } else if (field == "show_app") {
    task(&flows_.open_launcher, "show_app_shortcut_task");
  } else if (field == "clipboard") {
    task(&flows_.open_clipboard_panel, "clipboard_shortcut_task");
  } else if (field == "voice") {
    task(&flows_.open_voice_popup, "voice_shortcut_task");
  } else if (field == "actions") {
    task(&flows_.open_quick_actions, "actions_shortcut_task");
  } else if (field == "ocr") {
    task(&flows_.open_screen_text, "ocr_shortcut_task");
  } else if (field == "undo") {
    if (flows_.undo_last_insertion) {
      env_.threads.spawn("do_undo", [this] { platform::guarded_noexcept("do_undo", flows_.undo_last_insertion); });
    }
  } else if (field == "summarize") {
    env_.threads.spawn("page-summarize", [this] {
      platform::guarded_noexcept("page-summarize", [this] {
        // The capture-and-run flow takes the flag back and then captures
        // the whole page instead of the selection.
        env_.state.with([](core::AppState& s) { s.summarize_page_pending = true; });
        if (flows_.action_used) flows_.action_used("summarize_page", "summarize");
        if (flows_.run_action_with_capture) flows_.run_action_with_capture("summarize", std::nullopt);
      });
    });
  }
}

void GlobalShortcuts::on_user_press(const ShortcutConfig& shortcut) {
  if (env_.events != nullptr) {
    OrderedJson payload = OrderedJson::object();
    payload["hotkey"] = shortcut.hotkey;
    env_.events->emit("shortcut-fired", payload);
  }
  if (flows_.action_used) flows_.action_used("shortcut", shortcut.mode);
  env_.threads.spawn("do_process", [this, mode = shortcut.mode, language = shortcut.language] {
    platform::guarded_noexcept("do_process", [&] {
      if (flows_.run_action_with_capture) flows_.run_action_with_capture(mode, language);
    });
  });
}

void GlobalShortcuts::on_workflow_press(const std::string& workflow_id) {
  if (!flows_.run_workflow) return;
  env_.tasks.submit([this, workflow_id] {
    platform::guarded_noexcept("workflow_shortcut_task", [&] { flows_.run_workflow(workflow_id); });
  });
}

void GlobalShortcuts::reregister_shortcuts_thread(const std::vector<ShortcutConfig>& user) {
  platform::Clock& clock = env_.threads.clock();
  const platform::Instant start = clock.now();
  // Tested before each sleep: a clear flag goes on at once; at exactly the
  // limit one more step still happens.
  while (capture_active() && clock.now() - start <= kCaptureWaitLimit) clock.sleep_for(kCaptureWaitStep);
  register_all(user);
}

OrderedJson GlobalShortcuts::get_builtin_shortcuts() {
  const auto set = env_.state.with([](core::AppState& s) { return s.builtin_shortcuts; });
  return builtin_shortcuts_to_json(set);
}

Status GlobalShortcuts::set_builtin_shortcuts(const core::BuiltinShortcuts& set) {
  if (auto valid = validate_builtin_shortcuts(set); !valid) return valid;
  const auto user = env_.state.with([&set](core::AppState& s) {
    s.builtin_shortcuts = set;
    return s.custom_shortcuts;
  });
  save_builtin_shortcuts(set);
  register_all(user);
  return {};
}

Result<OrderedJson> GlobalShortcuts::reset_builtin_shortcuts() {
  const core::BuiltinShortcuts defaults = default_builtin_shortcuts();
  if (auto done = set_builtin_shortcuts(defaults); !done) return fail(done.error());
  return builtin_shortcuts_to_json(defaults);
}

void GlobalShortcuts::unregister_all_shortcuts() {
  {
    // Inside a run's lock: a run under way finishes before everything goes.
    auto run = lock_run(run_mutex_, env_.threads.clock());
    platform::guarded_noexcept_quietly([this] { env_.hotkeys.unregister_all(); });
  }
  env_.state.with([](core::AppState& s) {
    s.custom_shortcuts.clear();
    s.shortcuts_cache.reset();
    s.custom_shortcuts_registered = false;
  });
}

void GlobalShortcuts::update_shortcuts(std::vector<ShortcutConfig> shortcuts) {
  const bool changed = env_.state.with([&shortcuts](core::AppState& s) {
    const bool unchanged = s.custom_shortcuts_registered && same_shortcut_list(shortcuts, s.custom_shortcuts);
    s.custom_shortcuts = shortcuts;
    s.shortcuts_cache.reset();
    if (!unchanged) s.custom_shortcuts_registered = true;
    return !unchanged;
  });
  if (!changed) return;
  env_.threads.spawn("reregister-shortcuts", [this, list = std::move(shortcuts)] {
    platform::guarded_noexcept("reregister_shortcuts_thread", [&] { reregister_shortcuts_thread(list); });
  });
}

Status GlobalShortcuts::bind_user_shortcut(ShortcutConfig shortcut) {
  auto hotkey = parse_hotkey(shortcut.hotkey);
  if (!hotkey) return fail("not a shortcut: \"" + shortcut.hotkey + "\"");
  const auto user = env_.state.with([&shortcut](core::AppState& s) {
    s.custom_shortcuts.push_back(shortcut);
    s.custom_shortcuts_registered = true;
    return s.custom_shortcuts;
  });
  register_all(user);
  if (!env_.hotkeys.is_registered(*hotkey)) return fail(shortcut.hotkey + " is taken");
  return {};
}

void GlobalShortcuts::register_commands(core::commands::CommandTable& table) {
  using core::commands::CommandKind;
  table.add("get_builtin_shortcuts", CommandKind::kSync, {}, [this] { return get_builtin_shortcuts(); });
  table.add("set_builtin_shortcuts", CommandKind::kSync, {"shortcuts"},
            [this](const core::BuiltinShortcuts& set) { return set_builtin_shortcuts(set); });
  table.add("reset_builtin_shortcuts", CommandKind::kSync, {}, [this] { return reset_builtin_shortcuts(); });
  table.add("unregister_all_shortcuts", CommandKind::kSync, {}, [this] { unregister_all_shortcuts(); });
  table.add("update_shortcuts", CommandKind::kSync, {"shortcuts"},
            [this](std::vector<ShortcutConfig> shortcuts) { update_shortcuts(std::move(shortcuts)); });
}

}  // namespace twk::triggers
