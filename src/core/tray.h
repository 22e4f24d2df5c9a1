// The tray icon and its menu: built once by the setup step with English
// labels, relabelled into the pages' interface language, and the handlers of
// its entries and of pointer events on the icon.
//
// Threads: the handlers run on the event loop (the platform tray posts them
// there); `set_ui_locale` and `notify_update_available` are sync commands,
// so they run there too. TrayMenuState's four fields each have their own
// mutex: `locale` and `update_version` are taken alone; `version_item` only
// while `items` is held (order: items, then version_item).
#pragma once

#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "core/commands/command_table.h"
#include "core/events.h"
#include "core/state/app_state.h"
#include "platform/opener.h"
#include "platform/tray.h"

namespace twk::core {

inline constexpr std::string_view kTrayIconId = "main-tray";
inline constexpr std::string_view kTrayTooltip = "Tarnwick AI - click to open";

inline constexpr std::string_view kXAccountUrl = "https://x.com/tarnwickai";
inline constexpr std::string_view kGuideUrl = "https://tarnwick.ai/guide";
inline constexpr std::string_view kDiscordInviteUrl = "https://discord.gg/tarnwick";

// The interface languages of the menu; the first is the fallback.
inline constexpr std::array<std::string_view, 8> kTrayLanguages = {"en", "es", "de", "fr", "it", "ja", "zh", "ar"};

// The label column of `locale`: one of the seven other languages when the
// code is exactly that two-byte code (case-sensitive), else "en".
std::string_view tray_language(std::string_view locale);

// The label of the relabelled entry `key` ("open", "feedback", ..., "quit")
// in `language`; "update" takes the known-update form with `update_version`
// when one is given. nullopt for a key not in the table.
std::optional<std::string> tray_label(std::string_view key, std::string_view language,
                                      const std::optional<std::string>& update_version = std::nullopt);
// "Version {v}" in `language`.
std::string tray_version_label(std::string_view language, std::string_view version);

// The version of `notify_update_available` without its leading lower-case
// "v" letters.
std::string strip_update_version(std::string_view version);

// The menu as built: fourteen entries in order, English labels, every item
// but the version with its picture (core/tray_images.h).
std::vector<platform::TrayEntry> tray_menu_entries(std::string_view version);

// Shared for the life of the process once the tray is built.
struct TrayMenuState {
  std::mutex items_m;
  std::vector<std::pair<std::string, std::string>> items;  // (key, entry id)
  std::mutex version_item_m;
  std::optional<std::string> version_item;  // the entry id of the version entry
  std::mutex locale_m;
  std::string locale = "en";
  std::mutex update_version_m;
  std::optional<std::string> update_version;
};

struct TrayDeps {
  platform::Tray& tray;
  SharedState& state;
  platform::Opener& opener;
  // The pages' event sink; without one no event is emitted.
  EventSink* events = nullptr;
  // The application's version, read when the tray is built.
  std::function<std::string()> version;
  // Shows, focuses and raises the main window (open_settings_window).
  std::function<void()> show_main_window;
  // Whether the window labelled "main" exists now.
  std::function<bool()> main_window_exists;
  // Opens the launcher (show_palette_window); runs as an async task. Unset:
  // the main window is shown instead, so a click still opens something.
  std::function<void()> show_launcher;
  // Opens the feedback window (create_feedback_window); an async task.
  std::function<void()> open_feedback;
  // Switches typed triggers (set_triggers_enabled).
  std::function<void(bool)> set_triggers_enabled;
  // Ends the program with this exit code without waiting.
  std::function<void(int)> request_exit;
  // Starts an async task; unset: the work runs inline.
  std::function<void(std::function<void()>)> run_task;
};

class TrayController {
 public:
  explicit TrayController(TrayDeps deps) : d_(std::move(deps)) {}

  // Builds the menu, registers the menu state and makes the icon; the first
  // error ends the setup step.
  Status build_tray();
  bool built() const;

  void handle_tray_menu_event(const std::string& id);
  void on_tray_pointer_event(const platform::TrayPointerEvent& event);

  void set_ui_locale(const std::string& locale);
  void notify_update_available(const std::string& version);

  // The menu state; null until built.
  TrayMenuState* menu_state() { return built() ? &menu_ : nullptr; }

 private:
  void build_tray_menu_texts();
  void run_task(std::function<void()> fn) const;
  void show_main_then_emit(const char* event);
  void emit(std::string_view event, const OrderedJson& payload) const;

  TrayDeps d_;
  std::string version_;
  TrayMenuState menu_;
  mutable std::mutex built_m_;
  bool built_ = false;
};

// set_ui_locale and notify_update_available.
void register_tray_commands(commands::CommandTable& table, TrayController& tray);

}  // namespace twk::core
