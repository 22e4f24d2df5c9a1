// The result window: an answer that is not pasted at once (a question's
// answer, a result held for review, or one the back end could not paste).
// The answer arrives whole or streams in and is revealed a little per
// frame, always as plain text. The user refines it, copies it, inserts it
// into the application it came from, or dismisses the window; a dismissal
// is told to the main window.
import '/assets/no-context-menu.js';
import { invoke, listen, emitTo, currentWindow, errorText } from '/assets/backend.js';
import { initLanguage, t } from '/assets/i18n.js';
import { icon } from '/assets/icons.js';
import { isMac } from '/assets/platform.js';
import { revealStep } from '/actions-render.js';
import { StreamText } from '/assets/stream-text.js';
import { modeBadge } from '/ai-result-model.js';

const MAIN = 'main';
const COPIED_MS = 1500;
const REFINE_ERROR_MS = 1800;
const REFINE_MAX_PX = 120;

const $ = (id) => document.getElementById(id);
const badgeEl = $('badge');
const promptArea = $('prompt-area');
const bodyEl = $('result');
const noticeEl = $('paste-notice');
const refineBox = $('refine');
const refineEl = $('refine-input');
const sendEl = $('refine-send');
const copyEl = $('copy');
const copyAgainEl = $('copy-again');

const state = {
  data: null,        // {prompt, result, mode}
  streaming: false,
  target: '',
  revealed: 0,
  framePending: false,
  pendingFinal: null,
  refining: false,
  notice: '',        // the hint of the paste notice shown, '' for our own line
  error: null,       // the back end's text of a stream that failed, while shown
};

const text = (v) => (typeof v === 'string' ? v : '');
const copyKeys = () => (isMac ? '⌘C' : 'Ctrl+C');
const pasteKeys = () => (isMac ? '⌘V' : 'Ctrl+V');

// ---- Drawing ----

function setBadge(mode) {
  // Drawn from the data from now on, not from the static texts.
  badgeEl.removeAttribute('data-i18n');
  $('prompt-label').removeAttribute('data-i18n');
  const badge = modeBadge(mode, t);
  badgeEl.textContent = badge.text;
  badgeEl.classList.toggle('ask', badge.ask);
  $('prompt-label').textContent = t(badge.promptKey);
}

function setPrompt(prompt) {
  const shown = text(prompt).trim() !== '';
  promptArea.hidden = !shown;
  $('prompt-text').textContent = shown ? prompt : '';
}

// The body's text, in pieces that a growing answer only appends to, so a
// long reveal costs per frame what it adds, not what it shows.
const bodyText = new StreamText(bodyEl);
function showText(value) {
  bodyText.show(value);
}

function clearText() {
  bodyText.reset();
}

function setRefineEnabled(on) {
  refineEl.disabled = !on;
  sendEl.disabled = !on;
  $('insert').disabled = !on;
}

function hideNotice() {
  noticeEl.hidden = true;
}

function showData(payload) {
  const data = { prompt: text(payload.prompt), result: text(payload.result), mode: text(payload.mode) };
  state.data = data;
  state.streaming = false;
  state.pendingFinal = null;
  state.error = null;
  // A reveal frame of an earlier stream may still be on its way: it finds
  // nothing left to reveal and leaves this answer alone.
  state.target = '';
  state.revealed = 0;
  setBadge(data.mode);
  setPrompt(data.prompt);
  bodyEl.classList.remove('failed');
  showText(data.result);
  bodyEl.setAttribute('aria-busy', 'false');
  bodyEl.classList.remove('streaming');
  hideNotice();
  setRefineEnabled(true);
}

// ---- Streaming ----

function onStreamStart(payload) {
  state.streaming = true;
  state.pendingFinal = null;
  state.error = null;
  state.target = '';
  state.revealed = 0;
  state.data = { prompt: text(payload.prompt), result: '', mode: text(payload.mode) };
  setBadge(state.data.mode);
  setPrompt(state.data.prompt);
  bodyEl.classList.remove('failed');
  clearText();
  bodyEl.setAttribute('aria-busy', 'true');
  bodyEl.classList.add('streaming');
  hideNotice();
  setRefineEnabled(false);
}

function scheduleFrame() {
  if (state.framePending) return;
  state.framePending = true;
  requestAnimationFrame(revealFrame);
}

// Scrolls the body to its end. Called at the start of a frame, before the
// text changes, while the layout of the last frame is still clean: the
// read costs nothing then, where after the change it would lay the whole
// answer out again inside the script.
function followEnd() {
  bodyEl.scrollTop = bodyEl.scrollHeight;
}

function revealFrame() {
  state.framePending = false;
  // Only a stream under way, or its end, is revealed.
  if (!state.streaming && !state.pendingFinal) return;
  followEnd();
  if (state.revealed < state.target.length) {
    state.revealed = revealStep(state.revealed, state.target.length);
    const shown = state.target.slice(0, state.revealed);
    showText(shown);
    if (state.data) state.data.result = shown;
    scheduleFrame();
    return;
  }
  if (state.pendingFinal) finish();
}

function onChunk(payload) {
  if (!state.streaming) return;
  state.target = text(payload.accumulated);
  scheduleFrame();
}

// An end that comes without its start (the page loaded late) still shows
// the answer, revealed from the beginning.
function onStreamDone(payload) {
  state.error = null;
  state.target = text(payload.result);
  state.pendingFinal = { prompt: text(payload.prompt), result: text(payload.result), mode: text(payload.mode) };
  // Without the start, the badge and the prompt come with the end, before
  // the reveal, not after it.
  if (!state.streaming && !state.data) {
    setBadge(state.pendingFinal.mode);
    setPrompt(state.pendingFinal.prompt);
  }
  if (state.revealed >= state.target.length) finish();
  else scheduleFrame();
}

// A stream that failed: the dots give way to the back end's text, and
// Dismiss is the way out (there is no answer to refine or insert).
function drawError() {
  const head = document.createElement('strong');
  head.className = 'result-error-title';
  head.textContent = t('result.streamFailed');
  const detail = document.createElement('span');
  detail.className = 'result-error-text';
  detail.textContent = state.error;
  // The text pieces go with the answer they held; the next answer starts anew.
  bodyText.reset();
  bodyEl.append(head, detail);
}

function onStreamError(payload) {
  const message = text(payload.message).trim();
  state.error = message !== '' ? message : t('shell.somethingWrong');
  state.streaming = false;
  state.pendingFinal = null;
  state.target = '';
  state.revealed = 0;
  bodyEl.classList.remove('streaming');
  bodyEl.classList.add('failed');
  bodyEl.setAttribute('aria-busy', 'false');
  drawError();
  hideNotice();
  setRefineEnabled(false);
  $('dismiss').focus();
}

function finish() {
  bodyEl.classList.remove('failed');
  const final = state.pendingFinal;
  state.pendingFinal = null;
  state.streaming = false;
  if (final) {
    state.data = { ...final };
    setPrompt(final.prompt);
    showText(final.result);
    requestAnimationFrame(followEnd);
  }
  bodyEl.classList.remove('streaming');
  bodyEl.setAttribute('aria-busy', 'false');
  setBadge(state.data?.mode ?? '');
  setRefineEnabled(true);
}

// ---- Refine ----

function fitRefine() {
  refineEl.style.height = 'auto';
  refineEl.style.height = `${Math.min(refineEl.scrollHeight, REFINE_MAX_PX)}px`;
}

async function refine() {
  const instruction = refineEl.value.trim();
  if (instruction === '' || !state.data || state.streaming || state.refining) return;
  state.refining = true;
  setRefineEnabled(false);
  refineBox.classList.remove('error');
  sendEl.classList.add('loading');
  bodyEl.classList.add('streaming');
  try {
    const refined = text(await invoke('refine_preview', { text: state.data.result, instruction }));
    state.data.result = refined;
    showText(refined);
    bodyEl.scrollTop = 0;
    refineEl.value = '';
    fitRefine();
    setRefineEnabled(true);
    refineEl.focus();
  } catch (err) {
    refineBox.classList.add('error');
    sendEl.title = errorText(err, t('shell.somethingWrong'));
    setTimeout(() => {
      sendEl.title = t('result.refine.title');
      refineBox.classList.remove('error');
    }, REFINE_ERROR_MS);
    setRefineEnabled(true);
  } finally {
    state.refining = false;
    sendEl.classList.remove('loading');
    bodyEl.classList.remove('streaming');
  }
}

// ---- Copy, paste notice, insertion, dismissal ----

function drawCopyLabel() {
  copyEl.classList.remove('copied');
  copyEl.replaceChildren(document.createTextNode(`${t('common.copy')} `));
  const cap = document.createElement('kbd');
  cap.textContent = copyKeys();
  copyEl.append(cap);
}

async function writeClipboard(value) {
  await navigator.clipboard.writeText(value);
}

let copyTimer = 0;
async function copyResult() {
  if (!state.data) return;
  try {
    await writeClipboard(state.data.result);
  } catch (err) {
    console.error('[ai-result] copy:', err);
    return;
  }
  copyEl.textContent = `✓ ${t('common.copied')}`;
  copyEl.classList.add('copied');
  clearTimeout(copyTimer);
  copyTimer = setTimeout(drawCopyLabel, COPIED_MS);
}

let copyAgainTimer = 0;
async function copyAgain() {
  let label;
  try {
    await writeClipboard(state.data?.result ?? '');
    label = t('common.copied');
  } catch (_) {
    label = t('common.copyFailed');
  }
  copyAgainEl.textContent = label;
  clearTimeout(copyAgainTimer);
  copyAgainTimer = setTimeout(() => { copyAgainEl.textContent = t('result.copyAgain'); }, COPIED_MS);
}

// The notice's own line: the back end's hint, else ours in the language of
// the moment.
function drawNotice() {
  $('notice-message').textContent = state.notice !== '' ? state.notice
    : t('result.pasteNotice.msg', { keys: pasteKeys() });
}

function showNotice(message) {
  if (state.data) writeClipboard(state.data.result).catch(() => {});
  state.notice = text(message).trim();
  drawNotice();
  noticeEl.hidden = false;
  noticeEl.scrollIntoView({ block: 'nearest' });
}

function closeWindow() {
  currentWindow.close().catch((err) => console.error('[ai-result] close:', err));
}

// The back end closes this window once the text is in, and tells the main
// window of the insertion itself (this page is gone by then).
async function insert() {
  if (!state.data || state.streaming) return;
  hideNotice();
  try {
    await invoke('apply_ai_result', { result: state.data.result });
  } catch (_) {
    showNotice('');
    return;
  }
  closeWindow();
}

async function dismiss() {
  try {
    await emitTo(MAIN, 'ai-result-dismiss', {});
  } catch (err) {
    console.error('[ai-result] dismiss event:', err);
  }
  closeWindow();
}

// ---- Keyboard ----

function hasSelection() {
  const active = document.activeElement;
  if (active instanceof HTMLTextAreaElement || active instanceof HTMLInputElement) {
    return active.selectionStart !== active.selectionEnd;
  }
  return (window.getSelection()?.toString() ?? '') !== '';
}

function onKey(e) {
  if (e.target === refineEl) {
    if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
      e.preventDefault();
      refine();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      refineEl.blur();
    }
    return;
  }
  if (e.key === 'Escape') {
    e.preventDefault();
    dismiss();
  } else if ((isMac ? e.metaKey : e.ctrlKey) && e.key.toLowerCase() === 'c' && !e.shiftKey && !e.altKey) {
    if (hasSelection()) return;
    e.preventDefault();
    copyResult();
  }
}

// ---- Start ----

function wire() {
  const platform = isMac ? 'macos' : 'windows';
  document.body.classList.add(platform);
  document.querySelector('.win-ctrl-minimize').innerHTML = icon('minus', 14);
  $('close').innerHTML = icon('close', 14);
  $('notice-icon').innerHTML = icon('clipboard', 18);
  sendEl.innerHTML = icon('arrow', 16);
  $('close').addEventListener('click', dismiss);
  $('dismiss').addEventListener('click', dismiss);
  copyEl.addEventListener('click', copyResult);
  copyAgainEl.addEventListener('click', copyAgain);
  $('try-again').addEventListener('click', insert);
  $('insert').addEventListener('click', insert);
  sendEl.addEventListener('click', refine);
  refineEl.addEventListener('input', () => {
    refineBox.classList.remove('error');
    fitRefine();
  });
  document.addEventListener('keydown', onKey);
  drawCopyLabel();
  // A language chosen in another window: the texts drawn here follow.
  new MutationObserver(() => {
    initLanguage().then(() => {
      document.title = t('home.result.label');
      drawCopyLabel();
      if (!noticeEl.hidden) drawNotice();
      if (state.data) setBadge(state.data.mode);
      if (state.error !== null) drawError();
    }, () => {});
  }).observe(document.documentElement, { attributes: true, attributeFilter: ['lang'] });
}

async function start() {
  // Subscribed before the language table loads: what the back end sends
  // meanwhile is drawn in English and redrawn once the table is in.
  const subscribed = Promise.all([
    listen('ai-result-data', (e) => showData(e.payload ?? {})),
    listen('ai-result-stream-start', (e) => onStreamStart(e.payload ?? {})),
    listen('stream-chunk', (e) => onChunk(e.payload ?? {})),
    listen('ai-result-stream-done', (e) => onStreamDone(e.payload ?? {})),
    listen('ai-result-error', (e) => onStreamError(e.payload ?? {})),
    listen('ai-result-paste-failed', (e) => showNotice(e.payload?.hint)),
  ]).catch((err) => console.error('[ai-result] listen:', err));
  await initLanguage().catch((err) => console.error('[ai-result] language:', err));
  wire();
  document.title = t('home.result.label');
  if (state.data) setBadge(state.data.mode);
  if (!noticeEl.hidden) drawNotice();
  if (state.error !== null) drawError();
  await subscribed;
  try {
    const data = await invoke('get_ai_result_data');
    // A stream that failed before this page loaded left its error here.
    if (data && text(data.error) !== '') onStreamError({ message: data.error });
    else if (data && text(data.result) !== '') showData(data);
  } catch (err) {
    console.log('[ai-result] no pending result:', err);
  }
}

start();
