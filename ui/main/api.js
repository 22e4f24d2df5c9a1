// The main window's commands and events, in one place. Every command the
// page sends and every event it listens to goes through here, so the list
// below is the page's whole contract with the back end.
import { invoke, listen, send, currentWindow, getVersion } from '/assets/backend.js';

export { currentWindow, getVersion };

// Commands whose reply the page does not need: sent, failures swallowed.
export const notify = Object.freeze({
  frontendReady: () => send('frontend_ready'),
  diag: (line) => send('diag_note', { line }),
  openSettingsWindow: () => send('open_settings_window'),
  showOnboarding: () => send('show_onboarding', { hideSettings: true }),
  pingInteraction: () => send('ping_main_window_interaction'),
  openUrl: (url) => send('open_url', { url }),
  fetchCredits: () => send('fetch_credits'),
  startSyncListener: () => send('start_sync_listener'),
  updateShortcuts: (shortcuts) => send('update_shortcuts', { shortcuts }),
  saveShortcuts: (shortcuts) => send('save_shortcuts', { shortcuts }),
  unregisterAllShortcuts: () => send('unregister_all_shortcuts'),
  showTypingPopup: (label) => send('show_typing_popup', { label }),
  closeTypingPopup: () => send('close_typing_popup'),
  showNotificationPopup: (args) => send('show_notification_popup', args),
  closeAiResultWindow: () => send('close_ai_result_window'),
  showActionsPopup: () => send('show_actions_popup'),
  showFeedbackWindow: () => send('show_feedback_window'),
  // Settings the back end keeps in memory, sent at start and on change.
  setAutostart: (enabled) => send('set_autostart', { enabled }),
  setNotifications: (enabled) => send('set_notifications', { enabled }),
  setSounds: (enabled) => send('set_sounds', { enabled }),
  setReviewBeforeInsert: (enabled) => send('set_review_before_insert', { enabled }),
  setMainWindowBehavior: (behavior) => send('set_main_window_behavior', behavior),
  setUiLocale: (locale) => send('set_ui_locale', { locale }),
  setTriggerConfirmSettings: (requireDoubleSpace) => send('set_trigger_confirm_settings', { requireDoubleSpace }),
  setDoubleSpaceMode: (mode) => send('set_double_space_mode', { mode }),
  showAiWindow: () => send('show_ai_window'),
  showPromptContext: () => send('show_prompt_context'),
  showWelcomeAgain: () => send('show_onboarding', { hideSettings: false }),
});

// Commands whose reply or failure the page acts on.
export const ask = Object.freeze({
  openLogin: () => invoke('open_login'),
  getAuthToken: () => invoke('get_auth_token'),
  setAuthToken: (token) => invoke('set_auth_token', { token }),
  openSettingsWindow: () => invoke('open_settings_window'),
  hideToTray: (notifyUser) => invoke('hide_main_window_to_tray', { notify: notifyUser }),
  quitApp: () => invoke('quit_app'),
  fetchModes: (refresh) => invoke('fetch_modes', { refresh }),
  fetchShortcuts: () => invoke('fetch_shortcuts'),
  fetchWorkflows: (force) => invoke('fetch_workflows', { force }),
  serviceOrigin: () => invoke('get_service_origin'),
  platformSetup: () => invoke('get_platform_setup'),
  // Typed triggers.
  getTriggers: () => invoke('get_triggers'),
  updateTriggers: (triggers) => invoke('update_triggers', { triggers }),
  resetTriggers: () => invoke('reset_triggers_to_defaults'),
  getTriggersEnabled: () => invoke('get_triggers_enabled'),
  setTriggersEnabled: (enabled) => invoke('set_triggers_enabled', { enabled }),
  getTriggerWord: () => invoke('get_trigger_word'),
  setTriggerWord: (word) => invoke('set_trigger_word', { word }),
  getTriggerConfirmSettings: () => invoke('get_trigger_confirm_settings'),
  setLiveTranslate: (enabled, language) => invoke('set_live_translate', { enabled, language }),
  getTriggerCustomPrompt: () => invoke('get_trigger_custom_prompt'),
  showNpsWindow: () => invoke('show_nps_window'),
  getBuiltinShortcuts: () => invoke('get_builtin_shortcuts'),
  setBuiltinShortcuts: (shortcuts) => invoke('set_builtin_shortcuts', { shortcuts }),
  resetBuiltinShortcuts: () => invoke('reset_builtin_shortcuts'),
  deleteMode: (id) => invoke('delete_mode', { id }),
  showActionEditor: (actionId) => invoke('show_action_editor', { actionId }),
});

// The events the page listens to, by name.
export const EVENTS = Object.freeze({
  modelReady: 'model-ready',
  showAbout: 'show-about',
  loginWaiting: 'login-waiting',
  authSuccess: 'auth-success',
  loginTimeout: 'login-timeout',
  loginError: 'login-error',
  creditsUpdate: 'credits-update',
  byokConfigChanged: 'byok-config-changed',
  creditsError: 'credits-error',
  authExpired: 'auth-expired',
  syncUpdate: 'sync-update',
  shortcutFired: 'shortcut-fired',
  actionCapture: 'action-capture',
  actionStart: 'action-start',
  actionDone: 'action-done',
  actionError: 'action-error',
  showToast: 'show-toast',
  triggerPending: 'trigger-pending',
  aiResultInsert: 'ai-result-insert',
  aiResultDismiss: 'ai-result-dismiss',
  triggersEnabledChanged: 'triggers-enabled-changed',
  promptChanged: 'cp-changed',
  amEditorSaved: 'am-editor-saved',
});

// Listens to one event with a handler of its payload (a missing payload is
// {}) and its sender's window label (absent for the back end's own events).
// Resolves once the back end will deliver it; a failure is logged.
export function on(event, handler) {
  return listen(event, (e) => {
    const payload = e.payload !== null && typeof e.payload === 'object' ? e.payload : {};
    handler(payload, e.source);
  }).catch((err) => console.error(`[main] cannot listen to ${event}:`, err));
}
