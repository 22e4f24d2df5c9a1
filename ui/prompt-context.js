// The prompt-context window: edits the background text the AI receives
// with every typed trigger. Load, edit with a live count and the prompt
// check, load from a text file, improve with the AI, save (Ctrl+Enter).
// After a save the main window hears `cp-changed` and this window closes.
import '/assets/no-context-menu.js';
import '/assets/platform.js';
import { invoke, emitTo, currentWindow, errorText } from '/assets/backend.js';
import { initLanguage, t, currentLanguage } from '/assets/i18n.js';
import { checkCustomPrompt, PROMPT_WARNINGS } from '/assets/custom-prompt.js';

// The back end keeps at most this many characters.
const MAX_CHARS = 20000;
// A file larger than this is not a prompt; reading it would only freeze
// the window.
const MAX_FILE_BYTES = 1024 * 1024;
const WARNING_KEYS = new Map([[PROMPT_WARNINGS.headings, 'cp.warn.headings'], [PROMPT_WARNINGS.finished, 'cp.warn.finished']]);
const isMac = /Mac/.test(navigator.userAgent);

const $ = (id) => document.getElementById(id);
const text = $('cp-text');
const count = $('cp-count');
const warning = $('cp-warning');
const status = $('cp-status');
const saveButton = $('cp-save');
const improveButton = $('cp-improve');
const fileInput = $('cp-file');

function characters(value) {
  const surrogates = value.match(/[\uD800-\uDBFF][\uDC00-\uDFFF]/g);
  return value.length - (surrogates ? surrogates.length : 0);
}

function showStatus(message) {
  status.textContent = message || '';
}

// The count, the prompt check; `edited` enables Save.
function refresh(edited) {
  const value = text.value;
  const n = characters(value);
  let formatted;
  try {
    formatted = new Intl.NumberFormat(currentLanguage()).format(n);
  } catch (_) {
    formatted = String(n);
  }
  count.textContent = t('cp.chars', { count: formatted });
  count.style.color = n > MAX_CHARS ? 'var(--danger)' : '';
  const check = value.trim() === '' ? undefined : checkCustomPrompt(value);
  const key = check ? WARNING_KEYS.get(check.reason) : undefined;
  warning.textContent = check ? (key ? t(key) : check.reason) : '';
  warning.classList.toggle('show', Boolean(check));
  if (edited) saveButton.disabled = false;
}

function close() {
  currentWindow.close().catch(() => {});
}

async function save() {
  if (saveButton.disabled) return;
  saveButton.disabled = true;
  showStatus('');
  const prompt = text.value;
  try {
    await invoke('set_trigger_custom_prompt', { prompt });
  } catch (err) {
    saveButton.disabled = false;
    showStatus(errorText(err, t('cp.status.saveFailed')));
    return;
  }
  try {
    await emitTo('main', 'cp-changed', { prompt });
  } catch (_) { /* the main window reads the prompt again when it next loads */ }
  close();
}

async function improve() {
  const prompt = text.value.trim();
  if (prompt === '' || improveButton.disabled) return;
  improveButton.disabled = true;
  improveButton.classList.add('busy');
  try {
    const reply = await invoke('improve_trigger_prompt', { prompt });
    if (typeof reply === 'string' && reply.trim() !== '') {
      text.value = reply.trim();
      refresh(true);
    }
  } catch (_) {
    /* a failed improvement changes nothing */
  } finally {
    improveButton.disabled = false;
    improveButton.classList.remove('busy');
  }
}

async function loadFile() {
  const file = fileInput.files && fileInput.files[0];
  fileInput.value = '';
  if (!file) return;
  if (file.size > MAX_FILE_BYTES) {
    showStatus(t('cp.fileTooLarge'));
    return;
  }
  let content;
  try {
    content = await file.text();
  } catch (_) {
    showStatus(t('cp.fileError'));
    return;
  }
  if (content.includes('\u0000')) {
    showStatus(t('cp.fileError'));
    return;
  }
  showStatus('');
  text.value = content;
  refresh(true);
}

function wire() {
  text.addEventListener('input', () => refresh(true));
  saveButton.addEventListener('click', save);
  improveButton.addEventListener('click', improve);
  $('cp-load').addEventListener('click', () => fileInput.click());
  fileInput.addEventListener('change', loadFile);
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
  try {
    await initLanguage();
  } catch (err) {
    console.error('[prompt-context] texts:', err);
  }
  document.title = t('cp.title');
  saveButton.disabled = true;
  wire();
  refresh(false);
  try {
    const prompt = await invoke('get_trigger_custom_prompt');
    if (typeof prompt === 'string') text.value = prompt;
  } catch (_) { /* the field stays empty */ }
  refresh(false);
  text.focus();
  text.setSelectionRange(text.value.length, text.value.length);
}

start();
