#include "core/commands/catalogue.h"

#include <map>

namespace twk::core::commands {
namespace {

std::string join_keys(const std::vector<std::string_view>& keys) {
  std::string out = "(";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i != 0) out += ", ";
    out += keys[i];
  }
  return out + ")";
}

}  // namespace

const std::vector<CommandSpec>& command_catalogue() {
  using K = CommandKind;
  // Sync bodies that wait (a provider request, text detection, a paste with
  // its read-back, text recognition) are kBlocking: they keep the sync reply
  // contract but run on the serial blocking worker, off the event loop.
  static const auto* list = new std::vector<CommandSpec>{
      // start-up and shut-down
      {"quit_app", K::kSync, "core", {}},
      // diagnostic log
      {"diag_note", K::kSync, "core", {"line"}},
      {"open_diagnostics_log", K::kSync, "core", {}},
      {"read_diagnostics_log", K::kSync, "core", {}},
      // render mode
      {"frontend_ready", K::kSync, "core", {}},
      // start with the system
      {"set_autostart", K::kSync, "core", {"enabled"}},
      // tray
      {"notify_update_available", K::kSync, "core", {"version"}},
      {"set_ui_locale", K::kSync, "core", {"locale"}},
      // notifications, toasts and small settings
      {"get_update_data", K::kSync, "core", {}},
      {"open_url", K::kSync, "core", {"url"}},
      {"set_notifications", K::kSync, "core", {"enabled"}},
      {"set_sounds", K::kSync, "core", {"enabled"}},
      {"show_app_toast", K::kSync, "core", {"title", "message", "toastType"}},
      // command dispatch
      {"check_accessibility", K::kSync, "core", {"prompt"}},
      {"check_input_monitoring", K::kSync, "core", {"openSettings"}},
      {"get_platform_setup", K::kSync, "core", {}},
      {"get_triggers", K::kSync, "core", {}},
      {"input_monitoring_blocked", K::kSync, "core", {}},
      {"is_ready", K::kSync, "core", {}},
      // windows
      {"show_notification_popup", K::kAsync, "windows", {"title", "message", "notifType"}},
      {"hide_main_window_to_tray", K::kSync, "windows", {"notify"}},
      {"open_settings_window", K::kSync, "windows", {}},
      {"ping_main_window_interaction", K::kSync, "windows", {}},
      {"set_main_window_behavior", K::kSync, "windows", {"hideOnBlur", "alwaysOnTop", "notifyOnTray"}},
      {"report_viewport",
       K::kSync,
       "windows",
       {"label", "cssW", "cssH", "dpr", "scrollW", "scrollH", "expectedW", "expectedH"}},
      {"show_action_editor", K::kAsync, "windows", {"actionId"}},
      {"show_ai_window", K::kAsync, "windows", {}},
      {"show_feedback_window", K::kAsync, "windows", {}},
      {"show_nps_window", K::kAsync, "windows", {}},
      {"show_onboarding", K::kAsync, "windows", {"hideSettings"}},
      {"show_prompt_context", K::kAsync, "windows", {}},
      {"show_workflows_window", K::kAsync, "windows", {}},
      {"launcher_painted", K::kSync, "windows", {}},
      {"show_command_palette", K::kAsync, "windows", {}},
      {"show_launcher", K::kAsync, "windows", {}},
      {"show_actions_popup", K::kAsync, "windows", {}},
      {"show_actions_popup_with_text", K::kAsync, "windows", {"text"}},
      {"clipboard_painted", K::kSync, "windows", {}},
      {"show_clipboard_panel", K::kAsync, "windows", {}},
      {"close_typing_popup", K::kAsync, "windows", {}},
      {"show_typing_popup", K::kAsync, "windows", {"label"}},
      {"show_voice_popup", K::kAsync, "windows", {}},
      {"show_update_window", K::kAsync, "windows", {"version", "notes"}},
      // text capture, app context and delivery
      {"apply_ai_result", K::kBlocking, "capture", {"result"}},
      {"close_ai_result_window", K::kSync, "capture", {}},
      {"copy_pending_paste", K::kSync, "capture", {}},
      {"copy_result", K::kSync, "capture", {"text", "html"}},
      {"detect_code_context", K::kSync, "capture", {"text"}},
      {"detect_text", K::kBlocking, "capture", {}},
      {"dismiss_paste_prompt", K::kSync, "capture", {}},
      {"get_app_context", K::kBlocking, "capture", {}},
      {"get_context_actions", K::kSync, "capture", {}},
      {"get_paste_prompt_data", K::kSync, "capture", {}},
      {"get_undo_depth", K::kSync, "capture", {}},
      {"reset_paste_prompt_position", K::kSync, "capture", {}},
      {"retry_pending_paste", K::kBlocking, "capture", {}},
      {"set_review_before_insert", K::kSync, "capture", {"enabled"}},
      {"undo_last", K::kSync, "capture", {}},
      {"write_and_paste", K::kBlocking, "capture", {"text"}},
      // AI service clients
      {"byok_transcribe", K::kAsync, "ai", {"audio", "filename", "language"}},
      {"byok_transcription_available", K::kSync, "ai", {}},
      {"clear_byok_key", K::kSync, "ai", {}},
      {"create_mode", K::kAsync, "ai", {"label", "prompt"}},
      {"delete_mode", K::kAsync, "ai", {"id"}},
      {"fetch_credits", K::kSync, "ai", {}},
      {"fetch_modes", K::kAsync, "ai", {"refresh"}},
      {"fetch_openrouter_models", K::kAsync, "ai", {}},
      {"fetch_shortcuts", K::kAsync, "ai", {}},
      {"get_analytics_config", K::kSync, "ai", {}},
      {"get_auth_token", K::kSync, "ai", {}},
      {"get_byok_config", K::kSync, "ai", {}},
      {"get_byok_models", K::kSync, "ai", {"provider"}},
      {"get_service_origin", K::kSync, "ai", {}},
      {"open_login", K::kSync, "ai", {}},
      {"save_byok_config", K::kSync, "ai", {"provider", "model", "apiKey", "baseUrl"}},
      {"save_shortcuts", K::kAsync, "ai", {"shortcuts"}},
      {"send_feedback", K::kAsync, "ai", {"kind", "message", "appVersion", "os", "logs"}},
      {"send_nps", K::kAsync, "ai", {"score", "comment", "trigger", "appVersion"}},
      {"set_auth_token", K::kSync, "ai", {"token"}},
      {"set_byok_enabled", K::kSync, "ai", {"enabled"}},
      {"start_sync_listener", K::kAsync, "ai", {}},
      {"test_byok_key", K::kBlocking, "ai", {"provider", "apiKey", "model", "baseUrl"}},
      {"update_mode", K::kAsync, "ai", {"id", "label", "prompt"}},
      // actions
      {"actions_deliver_result", K::kAsync, "actions", {"result", "html"}},
      {"actions_execute", K::kAsync, "actions", {"mode", "text", "customPrompt", "showInWindow", "language"}},
      {"actions_insert_result", K::kAsync, "actions", {"result", "html"}},
      {"chat_ask", K::kAsync, "actions", {"transcript"}},
      {"clear_palette_pasted_source", K::kSync, "actions", {}},
      {"close_command_palette", K::kSync, "actions", {"keepSource"}},
      {"get_actions_capture_status", K::kSync, "actions", {}},
      {"get_actions_text", K::kSync, "actions", {}},
      {"get_ai_result_data", K::kAsync, "actions", {}},
      {"improve_instruction", K::kAsync, "actions", {"prompt"}},
      {"improve_trigger_prompt", K::kAsync, "actions", {"prompt"}},
      {"palette_execute", K::kSync, "actions", {"actionId", "query", "language"}},
      {"refine_preview", K::kAsync, "actions", {"text", "instruction"}},
      {"stash_palette_pasted_source", K::kSync, "actions", {"text"}},
      {"take_pending_palette_voice_text", K::kSync, "actions", {}},
      // typed triggers and global shortcuts
      {"get_builtin_shortcuts", K::kSync, "triggers", {}},
      {"get_double_space_mode", K::kSync, "triggers", {}},
      {"get_live_translate", K::kSync, "triggers", {}},
      {"get_trigger_confirm_settings", K::kSync, "triggers", {}},
      {"get_trigger_custom_prompt", K::kSync, "triggers", {}},
      {"get_trigger_edit_line", K::kSync, "triggers", {}},
      {"get_trigger_word", K::kSync, "triggers", {}},
      {"get_triggers_enabled", K::kSync, "triggers", {}},
      {"reset_builtin_shortcuts", K::kSync, "triggers", {}},
      {"reset_triggers_to_defaults", K::kSync, "triggers", {}},
      {"set_builtin_shortcuts", K::kSync, "triggers", {"shortcuts"}},
      {"set_double_space_mode", K::kSync, "triggers", {"mode"}},
      {"set_live_translate", K::kSync, "triggers", {"enabled", "language"}},
      {"set_trigger_confirm_settings", K::kSync, "triggers", {"requireDoubleSpace"}},
      {"set_trigger_custom_prompt", K::kSync, "triggers", {"prompt"}},
      {"set_trigger_edit_line", K::kSync, "triggers", {"enabled"}},
      {"set_trigger_word", K::kSync, "triggers", {"word"}},
      {"set_triggers_enabled", K::kSync, "triggers", {"enabled"}},
      {"unregister_all_shortcuts", K::kSync, "triggers", {}},
      {"update_shortcuts", K::kSync, "triggers", {"shortcuts"}},
      {"update_triggers", K::kSync, "triggers", {"triggers"}},
      // workflows
      {"cancel_workflow", K::kSync, "workflows", {}},
      {"execute_workflow", K::kAsync, "workflows", {"workflowId", "text"}},
      {"fetch_workflows", K::kAsync, "workflows", {"force"}},
      {"get_workflows", K::kSync, "workflows", {}},
      {"rerun_workflow_step", K::kAsync, "workflows", {"workflowId", "stepIndex", "originalText", "priorOutputs"}},
      {"reveal_in_folder", K::kSync, "workflows", {"path"}},
      {"run_workflow", K::kAsync, "workflows", {"workflowId", "text"}},
      {"save_markdown_export", K::kSync, "workflows", {"filename", "content"}},
      {"save_user_workflows", K::kSync, "workflows", {"workflows"}},
      {"workflow_results_ready", K::kSync, "workflows", {}},
      // clipboard history, screen text and voice
      {"clear_clipboard_history", K::kSync, "clipboard", {}},
      {"close_region_ocr", K::kSync, "clipboard", {}},
      {"copy_clipboard_image", K::kSync, "clipboard", {"id"}},
      {"finish_region_ocr", K::kAsync, "clipboard", {"x", "y", "width", "height"}},
      {"get_clipboard_history", K::kSync, "clipboard", {}},
      {"get_region_ocr_frame", K::kBlocking, "clipboard", {}},
      {"ocr_clipboard_image", K::kBlocking, "clipboard", {}},
      {"paste_clipboard_image", K::kBlocking, "clipboard", {"id"}},
      {"prepare_macos_voice", K::kAsync, "clipboard", {}},
      {"remove_clipboard_item", K::kSync, "clipboard", {"id"}},
      {"run_screenshot_ocr", K::kAsync, "clipboard", {}},
      {"search_clipboard", K::kSync, "clipboard", {"query"}},
      {"start_region_ocr", K::kAsync, "clipboard", {}},
      {"toggle_clipboard_pin", K::kSync, "clipboard", {"id"}},
      {"voice_to_text_complete", K::kSync, "clipboard", {"transcript", "mode"}},
  };
  return *list;
}

const CommandSpec* find_in_catalogue(std::string_view name) {
  static const auto* index = [] {
    auto* m = new std::map<std::string_view, const CommandSpec*>();
    for (const CommandSpec& c : command_catalogue()) m->emplace(c.name, &c);
    return m;
  }();
  auto it = index->find(name);
  return it == index->end() ? nullptr : it->second;
}

std::string_view kind_name(CommandKind kind) {
  switch (kind) {
    case CommandKind::kSync:
      return "sync";
    case CommandKind::kAsync:
      return "async";
    case CommandKind::kBlocking:
      return "blocking";
  }
  return "unknown";
}

std::vector<std::string> catalogue_mismatches(const CommandTable& table) {
  std::vector<std::string> out;
  for (const std::string& name : table.names()) {
    const CommandSpec* spec = find_in_catalogue(name);
    const Command* command = table.find(name);
    if (spec == nullptr) {
      out.push_back("command " + name + " is not in the catalogue");
      continue;
    }
    if (command->kind != spec->kind) {
      out.push_back("command " + name + " is registered as " + std::string(kind_name(command->kind)) + " but is " +
                    std::string(kind_name(spec->kind)));
    }
    const std::vector<std::string_view> keys(command->keys.begin(), command->keys.end());
    if (keys != spec->keys) {
      out.push_back("command " + name + " reads the keys " + join_keys(keys) + " but should read " +
                    join_keys(spec->keys));
    }
  }
  return out;
}

std::vector<const CommandSpec*> unregistered_commands(const CommandTable& table) {
  std::vector<const CommandSpec*> out;
  for (const CommandSpec& c : command_catalogue()) {
    if (table.find(c.name) == nullptr) out.push_back(&c);
  }
  return out;
}

}  // namespace twk::core::commands
