// The key picker: one modal dialog for the page's life that builds an
// accelerator from modifier and key buttons, or from a pressed combination.
// `pickShortcut` opens it and answers {value}, {off: true} or null.
import { t } from '/assets/i18n.js';
import { focusables } from '/assets/a11y.js';
import { onLanguageChanged } from './shell.js';
import {
  LETTERS, DIGITS, FUNCTION_KEYS, OTHER_KEYS, parseAccelerator, isComplete, hasModifier, formatUser, formatBuiltin,
} from '../accelerators.js';

const MODIFIERS = Object.freeze([['primary', 'Ctrl'], ['alt', 'Alt'], ['shift', 'Shift']]);
const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta', 'AltGraph', 'CapsLock', 'OS']);
const FORMATS = Object.freeze({ user: formatUser, builtin: formatBuiltin });

let dialog = null;
let parts = null;
let combo = null;
let job = null;

function el(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

function keyButton(kind, value, label) {
  const b = el('button', 'kp-key', label);
  b.type = 'button';
  b.dataset.kind = kind;
  b.dataset.value = value;
  return b;
}

function group(labelKey, buttons) {
  const box = el('div', 'kp-group');
  box.setAttribute('role', 'group');
  const label = el('div', 'kp-group-label', t(labelKey));
  label.dataset.i18n = labelKey;
  label.id = `kp-${labelKey.split('.')[1]}`;
  box.setAttribute('aria-labelledby', label.id);
  const keys = el('div', 'kp-keys');
  keys.append(...buttons);
  box.append(label, keys);
  return box;
}

function build() {
  dialog = el('div', 'modal-backdrop key-picker');
  dialog.id = 'key-picker';
  dialog.hidden = true;
  const card = el('div', 'modal kp-card');
  card.setAttribute('role', 'dialog');
  card.setAttribute('aria-modal', 'true');
  card.setAttribute('aria-labelledby', 'kp-title');
  // A click on the title or the padding focuses the card itself, so the
  // keys still reach the picker and not the page behind.
  card.tabIndex = -1;

  const close = el('button', 'modal-close kp-close', '×');
  close.type = 'button';
  const title = el('h2', 'kp-title');
  title.id = 'kp-title';
  const subject = el('div', 'kp-subject');
  subject.dir = 'auto';
  const subtitle = el('p', 'kp-subtitle');
  const preview = el('div', 'kp-preview');
  preview.setAttribute('aria-live', 'polite');

  const mods = group('keyPicker.mods', MODIFIERS.map(([flag, label]) => keyButton('mod', flag, label)));
  mods.classList.add('kp-mods');
  const letters = group('keyPicker.letters', LETTERS.map((k) => keyButton('key', k, k.toUpperCase())));
  const numbers = group('keyPicker.numbers', DIGITS.map((k) => keyButton('key', k, k)));
  const fkeys = group('keyPicker.function', FUNCTION_KEYS.map((k) => keyButton('key', k, k)));
  const other = group('keyPicker.other', OTHER_KEYS.map((k) => keyButton('key', k, '')));

  const actions = el('div', 'kp-actions');
  const off = el('button', 'btn btn-quiet kp-off');
  off.type = 'button';
  const spacer = el('span', 'kp-spacer');
  const cancel = el('button', 'btn kp-cancel');
  cancel.type = 'button';
  const save = el('button', 'btn btn-primary kp-save');
  save.type = 'button';
  actions.append(off, spacer, cancel, save);

  const body = el('div', 'kp-body');
  body.append(mods, letters, numbers, fkeys, other);
  card.append(close, title, subject, subtitle, preview, body, actions);
  dialog.append(card);
  document.body.append(dialog);
  parts = { card, close, title, subject, subtitle, preview, off, cancel, save, other };

  dialog.addEventListener('mousedown', (e) => { if (e.target === dialog) finish(null); });
  close.addEventListener('click', () => finish(null));
  cancel.addEventListener('click', () => finish(null));
  save.addEventListener('click', commit);
  off.addEventListener('click', () => finish({ off: true }));
  body.addEventListener('click', (e) => {
    const b = e.target instanceof Element ? e.target.closest('.kp-key') : null;
    if (!b) return;
    if (b.dataset.kind === 'mod') combo[b.dataset.value] = !combo[b.dataset.value];
    else combo.key = b.dataset.value;
    draw();
  });
  card.addEventListener('keydown', onKey);
  onLanguageChanged(() => {
    if (!job) return;
    fillTexts();
    draw();
  });
}

// The fixed texts, in the current language (the picker outlives language
// changes).
function fillTexts() {
  parts.title.textContent = t('keyPicker.title');
  parts.subtitle.textContent = t('keyPicker.subtitle');
  parts.close.title = t('common.close');
  parts.close.setAttribute('aria-label', t('common.close'));
  parts.cancel.textContent = t('common.cancel');
  parts.save.textContent = t('common.save');
  parts.off.textContent = t('keyPicker.turnOff');
  for (const label of dialog.querySelectorAll('.kp-group-label')) label.textContent = t(label.dataset.i18n);
  for (const b of parts.other.querySelectorAll('.kp-key')) b.textContent = t(b.dataset.value === 'Space' ? 'keyPicker.space' : 'keyPicker.enter');
  const subject = typeof job?.subject === 'function' ? job.subject() : String(job?.subject ?? '');
  parts.subject.textContent = subject;
  parts.subject.hidden = subject === '';
}

function draw() {
  for (const b of dialog.querySelectorAll('.kp-key')) {
    const on = b.dataset.kind === 'mod' ? combo[b.dataset.value] : combo.key === b.dataset.value;
    b.classList.toggle('is-on', on);
    b.setAttribute('aria-pressed', on ? 'true' : 'false');
  }
  const complete = isComplete(combo);
  parts.preview.classList.toggle('is-complete', complete);
  parts.preview.replaceChildren();
  if (complete) {
    for (const p of job.display(FORMATS[job.format](combo)).split('+')) parts.preview.append(el('kbd', 'kp-kbd', p));
  } else {
    parts.preview.textContent = t(combo.key !== null ? 'keyPicker.hintModifier' : 'keyPicker.hintKey');
  }
  parts.save.disabled = !complete;
}

function commit() {
  if (!job) return;
  const text = FORMATS[job.format](combo);
  if (text) finish({ value: text });
}

function finish(result) {
  if (!job) return;
  const { resolve, returnTo } = job;
  job = null;
  dialog.hidden = true;
  if (returnTo && returnTo.isConnected && typeof returnTo.focus === 'function') returnTo.focus();
  resolve(result);
}

// The key of a key event as the picker knows it, or null.
function pressedKey(e) {
  if (e.key === ' ' || e.code === 'Space') return 'Space';
  if (e.key === 'Enter' || e.code === 'NumpadEnter') return 'Enter';
  const f = /^F([1-9]|1[0-2])$/.exec(e.key);
  if (f) return e.key;
  const letter = /^Key([A-Z])$/.exec(e.code ?? '');
  if (letter) return letter[1].toLowerCase();
  const digit = /^(?:Digit|Numpad)([0-9])$/.exec(e.code ?? '');
  if (digit) return digit[1];
  if (typeof e.key === 'string' && /^[a-z0-9]$/i.test(e.key)) return e.key.toLowerCase();
  return null;
}

function trapTab(e) {
  const items = focusables(parts.card);
  if (items.length === 0) return;
  const at = items.indexOf(document.activeElement);
  const next = e.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : (at < 0 || at === items.length - 1 ? 0 : at + 1);
  e.preventDefault();
  items[next].focus();
}

function onKey(e) {
  if (!job) return;
  const held = e.ctrlKey || e.metaKey || e.altKey || e.shiftKey;
  if (e.key === 'Tab' && !e.ctrlKey && !e.metaKey && !e.altKey) {
    trapTab(e);
    return;
  }
  if (e.key === 'Escape' && !held) {
    e.preventDefault();
    e.stopPropagation();
    finish(null);
    return;
  }
  if (e.key === 'Enter' && !held) {
    e.preventDefault();
    e.stopPropagation();
    const focused = document.activeElement;
    if (focused instanceof HTMLElement && focused.classList.contains('kp-key')) focused.click();
    else if (focused instanceof HTMLButtonElement && parts.card.contains(focused) && focused !== parts.save) focused.click();
    else commit();
    return;
  }
  e.preventDefault();
  e.stopPropagation();
  if (held) {
    combo.primary = e.ctrlKey || e.metaKey;
    combo.control = false;
    combo.alt = e.altKey;
    combo.shift = e.shiftKey;
  }
  if (MODIFIER_KEYS.has(e.key)) {
    draw();
    return;
  }
  const key = pressedKey(e);
  if (key !== null) combo.key = key;
  draw();
  if (key !== null && held && hasModifier(combo) && isComplete(combo)) commit();
}

// Opens the picker. `current`: the accelerator to start from; `subject`:
// what the shortcut runs (a text, or a function giving it in the current
// language); `format`: "user" or "builtin"; `display`: the
// display form of a formatted accelerator; `canTurnOff`: offer "Turn off"
// (shown only when an accelerator is set). Only one picking runs at a time:
// a new one cancels the one still open.
export function pickShortcut({ current = '', subject = '', format = 'user', display = (s) => s, canTurnOff = false } = {}) {
  if (!dialog) build();
  if (job) finish(null);
  return new Promise((resolve) => {
    const active = document.activeElement;
    job = { resolve, format, display, subject, returnTo: active && active !== document.body ? active : null };
    combo = parseAccelerator(current);
    fillTexts();
    parts.off.hidden = !(canTurnOff && String(current).trim() !== '');
    draw();
    dialog.hidden = false;
    dialog.querySelector('.kp-mods .kp-key')?.focus();
  });
}

export function pickerOpen() {
  return job !== null;
}
