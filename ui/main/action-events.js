// The action events the main page listens to all the time, also while the
// window is hidden: they drive the progress pop-up, the 65 s guard, the
// error toasts, the completion sound and the account refresh after a
// success. A failed action's notification pop-up is the back end's, shown
// with its "action-error": one failure, one notification.
import { t } from '/assets/i18n.js';
import { notify, on, EVENTS } from './api.js';
import * as storage from './storage.js';
import { showToast } from './toast.js';
import { track, markSuccess } from './analytics.js';

const TIMEOUT_MS = 65000;
const CREDITS_AFTER_MS = 1000;
const AI_RESULT_WINDOW = 'ai-result';
export const OPENAI_HOST = 'api.openai.com';
export const SOUND_PATH = '/sound.mp3';
export const SOUND_VOLUME = 0.5;

const state = {
  lastHotkey: '',
  lastMode: '',
  startedAt: 0,
  inProgress: false,
  timeoutTimer: 0,
  resetTimer: 0,
  pendingToastShown: false,
};

const text = (v) => (typeof v === 'string' ? v : '');

function restartTimeout() {
  clearTimeout(state.timeoutTimer);
  state.timeoutTimer = setTimeout(onTimeout, TIMEOUT_MS);
}

function scheduleReset(ms) {
  clearTimeout(state.timeoutTimer);
  clearTimeout(state.resetTimer);
  state.timeoutTimer = 0;
  state.resetTimer = setTimeout(() => {
    state.inProgress = false;
    state.timeoutTimer = 0;
    state.resetTimer = 0;
  }, ms);
}

function onTimeout() {
  state.timeoutTimer = 0;
  if (!state.inProgress) return;
  state.inProgress = false;
  notify.closeTypingPopup();
  showToast({ type: 'warning', title: t('toast.requestTimedOut'), message: t('toast.aiTimeout.msg'), duration: 4000 });
  scheduleReset(3000);
}

// The toast for an action's error text, first match wins; null for a
// sign-in error (the caller signs out instead).
export function classifyError(message) {
  const has = (...needles) => needles.some((n) => message.includes(n));
  const quickActions = { label: t('toast.openQuickActions'), run: () => notify.showActionsPopup() };
  if (has('Not authenticated', 'Please login', 'Not logged in')) return null;
  if (has('No text selected', 'No text found', 'No text captured', "Couldn't detect text", 'Highlight the text you want')) {
    return { type: 'warning', title: t('toast.noTextSelected'), message: t('toast.noTextSelected.msg'), duration: 4000 };
  }
  if (has('already in use', 'Could not register hotkey')) {
    return { type: 'warning', title: t('toast.hotkeyConflict'),
      message: `${message} ${t('shell.hotkeyConflictHint')}`, duration: 10000 };
  }
  const lower = message.toLowerCase();
  if (has('10054', 'connection was forcibly closed', 'ECONNRESET', 'Connection reset') || lower.includes('wsaeconnreset')) {
    return { type: 'error', title: t('toast.connectionInterrupted'),
      message: t('toast.connectionInterrupted.msg', { host: OPENAI_HOST }), duration: 12000 };
  }
  if (has('timed out', 'timeout', 'Timeout')) {
    return { type: 'error', title: t('toast.requestTimedOut'), message: t('toast.aiTimeout.msg'), duration: 10000 };
  }
  if (has('permission_capture', 'Command Palette')) {
    return { type: 'info', title: t('toast.useCommandPalette'), message: t('toast.clipboardPath.msg'), action: quickActions };
  }
  if (has('Accessibility permission', 'Accessibility')) {
    return { type: 'warning', title: t('toast.limitedMode'), message: t('toast.limitedMode.msg'), action: quickActions };
  }
  return { type: 'error', title: t('toast.error'), message, duration: 4000 };
}

// Plays the completion sound unless sounds are off; a refusal is ignored.
export function playSound() {
  if (!storage.settingOn('sounds')) return;
  try {
    const audio = new Audio(SOUND_PATH);
    audio.volume = SOUND_VOLUME;
    audio.play().catch(() => {});
  } catch (_) { /* no sound */ }
}

// Counts and timings only: the texts themselves never leave the page.
function trackSuccess(mode, source, result) {
  if (!mode || !source || !result) return;
  track('transform_success', {
    mode,
    input_chars: source.length,
    output_chars: result.length,
    word_count: result.trim() === '' ? 0 : result.trim().split(/\s+/).length,
    duration_ms: Date.now() - state.startedAt,
    hotkey: state.lastHotkey,
  });
  markSuccess();
  if (storage.has('firstTransformTracked') || !storage.write('firstTransformTracked', '1')) return;
  const installed = Number(storage.read('installTs') ?? Date.now());
  const since = Number.isFinite(installed) ? Date.now() - installed : 0;
  track('first_transform', { mode, minutes_after_install: Math.round(since / 60000) });
}

function successPath(mode, source, result) {
  state.inProgress = false;
  playSound();
  trackSuccess(mode, source, result);
  notify.closeTypingPopup();
  setTimeout(() => notify.fetchCredits(), CREDITS_AFTER_MS);
  scheduleReset(3000);
  return { mode, source, result };
}

function onShortcutFired(p) {
  state.lastHotkey = text(p.hotkey);
  state.lastMode = text(p.mode);
  state.inProgress = true;
  state.startedAt = Date.now();
  restartTimeout();
  track('shortcut_triggered', { hotkey: state.lastHotkey, mode: state.lastMode });
}

function onActionCapture() {
  notify.closeTypingPopup();
  state.inProgress = true;
  state.startedAt = Date.now();
  restartTimeout();
}

function onActionStart(p) {
  state.inProgress = true;
  if (p.preview === true) notify.closeTypingPopup();
  else notify.showTypingPopup(text(p.action) || t('shell.processing'));
  restartTimeout();
}

function onActionDone(p) {
  if (p.source === 'actions') {
    scheduleReset(3000);
    return;
  }
  if (p.type === 'ask' || p.source === 'ai-result') {
    notify.closeTypingPopup();
    scheduleReset(3000);
    return;
  }
  successPath(text(p.type), text(p.original), text(p.result));
}

function onActionError(p, signOut) {
  notify.closeTypingPopup();
  clearTimeout(state.timeoutTimer);
  state.timeoutTimer = 0;
  state.inProgress = false;
  const message = text(p.message) || t('shell.somethingWrong');
  const toast = classifyError(message);
  if (p.code === 'permission_capture') {
    if (toast) showToast(toast);
    scheduleReset(4000);
    return;
  }
  if (!toast) {
    signOut();
    return;
  }
  showToast(toast);
  track('transform_failed', { error: text(p.message).slice(0, 200), mode: state.lastMode, hotkey: state.lastHotkey });
  scheduleReset(5000);
}

function onShowToast(p) {
  showToast({ type: text(p.type) || 'success', title: text(p.title) || t('shell.toastDone'), message: text(p.message) });
}

// The trigger word and whether typed instructions run on a pause come from
// the trigger settings, which keep them up to date; until then the stored
// run mode and the default word.
function storedRunOnPause() {
  const settings = storage.readJson('appSettings');
  if (settings === null || typeof settings !== 'object') return false;
  if (typeof settings.triggerInstantRun === 'boolean') return settings.triggerInstantRun;
  if (typeof settings.requireDoubleSpace === 'boolean') return !settings.requireDoubleSpace;
  return false;
}
let triggerSettings = () => ({ word: 'tarnwick', runOnPause: storedRunOnPause() });
export function setTriggerSettings(fn) {
  triggerSettings = fn;
}

function onTriggerPending(p) {
  state.inProgress = false;
  const pattern = text(p.pattern).trim().toLowerCase();
  const { word, runOnPause } = triggerSettings();
  const isWord = (word !== '' && pattern.includes(word.toLowerCase())) || pattern.startsWith('tarnwick');
  if (!isWord || state.pendingToastShown) return;
  state.pendingToastShown = true;
  const message = runOnPause
    ? t('trigger.pending.delay', { hint: t('trigger.pending.pause') })
    : `${t('trigger.pending.space')}.`;
  showToast({ type: 'info', title: t('toast.almostReady'), message, duration: 5500 });
}

// Registers every listener; `signOut` is the forced sign-out.
export function wireActionEvents(signOut) {
  return Promise.all([
    on(EVENTS.shortcutFired, onShortcutFired),
    on(EVENTS.actionCapture, onActionCapture),
    on(EVENTS.actionStart, onActionStart),
    on(EVENTS.actionDone, onActionDone),
    on(EVENTS.actionError, (p) => onActionError(p, signOut)),
    on(EVENTS.showToast, onShowToast),
    on(EVENTS.triggerPending, onTriggerPending),
    // Only the result window may say its result was dismissed; an insertion
    // is reported by the back end (it closes the window as the text goes in)
    // or by that window.
    on(EVENTS.aiResultInsert, (p, source) => {
      if (source === undefined || source === AI_RESULT_WINDOW) successPath(text(p.mode), text(p.prompt), text(p.result));
    }),
    on(EVENTS.aiResultDismiss, (_p, source) => {
      if (source !== AI_RESULT_WINDOW) return;
      notify.closeAiResultWindow();
      scheduleReset(3000);
    }),
  ]);
}
