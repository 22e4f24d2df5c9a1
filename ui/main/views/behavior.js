// The behaviour switches (stored in `app-settings`, handed to the back end
// at every start and on every change), the permissions section and the
// choice of what closing the window does.
import { t } from '/assets/i18n.js';
import { notify, ask } from '../api.js';
import * as storage from '../storage.js';
import { track } from '../analytics.js';
import * as triggers from './triggers.js';

// Switches of the family with their default when the field is absent: on
// unless stored false, or off unless stored true.
const DEFAULT_ON = new Set(['autostart', 'notifications', 'sounds']);
const FAMILY = Object.freeze(['autostart', 'notifications', 'sounds', 'hideOnBlur', 'notifyOnTray',
  'triggerInstantRun', 'reviewInsert', 'ontop', 'outputWindow']);
const COMMANDS = Object.freeze({
  autostart: notify.setAutostart,
  sounds: notify.setSounds,
  notifications: notify.setNotifications,
  reviewInsert: notify.setReviewBeforeInsert,
});
const WINDOW_FIELDS = new Set(['ontop', 'hideOnBlur', 'notifyOnTray']);
// The rows of the behaviour section: field, switch id, text key; null for
// the "Advanced" sub-heading.
const BEHAVIOUR_ROWS = Object.freeze([
  ['autostart', 'toggle-autostart', 'settings.startOnBoot'],
  ['notifications', 'toggle-notifications', 'settings.notifications'],
  ['reviewInsert', 'toggle-review-insert', 'settings.reviewInsert'],
  ['sounds', 'toggle-sounds', 'settings.sounds'],
  ['hideOnBlur', 'toggle-hide-on-blur', 'settings.hideOnBlur'],
  null,
  ['notifyOnTray', 'toggle-notify-on-tray', 'settings.notifyOnTray'],
  ['ontop', 'toggle-ontop', 'settings.alwaysOnTop'],
]);

const $ = (id) => document.getElementById(id);

function switchOf(field) {
  return document.querySelector(`.settings-toggle[data-setting="${field}"]`);
}

export function fieldOn(settings, field) {
  return DEFAULT_ON.has(field) ? settings[field] !== false : settings[field] === true;
}

function sendWindowBehaviour() {
  const s = storage.appSettings();
  notify.setMainWindowBehavior({
    hideOnBlur: s.hideOnBlur === true,
    alwaysOnTop: s.ontop === true,
    notifyOnTray: s.notifyOnTray === true,
  });
}

function onSwitchClick(field, toggle) {
  if (toggle.getAttribute('aria-disabled') === 'true') return;
  const value = !toggle.classList.contains('active');
  toggle.classList.toggle('active', value);
  storage.updateAppSettings((s) => { s[field] = value; });
  track('settings_changed', { setting: field, value });
  if (field === 'outputWindow') {
    storage.write('actionsOutputMode', value ? 'window' : 'paste');
    return;
  }
  if (WINDOW_FIELDS.has(field)) {
    sendWindowBehaviour();
    return;
  }
  if (field === 'triggerInstantRun') {
    triggers.applyRunMode(value, true);
    track('settings_changed', { setting: 'triggerInstantRun', value });
    return;
  }
  COMMANDS[field]?.(value);
}

function keyed(tag, className, key) {
  const el = node(tag, className, t(key));
  el.setAttribute('data-i18n', key);
  return el;
}

// A row with a title, a description and a switch.
function switchRow(field, id, key) {
  const row = node('div', 'settings-row');
  const words = node('div', 'row-text');
  const title = keyed('div', 'row-title', key);
  title.id = `${id}-title`;
  words.append(title, keyed('div', 'row-desc', `${key}.desc`));
  const toggle = node('div', 'settings-toggle');
  toggle.id = id;
  toggle.dataset.setting = field;
  toggle.setAttribute('aria-labelledby', title.id);
  row.append(words, toggle);
  return row;
}

// The behaviour section's rows, before the layout gathers General.
export function mountBehaviour() {
  $('behavior-body')?.replaceChildren(...BEHAVIOUR_ROWS.map((row) => (row
    ? switchRow(...row) : keyed('div', 'settings-group-label', 'settings.advanced'))));
}

// At start, once, after the layout: every switch from storage, then the
// back end's copies of the settings it keeps only in memory.
export function startSwitches() {
  const settings = storage.appSettings();
  for (const field of FAMILY) {
    const toggle = switchOf(field);
    if (!toggle) continue;
    const on = field === 'outputWindow' ? storage.read('actionsOutputMode') !== 'paste' : fieldOn(settings, field);
    toggle.classList.toggle('active', on);
    toggle.addEventListener('click', () => onSwitchClick(field, toggle));
  }
  sendWindowBehaviour();
  triggers.startRunModeAndLiveTranslate();
  for (const field of ['reviewInsert', 'sounds', 'notifications']) COMMANDS[field](fieldOn(settings, field));
  notify.setAutostart(settings.autostart !== false);
}

// ---- Permissions section ----

function node(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

function platformRow(titleKey, descKey) {
  const row = node('div', 'settings-row platform-row');
  const words = node('div', 'row-text');
  words.append(node('div', 'row-title', t(titleKey)), node('div', 'row-desc', t(descKey)));
  row.append(words);
  return row;
}

function closeBehaviourGroup() {
  const group = node('div', 'close-behavior');
  const labelId = 'close-behavior-label';
  const label = node('div', 'settings-group-label', t('cb.label'));
  label.id = labelId;
  const radios = node('div', 'settings-card close-behavior-options');
  radios.setAttribute('role', 'radiogroup');
  radios.setAttribute('aria-labelledby', labelId);
  const current = storage.read('closeBehavior') === 'quit' ? 'quit' : 'tray';
  for (const value of ['tray', 'quit']) {
    const option = node('label', 'settings-row platform-row radio-row');
    const input = document.createElement('input');
    input.type = 'radio';
    input.name = 'close-behavior';
    input.value = value;
    input.checked = value === current;
    input.addEventListener('change', () => {
      if (!input.checked) return;
      storage.write('closeBehavior', value);
      track('close_behavior_changed', { value });
      if (value === 'quit') storage.write('trayHintDismissed', 'true');
      else storage.remove('trayHintDismissed');
    });
    const words = node('span', 'row-text');
    words.append(node('span', 'row-title', t(`cb.${value}.title`)), node('span', 'row-desc', t(`cb.${value}.desc`)));
    option.append(input, words);
    radios.append(option);
  }
  group.append(label, node('p', 'settings-note', t('cb.desc')), radios);
  return group;
}

function drawPlatform(body, setup) {
  const parts = [];
  if (setup === null) {
    parts.push(node('p', 'settings-note is-error', t('perm.failed')));
  } else if (setup.platform === 'windows') {
    const status = node('div', 'settings-card platform-status');
    const mark = node('span', 'platform-status-mark', '✓');
    mark.setAttribute('aria-hidden', 'true');
    const words = node('div', 'row-text');
    words.append(node('div', 'row-title', t('perm.win.title')), node('div', 'row-desc', t('perm.win.desc')));
    status.append(mark, words);
    const rows = node('div', 'settings-card');
    rows.append(platformRow('perm.text.title', 'perm.text.desc'), platformRow('perm.notif.title', 'perm.notif.desc'));
    parts.push(status, node('div', 'settings-group-label', t('perm.troubleshoot')), rows);
  } else {
    parts.push(node('p', 'settings-note', t('perm.platform', { platform: String(setup.platform ?? '') })));
  }
  parts.push(closeBehaviourGroup());
  body.replaceChildren(...parts);
}

// Drawn every time the settings panel shows.
export async function refreshPlatform() {
  const body = $('platform-settings-body');
  if (!body) return;
  let setup;
  try {
    const reply = await ask.platformSetup();
    setup = reply !== null && typeof reply === 'object' ? reply : { platform: '' };
  } catch (_) {
    setup = null;
  }
  drawPlatform(body, setup);
}
