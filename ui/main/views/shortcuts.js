// The shortcut settings: the user's own shortcuts (each bound to an action
// mode, kept in page storage, registered by the back end and synchronised
// with the service when signed in) and the built-in shortcuts (stored and
// registered by the back end), both edited in the key picker.
import { t } from '/assets/i18n.js';
import { enhanceAll } from '/assets/select-menu.js';
import { LANGUAGE_GROUPS, DEFAULT_LANGUAGE, normalizeLanguage, splitFlag } from '/assets/translate-languages.js';
import { notify, ask } from '../api.js';
import * as storage from '../storage.js';
import * as sync from '../sync.js';
import { showToast } from '../toast.js';
import { onLanguageChanged, openDashboard } from './shell.js';
import { pickShortcut } from './key-picker.js';
import {
  BUILTIN_ROWS, displayUser, readUserShortcuts, newShortcutId, takenBy,
} from '../accelerators.js';

const RESET_ARM_MS = 4000;
const $ = (id) => document.getElementById(id);

let builtin = null;        // the back end's set, once read
let resetTimer = 0;

function el(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

function button(className, text) {
  const b = el('button', className, text);
  b.type = 'button';
  return b;
}

function signedIn() {
  return storage.has('authToken');
}

// ---- The user's shortcuts ----

export function userShortcuts() {
  return readUserShortcuts(storage.readJson('userShortcuts'));
}

// The modes a shortcut can run: the service's list only. While it is
// empty the select holds nothing and shows the entry's mode as the empty
// text (a shortcut saved then runs no action the service does not know).
function modeChoices() {
  return sync.cachedModes().filter((m) => m && typeof m.value === 'string')
    .map((m) => ({ value: m.value, label: typeof m.label === 'string' ? m.label : m.value, custom: m.custom === true }));
}

function save(list) {
  storage.writeJson('userShortcuts', list);
  notify.updateShortcuts(list);
  if (signedIn()) notify.saveShortcuts(list);
}

function modeSelect(entry, choices) {
  const select = el('select', 'shortcut-mode shortcut-mode-select');
  select.setAttribute('aria-label', t('shortcuts.mode.aria'));
  for (const m of choices.filter((c) => !c.custom)) select.append(new Option(m.label, m.value));
  const custom = choices.filter((c) => c.custom);
  if (custom.length > 0) {
    const group = el('optgroup');
    group.label = t('shortcuts.customModes');
    for (const m of custom) group.append(new Option(m.label, m.value));
    select.append(group);
  }
  select.value = entry.mode ?? '';
  return select;
}

function languageSelect(entry) {
  const select = el('select', 'shortcut-lang shortcut-lang-select');
  select.title = t('actions.lang.aria');
  select.setAttribute('aria-label', t('actions.lang.aria'));
  const seen = new Set();
  for (const g of LANGUAGE_GROUPS) {
    const group = el('optgroup');
    group.label = g.label;
    for (const lang of g.langs) {
      if (seen.has(lang.value)) continue;
      seen.add(lang.value);
      group.append(new Option(splitFlag(lang.label).name, lang.value));
    }
    if (group.children.length > 0) select.append(group);
  }
  select.value = normalizeLanguage(entry.language ?? DEFAULT_LANGUAGE);
  return select;
}

function shortcutItem(entry, index, choices) {
  const item = el('div', 'shortcut-item user-shortcut');
  item.dataset.id = String(entry.id ?? '');
  const shown = displayUser(entry.hotkey);
  // An empty accelerator shows as empty; the button's label says what it does.
  const key = button('shortcut-key', shown);
  key.classList.toggle('is-empty', shown === '');
  key.dir = 'ltr';
  const mode = modeSelect(entry, choices);
  const subjectOf = () => choices.find((c) => c.value === entry.mode)?.label ?? entry.mode ?? '';
  key.setAttribute('aria-label', t('shortcuts.change.aria', { name: subjectOf() }));
  key.addEventListener('click', async () => {
    const picked = await pickShortcut({ current: entry.hotkey, subject: subjectOf, format: 'user', display: displayUser, canTurnOff: true });
    if (!picked) return;
    changeEntry(index, (e) => { e.hotkey = picked.off ? '' : picked.value; });
  });
  mode.addEventListener('change', () => {
    changeEntry(index, (e) => {
      e.mode = mode.value;
      if (e.mode === 'translate' && !e.language) e.language = DEFAULT_LANGUAGE;
    });
  });
  const controls = el('div', 'shortcut-controls');
  controls.append(mode);
  if (entry.mode === 'translate') {
    const lang = languageSelect(entry);
    lang.addEventListener('change', () => changeEntry(index, (e) => { e.language = normalizeLanguage(lang.value); }, false));
    controls.append(lang);
  }
  const remove = button('shortcut-delete', '✕');
  remove.title = t('shortcuts.delete');
  remove.setAttribute('aria-label', t('shortcuts.delete'));
  remove.addEventListener('click', () => {
    const list = userShortcuts();
    list.splice(index, 1);
    save(list);
    drawUserList();
    $('add-shortcut-btn')?.focus();
    showToast({ type: 'info', title: t('toast.shortcutRemoved') });
  });
  item.append(key, controls, remove);
  return item;
}

function changeEntry(index, change, redraw = true) {
  const list = userShortcuts();
  if (!list[index]) return;
  change(list[index]);
  if (list[index].mode !== 'translate') delete list[index].language;
  save(list);
  if (redraw) {
    const focusedKey = document.activeElement?.classList?.contains('shortcut-key');
    drawUserList();
    if (focusedKey) $('shortcuts-list')?.querySelectorAll('.shortcut-key')[index]?.focus();
  }
}

function state(text, spinner) {
  const box = el('div', 'shortcuts-state');
  if (spinner) {
    const s = el('span', 'spinner');
    s.setAttribute('aria-hidden', 'true');
    box.append(s);
  }
  box.append(el('span', '', text));
  return box;
}

export function drawUserList() {
  const host = $('shortcuts-list');
  if (!host) return;
  host.setAttribute('aria-busy', sync.isLoadingShortcuts() ? 'true' : 'false');
  if (sync.isLoadingShortcuts()) {
    host.replaceChildren(state(t('shortcuts.loading'), true));
    return;
  }
  const list = userShortcuts();
  if (list.length === 0) {
    host.replaceChildren(state(t(signedIn() ? 'shortcuts.empty' : 'shortcuts.signIn'), false));
    return;
  }
  const choices = modeChoices();
  host.replaceChildren(...list.map((entry, i) => shortcutItem(entry, i, choices)));
  enhanceAll(host);
}

function addShortcut() {
  const list = userShortcuts();
  list.push({ id: newShortcutId(), hotkey: 'Click to set', mode: modeChoices()[0]?.value ?? '' });
  save(list);
  drawUserList();
  const keys = $('shortcuts-list')?.querySelectorAll('.shortcut-key');
  keys?.[keys.length - 1]?.focus();
}

// ---- Built-in shortcuts ----

function drawBuiltin() {
  for (const field of BUILTIN_ROWS) {
    const key = $(`builtin-key-${field}`);
    if (!key) continue;
    const value = builtin && typeof builtin[field] === 'string' ? builtin[field] : '';
    key.textContent = value === '' ? t('shortcuts.notSet') : value;
    key.classList.toggle('disabled-key', value === '');
    const off = key.closest('.shortcut-item')?.querySelector('.builtin-off-btn');
    if (off) off.hidden = value === '';
  }
  for (const node of document.querySelectorAll('[data-hk]')) {
    const value = builtin?.[node.dataset.hk];
    if (typeof value === 'string') node.textContent = value;
  }
  for (const node of document.querySelectorAll('[data-hk-title]')) {
    const label = node.dataset.hkLabel ? t(node.dataset.hkLabel) : node.getAttribute('aria-label') ?? '';
    const value = builtin?.[node.dataset.hkTitle];
    node.title = typeof value === 'string' && value !== '' ? `${label} (${value})` : label;
  }
}

function labelBuiltin() {
  for (const field of BUILTIN_ROWS) {
    const name = t(`shortcut.${field}`);
    const key = $(`builtin-key-${field}`);
    key?.setAttribute('aria-label', t('shortcuts.change.aria', { name }));
    const off = key?.closest('.shortcut-item')?.querySelector('.builtin-off-btn');
    if (off) {
      off.setAttribute('aria-label', t('shortcuts.turnOff.aria', { name }));
      off.title = t('shortcuts.turnOff.title');
    }
  }
}

async function setField(field, value) {
  const old = builtin;
  builtin = { ...old, [field]: value };
  drawBuiltin();
  try {
    await ask.setBuiltinShortcuts(builtin);
  } catch (err) {
    builtin = old;
    drawBuiltin();
    const text = typeof err === 'string' && err.trim() !== '' ? err
      : (err instanceof Error && err.message ? err.message : t('shortcuts.couldNotSave'));
    showToast({ type: 'error', title: text });
  }
}

async function changeBuiltin(field) {
  if (!builtin) {
    showToast({ type: 'error', title: t('toast.couldNotResetShortcuts') });
    return;
  }
  const picked = await pickShortcut({
    current: builtin[field] ?? '', subject: () => t(`shortcut.${field}`), format: 'builtin', display: (s) => s, canTurnOff: true,
  });
  if (!picked) return;
  if (picked.off) {
    setField(field, '');
    return;
  }
  if (takenBy(builtin, field, picked.value) !== null) {
    showToast({ type: 'error', title: t('shortcuts.alreadyUsed', { key: picked.value }) });
    return;
  }
  setField(field, picked.value);
}

function disarm(btn) {
  clearTimeout(resetTimer);
  resetTimer = 0;
  btn.classList.remove('is-armed');
  btn.textContent = t('common.reset');
}

async function onReset(btn) {
  if (!btn.classList.contains('is-armed')) {
    btn.classList.add('is-armed');
    btn.textContent = t('shortcuts.reset.confirm');
    resetTimer = setTimeout(() => disarm(btn), RESET_ARM_MS);
    return;
  }
  disarm(btn);
  try {
    const set = await ask.resetBuiltinShortcuts();
    if (set && typeof set === 'object') builtin = set;
    drawBuiltin();
  } catch (_) {
    showToast({ type: 'error', title: t('toast.couldNotResetShortcuts') });
  }
}

function builtinItem(field) {
  const item = el('div', 'shortcut-item builtin-item');
  item.dataset.builtin = field;
  const name = el('span', 'shortcut-name', t(`shortcut.${field}`));
  name.dataset.i18n = `shortcut.${field}`;
  const key = button('builtin-key');
  key.id = `builtin-key-${field}`;
  key.dataset.field = field;
  key.dir = 'ltr';
  key.addEventListener('click', () => changeBuiltin(field));
  const off = button('builtin-off-btn', '✕');
  off.hidden = true;
  off.addEventListener('click', () => {
    if (builtin) setField(field, '');
  });
  const keys = el('div', 'shortcut-keys');
  keys.append(key, off);
  item.append(name, keys);
  return item;
}

// ---- Building the section ----

function groupHead(textKey, ...extra) {
  const head = el('div', 'shortcuts-group-head');
  const label = el('h3', 'shortcuts-group-label', t(textKey));
  label.dataset.i18n = textKey;
  head.append(label, ...extra);
  return head;
}

function buildSection(section) {
  const body = el('div', 'settings-body shortcuts-body');

  const add = button('btn btn-quiet add-shortcut-btn', `+ ${t('shortcuts.new')}`);
  add.id = 'add-shortcut-btn';
  add.addEventListener('click', addShortcut);
  const list = el('div', 'settings-card shortcuts-list');
  list.id = 'shortcuts-list';
  list.setAttribute('aria-live', 'polite');
  const hint = el('p', 'shortcuts-hint');
  const hintText = el('span', '', t('shortcuts.customHint'));
  hintText.dataset.i18n = 'shortcuts.customHint';
  const link = el('a', 'shortcuts-dashboard', t('shortcuts.customHint.link'));
  link.href = '#';
  link.dataset.i18n = 'shortcuts.customHint.link';
  link.addEventListener('click', (e) => {
    e.preventDefault();
    openDashboard();
  });
  hint.append(hintText, ' ', link);

  const reset = button('btn btn-quiet builtin-reset-btn', t('common.reset'));
  reset.id = 'builtin-reset-btn';
  reset.addEventListener('click', () => onReset(reset));
  const builtinBox = el('div', 'builtin-shortcuts');
  builtinBox.id = 'builtin-shortcuts';
  const rows = el('div', 'settings-card builtin-list');
  rows.append(...BUILTIN_ROWS.map(builtinItem));
  builtinBox.append(groupHead('shortcuts.builtin', reset), rows);

  body.append(groupHead('shortcuts.group.yours', add), list, hint, builtinBox);
  section.append(body);
}

function relabel() {
  labelBuiltin();
  drawBuiltin();
  drawUserList();
  const add = $('add-shortcut-btn');
  if (add) add.textContent = `+ ${t('shortcuts.new')}`;
  const reset = $('builtin-reset-btn');
  if (reset) reset.textContent = t(reset.classList.contains('is-armed') ? 'shortcuts.reset.confirm' : 'common.reset');
}

export function mountShortcuts() {
  const section = $('shortcuts-section');
  if (!section) return;
  buildSection(section);
  labelBuiltin();
  drawBuiltin();
  drawUserList();
  sync.onRedraw('shortcuts', drawUserList);
  sync.onRedraw('modes', drawUserList);
  onLanguageChanged(relabel);
  ask.getBuiltinShortcuts().then((set) => {
    if (set && typeof set === 'object') {
      builtin = set;
      drawBuiltin();
    }
  }, (err) => console.error('[shortcuts] built-in set unread:', err));
}
