// The typing-trigger section: the master switch, the trigger word, run on
// pause, live translation, what a double space runs, the prompt-context
// row and the list of typed commands with its editor.
import { t } from '/assets/i18n.js';
import { makeSwitch, setEnabled } from '/assets/a11y.js';
import { errorText } from '/assets/backend.js';
import { LANGUAGE_GROUPS, normalizeLanguage } from '/assets/translate-languages.js';
import { notify, ask, on, EVENTS } from '../api.js';
import * as storage from '../storage.js';
import * as sync from '../sync.js';
import { showToast } from '../toast.js';
import { track } from '../analytics.js';

export const DEFAULT_WORD = 'tarnwick';
const WORD_DELAY_MS = 600;
const WORD_MAX = 30;
const PATTERN_MIN = 2;
const PATTERN_MAX = 49;
const ERROR_CUT = 100;
const DESCRIPTION_CUT = 60;
const OWN = '__own';
const FALLBACK_ERROR = "That didn't go through. Please try again.";
const LIVE_ON_MS = 6000;
const WORD_TOAST_MS = 3000;

// Stored English descriptions the page shows translated.
const KNOWN_DESCRIPTIONS = Object.freeze({
  'Runs when you pause typing': 'trigger.pending.pause',
  'Press space twice to confirm': 'trigger.pending.space',
  'Calculate a math expression': 'trigger.cmd.calc',
  'Search Google': 'trigger.cmd.search',
  'Search YouTube': 'trigger.cmd.yt',
});
const BY_ID = Object.freeze({
  tarnwick: 'trigger.pending.pause', calc: 'trigger.cmd.calc', search: 'trigger.cmd.search', yt: 'trigger.cmd.yt',
});

const $ = (id) => document.getElementById(id);

// The page-wide trigger word and run mode (true: runs on a pause), read by
// the hint texts of the main window.
let word = DEFAULT_WORD;
let runOnPause = false;
let list = [];
const rowRecords = new WeakMap();

export function triggerWord() {
  return word;
}

export function runsOnPause() {
  return runOnPause;
}

// ---- Patterns and descriptions (no page needed) ----

// A typed pattern for a scope: blanks folded and trimmed; null when it is
// shorter than 2 or longer than 49 characters or holds a control character.
// A command that acts on the text typed after it ends with one space.
export function normalizePattern(text, scope) {
  const folded = String(text ?? '').replace(/\s+/g, ' ').trim();
  const length = [...folded].length;
  if (length < PATTERN_MIN || length > PATTERN_MAX) return null;
  if ([...folded].some((c) => c.codePointAt(0) < 32)) return null;
  return scope === 'Sentence' ? folded : `${folded} `;
}

function samePattern(a, b) {
  return String(a ?? '').trim().toLowerCase() === String(b ?? '').trim().toLowerCase();
}

function actionKind(action) {
  if (typeof action === 'string') return { kind: action, value: null };
  if (action !== null && typeof action === 'object') {
    const [kind] = Object.keys(action);
    return { kind, value: action[kind] };
  }
  return { kind: '', value: null };
}

export function describe(trigger) {
  if (Object.hasOwn(BY_ID, trigger.id)) return t(BY_ID[trigger.id]);
  const { kind, value } = actionKind(trigger.action);
  if (kind === 'NaturalLanguage') return t('trigger.pending.pause');
  if (kind === 'Calculate') return t('trigger.cmd.calc');
  if (kind === 'WebSearch') {
    const engine = String((value && typeof value === 'object' ? value.engine : value) ?? '').toLowerCase();
    if (engine === 'google') return t('trigger.cmd.search');
    if (engine === 'youtube') return t('trigger.cmd.yt');
  }
  const stored = typeof trigger.description === 'string' ? trigger.description : '';
  const known = KNOWN_DESCRIPTIONS[stored.trim()];
  return known ? t(known) : stored;
}

// ---- Run mode ----

function refreshDependants() {
  const on = $('toggle-triggers')?.classList.contains('active') ?? true;
  $('trigger-instant-run-row')?.classList.toggle('settings-row-disabled', !on);
  setEnabled($('toggle-trigger-instant-run'), on);
}

function drawRunModeTexts() {
  const desc = $('trigger-instant-run-desc');
  if (desc) desc.textContent = t(runOnPause ? 'trigger.instant.on' : 'trigger.instant.off', { word });
  const idle = $('trigger-word-settings-desc');
  if (idle) idle.textContent = t(runOnPause ? 'trigger.idle.pause' : 'trigger.idle.space', { word });
}

export function applyRunMode(value, write) {
  runOnPause = value === true;
  $('toggle-trigger-instant-run')?.classList.toggle('active', runOnPause);
  if (write) {
    storage.updateAppSettings((s) => {
      s.triggerInstantRun = runOnPause;
      delete s.requireDoubleSpace;
    });
  }
  notify.setTriggerConfirmSettings(!runOnPause);
  drawRunModeTexts();
  refreshDependants();
}

function storedRunMode() {
  const s = storage.appSettings();
  if (typeof s.triggerInstantRun === 'boolean') return s.triggerInstantRun;
  if (typeof s.requireDoubleSpace === 'boolean') return !s.requireDoubleSpace;
  return false;
}

// ---- Live translation ----

function liveSetting() {
  const v = storage.appSettings().liveTranslate;
  const enabled = v !== null && typeof v === 'object' && v.enabled === true;
  const language = normalizeLanguage(v !== null && typeof v === 'object' ? v.language : '');
  return { enabled, language };
}

function fillLanguages(select, chosen) {
  const seen = new Set();
  const groups = [];
  for (const group of LANGUAGE_GROUPS) {
    const node = document.createElement('optgroup');
    node.label = group.label;
    for (const lang of group.langs) {
      if (seen.has(lang.value)) continue;
      seen.add(lang.value);
      node.append(new Option(lang.label, lang.value, false, lang.value === chosen));
    }
    if (node.children.length > 0) groups.push(node);
  }
  select.replaceChildren(...groups);
  if (!seen.has(chosen)) select.prepend(new Option(chosen, chosen, true, true));
  select.value = chosen;
}

function sendLive(enabled, language) {
  ask.setLiveTranslate(enabled, language).catch((err) => console.error('[triggers] live translate:', err));
}

function currentLanguage() {
  return normalizeLanguage($('live-translate-lang')?.value ?? '');
}

function wireLiveTranslate() {
  const toggle = $('toggle-live-translate');
  const select = $('live-translate-lang');
  toggle?.addEventListener('click', () => {
    const enabled = !toggle.classList.contains('active');
    toggle.classList.toggle('active', enabled);
    const language = currentLanguage();
    storage.updateAppSettings((s) => { s.liveTranslate = { enabled, language }; });
    track('settings_changed', { setting: 'liveTranslate', value: enabled, language });
    sendLive(enabled, language);
    if (enabled) {
      showToast({ type: 'success', title: t('toast.liveTranslateOn', { language }),
        message: t('toast.liveTranslateOn.msg'), duration: LIVE_ON_MS });
    } else {
      showToast({ type: 'info', title: t('toast.liveTranslateOff') });
    }
  });
  select?.addEventListener('change', () => {
    const enabled = toggle?.classList.contains('active') ?? false;
    const language = currentLanguage();
    storage.updateAppSettings((s) => { s.liveTranslate = { enabled, language }; });
    if (enabled) sendLive(true, language);
  });
}

// Run mode and live translation from storage: part of the switches' start.
export function startRunModeAndLiveTranslate() {
  applyRunMode(storedRunMode(), false);
  const { enabled, language } = liveSetting();
  const select = $('live-translate-lang');
  if (select) fillLanguages(select, language);
  $('toggle-live-translate')?.classList.toggle('active', enabled);
  sendLive(enabled, language);
}

// ---- Double space ----

function drawDoubleSpace() {
  const select = $('double-space-mode');
  if (!select) return;
  const stored = storage.appSettings().doubleSpaceMode;
  const chosen = typeof stored === 'string' ? stored : '';
  const options = [new Option(t('settings.doubleSpace.none'), '')];
  for (const mode of sync.cachedModes()) {
    if (!mode || typeof mode.value !== 'string') continue;
    options.push(new Option(String(mode.label ?? mode.value), mode.value));
  }
  select.replaceChildren(...options);
  select.value = chosen;
  if (select.value !== chosen) select.value = '';
}

function wireDoubleSpace() {
  $('double-space-mode')?.addEventListener('change', (e) => {
    const mode = e.target.value;
    storage.updateAppSettings((s) => { s.doubleSpaceMode = mode; });
    track('settings_changed', { setting: 'doubleSpaceMode', value: mode === '' ? 'none' : 'mode' });
    notify.setDoubleSpaceMode(mode === '' ? null : mode);
  });
}

function sendDoubleSpace() {
  const stored = storage.appSettings().doubleSpaceMode;
  notify.setDoubleSpaceMode(typeof stored === 'string' && stored !== '' ? stored : null);
}

// ---- The command list ----

function toast(title, message) {
  showToast({ type: 'error', title, message });
}

function cut(err) {
  return errorText(err, FALLBACK_ERROR).slice(0, ERROR_CUT);
}

async function saveList() {
  try {
    await ask.updateTriggers(list);
  } catch (err) {
    toast(t('toast.couldntSaveTrigger'), cut(err));
  }
}

export async function loadList() {
  try {
    const reply = await ask.getTriggers();
    list = Array.isArray(reply) ? reply : [];
    drawList();
  } catch (err) {
    console.error('[triggers] load:', err);
  }
}

function patternButton(trigger) {
  const pattern = document.createElement('button');
  pattern.type = 'button';
  pattern.className = 'trigger-pattern';
  pattern.dir = 'ltr';
  pattern.textContent = String(trigger.pattern ?? '').trim();
  pattern.title = t('tt.cmd.editPattern');
  pattern.addEventListener('click', () => editPattern(trigger, pattern));
  return pattern;
}

function drawRow(trigger) {
  const row = document.createElement('div');
  row.className = 'trigger-row';
  row.setAttribute('role', 'listitem');
  if (trigger.enabled === false) row.classList.add('disabled');

  const pattern = patternButton(trigger);

  const desc = document.createElement('span');
  desc.className = 'trigger-desc';
  desc.dir = 'auto';
  desc.textContent = describe(trigger);
  row.append(pattern, desc);

  if (String(trigger.id ?? '').startsWith('user-')) {
    const del = document.createElement('button');
    del.type = 'button';
    del.className = 'trigger-delete';
    del.textContent = '×';
    del.title = t('common.delete');
    del.setAttribute('aria-label', `${t('common.delete')} ${pattern.textContent}`);
    del.addEventListener('click', () => {
      list = list.filter((x) => x !== trigger);
      drawList();
      saveList();
    });
    row.append(del);
  }

  const toggle = document.createElement('div');
  toggle.className = 'settings-toggle trigger-toggle';
  toggle.classList.toggle('active', trigger.enabled !== false);
  toggle.setAttribute('aria-label', pattern.textContent);
  makeSwitch(toggle);
  toggle.addEventListener('click', () => {
    trigger.enabled = trigger.enabled === false;
    drawList();
    saveList();
    focusRow(trigger, '.trigger-toggle');
  });
  row.append(toggle);
  rowRecords.set(row, trigger);
  return row;
}

// After a redraw, the focus goes back to the same control of the same row.
function focusRow(trigger, selector) {
  const row = [...($('triggers-list')?.children ?? [])].find((r) => rowRecords.get(r) === trigger);
  row?.querySelector(selector)?.focus();
}

export function drawList() {
  const host = $('triggers-list');
  if (!host) return;
  if (list.length === 0) {
    const empty = document.createElement('div');
    empty.className = 'triggers-empty';
    empty.textContent = t('triggers.none');
    host.replaceChildren(empty);
    return;
  }
  host.replaceChildren(...list.map(drawRow));
}

function editPattern(trigger, button) {
  const input = document.createElement('input');
  input.type = 'text';
  input.className = 'trigger-pattern-input';
  input.maxLength = PATTERN_MAX;
  input.dir = 'ltr';
  input.value = String(trigger.pattern ?? '').trim();
  input.setAttribute('aria-label', t('tt.cmd.editPattern'));
  button.replaceWith(input);
  input.focus();
  input.select();
  let done = false;
  // Only the field goes back to a button, so a click that moved the focus
  // elsewhere, even onto this row's own switch, still lands; the keyboard
  // keeps its place in the row.
  const finish = (commit, byKey) => {
    if (done) return;
    done = true;
    if (commit) commitPattern(trigger, input.value);
    const row = input.closest('.trigger-row');
    if (row?.isConnected) {
      const shown = patternButton(trigger);
      input.replaceWith(shown);
      row.querySelector('.trigger-toggle')?.setAttribute('aria-label', shown.textContent);
      row.querySelector('.trigger-delete')?.setAttribute('aria-label', `${t('common.delete')} ${shown.textContent}`);
    }
    if (byKey) focusRow(trigger, '.trigger-pattern');
  };
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') { e.preventDefault(); finish(true, true); }
    if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); finish(false, true); }
  });
  input.addEventListener('blur', () => finish(true, false));
}

function commitPattern(trigger, typed) {
  const pattern = normalizePattern(typed, trigger.scope);
  if (pattern === null) {
    toast(t('tt.cmd.length'));
    return;
  }
  if (samePattern(pattern, trigger.pattern)) return;
  if (list.some((x) => x !== trigger && samePattern(x.pattern, pattern))) {
    toast(t('tt.cmd.exists'));
    return;
  }
  if (trigger.id === DEFAULT_WORD) {
    const newWord = pattern.trim();
    ask.setTriggerWord(newWord).then(() => {
      const input = $('trigger-word-input');
      if (input) input.value = newWord;
      adoptWord(newWord.toLowerCase());
      return loadList();
    }, () => loadList());
    return;
  }
  trigger.pattern = pattern;
  saveList();
}

// ---- The trigger word ----

function adoptWord(next) {
  word = next || DEFAULT_WORD;
  drawRunModeTexts();
}

function wireWordInput() {
  const input = $('trigger-word-input');
  if (!input) return;
  let timer = 0;
  input.addEventListener('input', () => {
    clearTimeout(timer);
    timer = setTimeout(async () => {
      const next = input.value.trim().toLowerCase().replace(/\s+/g, '');
      if ([...next].length < 2) return;
      try {
        await ask.setTriggerWord(next);
      } catch (err) {
        showToast({ type: 'error', title: t('toast.badTriggerWord'), message: errorText(err, FALLBACK_ERROR),
          duration: WORD_TOAST_MS });
        return;
      }
      adoptWord(next);
      track('settings_changed', { setting: 'trigger_word', value: next });
      loadList();
    }, WORD_DELAY_MS);
  });
}

// ---- Adding a command ----

function formMessage(key) {
  const msg = $('trigger-form-msg');
  if (msg) msg.textContent = key ? t(key) : '';
}

function showForm(shown) {
  const form = $('trigger-form');
  if (form) form.hidden = !shown;
  const add = $('trigger-add-btn');
  if (add) add.hidden = shown;
}

async function openForm() {
  if (sync.cachedModes().length === 0) await sync.refreshModes(false);
  const action = $('trigger-form-action');
  if (action) {
    const options = sync.cachedModes().filter((m) => m && typeof m.value === 'string')
      .map((m) => new Option(String(m.label ?? m.value), m.value));
    options.push(new Option(t('tt.cmd.ownInstruction'), OWN));
    action.replaceChildren(...options);
    action.selectedIndex = 0;
  }
  $('trigger-form-pattern').value = '';
  const prompt = $('trigger-form-prompt');
  prompt.value = '';
  prompt.hidden = action?.value !== OWN;
  $('trigger-form-scope').value = 'FollowingText';
  formMessage(null);
  showForm(true);
  $('trigger-form-pattern').focus();
}

function saveForm() {
  const scope = $('trigger-form-scope').value === 'Sentence' ? 'Sentence' : 'FollowingText';
  const patternInput = $('trigger-form-pattern');
  const pattern = normalizePattern(patternInput.value, scope);
  if (pattern === null) {
    formMessage('tt.cmd.length');
    patternInput.focus();
    return;
  }
  if (list.some((x) => samePattern(x.pattern, pattern))) {
    formMessage('tt.cmd.exists');
    patternInput.focus();
    return;
  }
  const chosen = $('trigger-form-action').value;
  let action;
  let description;
  if (chosen === OWN) {
    const instruction = $('trigger-form-prompt').value.trim();
    if (instruction === '') {
      formMessage('am.form.needPrompt');
      $('trigger-form-prompt').focus();
      return;
    }
    action = { AiCustomPrompt: instruction };
    const chars = [...instruction];
    description = chars.length > DESCRIPTION_CUT ? `${chars.slice(0, DESCRIPTION_CUT).join('')}…` : instruction;
  } else {
    const mode = sync.cachedModes().find((m) => m && m.value === chosen);
    if (!mode) return;
    action = { AiMode: mode.value };
    description = String(mode.label ?? mode.value);
  }
  list.push({
    id: `user-${Date.now().toString(36)}`, pattern, action, scope, enabled: true, description,
    instant_delimiters: null, confirm_suffixes: null,
  });
  saveList();
  drawList();
  showForm(false);
  track('typed_command_added', { scope, own: chosen === OWN });
  $('trigger-add-btn')?.focus();
}

function wireForm() {
  $('trigger-add-btn')?.addEventListener('click', () => { openForm(); });
  $('trigger-form-action')?.addEventListener('change', (e) => {
    const prompt = $('trigger-form-prompt');
    prompt.hidden = e.target.value !== OWN;
    if (!prompt.hidden) prompt.focus();
  });
  $('trigger-form-cancel')?.addEventListener('click', () => {
    showForm(false);
    $('trigger-add-btn')?.focus();
  });
  $('trigger-form')?.addEventListener('submit', (e) => {
    e.preventDefault();
    saveForm();
  });
  $('trigger-form')?.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    e.stopPropagation();
    showForm(false);
    $('trigger-add-btn')?.focus();
  });
  $('triggers-reset-btn')?.addEventListener('click', async () => {
    try {
      await ask.resetTriggers();
    } catch (err) {
      toast(t('toast.couldntReset'), cut(err));
      return;
    }
    loadList();
  });
}

// ---- Master switch and prompt context ----

function setMaster(enabled) {
  $('toggle-triggers')?.classList.toggle('active', enabled === true);
  refreshDependants();
}

function showPromptChip(prompt) {
  const chip = $('cp-state-chip');
  if (chip) chip.hidden = typeof prompt !== 'string' || prompt.trim() === '';
}

// Requests whose replies arrive whenever they do; issued early in start-up.
export function mountTriggers() {
  wireWordInput();
  wireLiveTranslate();
  wireDoubleSpace();
  wireForm();
  $('toggle-triggers')?.addEventListener('click', (e) => {
    const toggle = e.currentTarget;
    const enabled = !toggle.classList.contains('active');
    setMaster(enabled);
    ask.setTriggersEnabled(enabled).catch((err) => console.error('[triggers] switch:', err));
  });
  $('cp-edit-btn')?.addEventListener('click', () => notify.showPromptContext());
  on(EVENTS.triggersEnabledChanged, (p) => setMaster(p.enabled === true));
  on(EVENTS.promptChanged, (p, source) => {
    if (source === 'prompt-context') showPromptChip(p.prompt);
  });
  sync.onRedraw('modes', drawDoubleSpace);

  ask.getTriggerWord().then((reply) => {
    const stored = typeof reply === 'string' ? reply.trim() : '';
    const input = $('trigger-word-input');
    if (input) input.value = stored || DEFAULT_WORD;
    adoptWord(stored);
  }, () => {});
  ask.getTriggerConfirmSettings().then((reply) => {
    if (reply === null || typeof reply !== 'object') return;
    let mode;
    if (typeof reply.instantTrigger === 'boolean') mode = reply.instantTrigger;
    else if (typeof reply.requireDoubleSpace === 'boolean') mode = !reply.requireDoubleSpace;
    else return;
    if (typeof storage.appSettings().triggerInstantRun !== 'boolean') applyRunMode(mode, true);
    else applyRunMode(storedRunMode(), false);
  }, () => {});
  loadList().then(() => ask.getTriggersEnabled()).then(
    (enabled) => setMaster(enabled === true),
    (err) => console.error('[triggers] master switch:', err));
  ask.getTriggerCustomPrompt().then(showPromptChip, () => {});
}

// After the interface language is applied: the double-space choice.
export function startDoubleSpace() {
  drawDoubleSpace();
  sendDoubleSpace();
}

// The texts that depend on the interface language.
export function redrawForLanguage() {
  drawRunModeTexts();
  drawList();
  drawDoubleSpace();
  const add = $('trigger-form-action');
  const own = add && [...add.options].find((o) => o.value === OWN);
  if (own) own.textContent = t('tt.cmd.ownInstruction');
}
