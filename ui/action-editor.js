// The action editor window: a new action (name and instruction, with five
// starters), an own action changed, or a built-in action saved as the
// user's own one that then stands in its place. Saved actions live on the
// own service as modes; a new one is starred (and the built-in it replaces
// hidden) in the quick-actions layout, then the main window hears of it.
import '/assets/no-context-menu.js';
import { invoke, emitTo, currentWindow, errorText } from '/assets/backend.js';
import { initLanguage, t } from '/assets/i18n.js';
import { isMac } from '/assets/platform.js';
import { icon } from '/assets/icons.js';
import { loadLayout, orderedActions, actionLabel, recordNewAction } from '/assets/quick-actions.js';

export const NAME_LIMIT = 50;
export const PROMPT_LIMIT = 3000;
const NEAR_SHARE = 0.9;

// Starters: key, and the English name and prompt used when the interface
// tables hold none.
const STARTERS = Object.freeze([
  ['funny', 'Make it funny', 'Rewrite the text to be witty and playful while keeping the meaning.'],
  ['bullets', 'To bullet points', 'Turn the text into short bullet points. Keep every fact, drop the filler.'],
  ['reply', 'Polite reply', 'Write a short, polite reply to this message. Keep my tone friendly and direct.'],
  ['simple', 'Explain simply', 'Explain this in plain language a smart 12-year-old would follow. No jargon.'],
  ['tweet', 'Tweet it', 'Condense the text into one post under 280 characters. No hashtags.'],
]);

const $ = (id) => document.getElementById(id);
const nameEl = $('name');
const promptEl = $('prompt');
const counterEl = $('counter');
const nameCounterEl = $('name-counter');
const messageEl = $('message');
const saveEl = $('save');

const editingId = new URLSearchParams(location.search).get('id') ?? '';
const editing = editingId !== '';
let action = null;
let promptLimit = PROMPT_LIMIT;

function textOr(key, fallback) {
  const text = t(key);
  return text === key ? fallback : text;
}

function showMessage(text, ok = false) {
  messageEl.textContent = text;
  messageEl.classList.toggle('ok', ok);
}

// "120 / 3000", marked near past 90 % of the limit; without a limit the
// length alone, or nothing for an empty field.
function updateCounter() {
  const length = promptEl.value.length;
  if (promptLimit === Infinity) {
    counterEl.textContent = length === 0 ? '' : String(length);
    counterEl.classList.remove('is-near');
  } else {
    counterEl.textContent = `${length} / ${promptLimit}`;
    counterEl.classList.toggle('is-near', length > promptLimit * NEAR_SHARE);
  }
  const nameLength = nameEl.value.length;
  nameCounterEl.textContent = nameLength === 0 ? '' : `${nameLength} / ${NAME_LIMIT}`;
  nameCounterEl.classList.toggle('is-near', nameLength > NAME_LIMIT * NEAR_SHARE);
}

function setPromptLimit(limit) {
  promptLimit = limit;
  if (limit === Infinity) promptEl.removeAttribute('maxlength');
  else promptEl.maxLength = limit;
  updateCounter();
}

function focusAtEnd(el) {
  el.focus();
  el.setSelectionRange(el.value.length, el.value.length);
}

function drawStarters() {
  const list = $('starter-list');
  list.replaceChildren(...STARTERS.map(([key, name, prompt]) => {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'starter';
    button.textContent = textOr(`am.starter.${key}`, name);
    button.addEventListener('click', () => {
      nameEl.value = button.textContent.slice(0, NAME_LIMIT);
      promptEl.value = textOr(`am.starter.${key}.prompt`, prompt);
      updateCounter();
      showMessage('');
      focusAtEnd(promptEl);
    });
    return button;
  }));
  $('starters').hidden = false;
}

// A built-in action's instruction from the service's mode list: its
// prompt, else its description.
function builtInPrompt(id) {
  let modes;
  try {
    modes = JSON.parse(localStorage.getItem('cached-modes') ?? '[]');
  } catch (_) {
    modes = [];
  }
  const entry = Array.isArray(modes) ? modes.find((m) => m && m.value === id) : undefined;
  const pick = (v) => (typeof v === 'string' ? v.trim() : '');
  return pick(entry?.prompt) || pick(entry?.tooltip);
}

function loadEditing() {
  // These texts are the edit mode's from now on.
  for (const id of ['heading', 'sub', 'save-label']) $(id).removeAttribute('data-i18n');
  document.title = t('am.form.editTitle');
  $('heading').textContent = t('am.form.editTitle');
  $('sub').textContent = t('am.form.editSub');
  $('save-label').textContent = t('am.form.saveChanges');
  action = orderedActions(loadLayout()).find((a) => a.id === editingId) ?? null;
  if (action) {
    nameEl.value = actionLabel(action, t).slice(0, NAME_LIMIT);
    promptEl.value = action.prompt || (action.custom ? '' : builtInPrompt(action.id));
    if (!action.custom) $('sub').textContent = t('am.form.customizeSub');
  }
  updateCounter();
  promptEl.focus();
}

function close() {
  currentWindow.close().catch(() => {});
}

// The new mode's id from the service's reply, or '' when it cannot be read.
function newId(reply) {
  try {
    const data = typeof reply === 'string' ? JSON.parse(reply) : reply;
    const id = data?.mode?.value;
    return typeof id === 'string' || typeof id === 'number' ? String(id) : '';
  } catch (_) {
    return '';
  }
}

// Stars the new action and hides the built-in it replaces. The main window
// gets the same change with the saved event and applies it too: its view of
// the shared storage may not hold this write yet when the event arrives, and
// its redraw stores the layout it sees.
function recordNew(id, replaces) {
  recordNewAction(id, replaces);
  return replaces ? { favorite: id, hides: replaces } : { favorite: id };
}

// The first fault of the fields, focusing the field at fault; null when
// both can be saved.
function fault(name, prompt) {
  if (name === '') return [t('am.form.needName'), nameEl];
  if (name.length > NAME_LIMIT) return [t('am.form.nameTooLong', { max: NAME_LIMIT }), nameEl];
  if (prompt === '') return [t('am.form.needPrompt'), promptEl];
  if (prompt.length > promptLimit) return [t('am.form.promptTooLong', { max: promptLimit }), promptEl];
  return null;
}

async function save() {
  if (saveEl.disabled) return;
  const name = nameEl.value.trim();
  const prompt = promptEl.value.trim();
  const wrong = fault(name, prompt);
  if (wrong) {
    showMessage(wrong[0]);
    wrong[1].focus();
    return;
  }
  const updating = editing && (action === null || action.custom);
  let change = {};
  saveEl.disabled = true;
  showMessage(editing ? 'Saving…' : 'Creating…', true);
  try {
    if (updating) {
      await invoke('update_mode', { id: editingId, label: name, prompt });
    } else {
      const id = newId(await invoke('create_mode', { label: name, prompt }));
      if (id !== '') change = recordNew(id, editing ? editingId : null);
    }
  } catch (err) {
    showMessage(errorText(err, editing ? "Couldn't save changes." : "Couldn't create the action."));
    saveEl.disabled = false;
    return;
  }
  try {
    await emitTo('main', 'am-editor-saved', change);
  } catch (err) {
    console.error('[action-editor] cannot tell the main window:', err);
  }
  close();
}

function wire() {
  document.body.classList.add(isMac ? 'macos' : 'windows');
  document.querySelector('.win-ctrl-close').innerHTML = icon('close', 14);
  promptEl.addEventListener('input', updateCounter);
  nameEl.addEventListener('input', updateCounter);
  saveEl.addEventListener('click', save);
  $('cancel').addEventListener('click', close);
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      close();
    } else if (e.key === 'Enter' && (isMac ? e.metaKey : e.ctrlKey)) {
      e.preventDefault();
      save();
    }
  });
}

async function start() {
  await initLanguage();
  wire();
  document.title = t('am.form.title');
  if (editing) {
    loadEditing();
  } else {
    drawStarters();
    updateCounter();
    nameEl.focus();
  }
  invoke('get_byok_config').then((config) => {
    if (config?.enabled === true && config?.has_key === true) setPromptLimit(Infinity);
  }, () => { /* the limit stays */ });
}

start();
