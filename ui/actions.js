// The quick-actions pop-up: shows the text captured from the application in
// front, offers the action list, a typed instruction, the language step and
// the workflows, runs the choice through the back end, and in window mode
// reveals the streamed answer with Insert, Copy and follow-ups.
//
// The view is the panel's data-view; the stylesheet alone decides from it and
// from the other data- markers which regions show. Outside text (the
// selection, answers, errors, names) only ever goes in as text.
import '/assets/no-context-menu.js';
import { invoke, listen, currentWindow, send, errorText } from '/assets/backend.js';
import { t, initLanguage } from '/assets/i18n.js';
import { icon } from '/assets/icons.js';
import { highlight } from '/assets/utils.js';
import { loadLayout, saveLayout, orderedActions, visibleActions } from '/assets/quick-actions.js';
import { searchLanguages, recordRecentLanguage, splitFlag } from '/assets/translate-languages.js';
import { loadWorkflows, workflowCallId } from '/assets/workflows.js';
import { showLongText } from '/assets/stream-text.js';
import {
  LONG_RESULT, resultBlocks, appendKeepsBlocks, previewText, revealStep, loadingKey, insertLabel, hintPieces, formattingHtml,
} from '/actions-render.js';

const OUTPUT_KEY = 'actions-output-mode';
const RUNS_KEY = 'twk-actions-run';
const POLLS = 50;
const POLL_GAP_MS = 100;
// After the pop-up became usable with no text, the capture's end is looked
// for a minute longer.
const LATE_POLLS = 600;
const CLOSE_FADE_MS = 130;
const WORKFLOW_CLOSE_MS = 1500;
const INSERTED_CLOSE_MS = 500;
// A capture longer than this stays in the closed text card until the user
// opens it: laying out a wrapped text area of a megabyte takes the browser
// seconds, and the strip already shows what was captured.
const LARGE_TEXT = 20000;

const $ = (id) => document.getElementById(id);
const panel = $('panel');
const textCard = $('text-card');
const prompt = $('prompt');
const promptRow = $('prompt-row');
const area = $('result-area');
const actionList = $('action-list');
const langList = $('lang-list');
const followRows = $('follow-rows');
const rowInsert = $('row-insert');
const rowCopy = $('row-copy');
const rowRetry = $('row-retry');
const hintLine = $('hint-line');

const S = {
  outputMode: 'window',
  captured: '',
  accepted: false,
  // The empty text taken when the capture had not ended in time: the
  // capture's own text may still take its place.
  standIn: false,
  captureToken: 0,
  app: '',
  workflows: [],
  lastListed: null,
  view: 'capture',
  textScale: 1,
  selected: null,
  // The result view.
  streaming: false,
  target: '',
  revealed: 0,
  frame: 0,
  pendingFinal: null,
  currentMode: null,
  currentResult: '',
  resultInput: '',
  error: false,
  insertHidden: false,
  // One manual-paste fallback per run, whichever report comes first.
  fallbackShown: false,
  // This page asked for a streamed answer that has not started yet.
  awaitingStream: false,
  closing: false,
  // An Insert of this pop-up waits for the back end's reply.
  delivering: false,
};

// ---- small helpers -------------------------------------------------------

function setIcon(el, name, size = 16) {
  el.innerHTML = icon(name, size);
}

function readStorage(key) {
  try {
    return localStorage.getItem(key);
  } catch (_) {
    return null;
  }
}

function writeStorage(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch (_) { /* nothing to keep */ }
}

function mark(name, on, value = '') {
  if (on) panel.setAttribute(`data-${name}`, value);
  else panel.removeAttribute(`data-${name}`);
}

function actionLabel(action) {
  if (action.custom) return action.label;
  const key = `mode.${action.id}`;
  const text = t(key);
  return text === key ? action.label : text;
}

function modeLabel(mode) {
  const found = orderedActions(loadLayout()).find((a) => a.id === mode);
  return found ? actionLabel(found) : String(mode ?? '');
}

function isVisible(el) {
  return el.checkVisibility ? el.checkVisibility() : el.offsetParent !== null;
}

function nextFrame() {
  return new Promise((resolve) => requestAnimationFrame(() => resolve()));
}

// ---- views ---------------------------------------------------------------

function setView(view) {
  if ((view === 'input' || view === 'result') && textCard.value.trim() !== '') S.captured = textCard.value.trim();
  S.view = view;
  if (view !== 'input') S.standIn = false;
  panel.dataset.view = view;
  panel.classList.toggle('is-busy', view === 'loading');
  prompt.disabled = view === 'loading';
  $('send').disabled = view === 'loading' || (view === 'result' && S.streaming);
  mark('needs', false);
  if (view !== 'input') mark('empty', false);
  if (view === 'input' && S.captured.trim() !== '') setContextOpen(textCard.value.length <= LARGE_TEXT);
  else if (view !== 'picker') setContextOpen(false);
  if (view === 'input') refreshStrip();
  if (view === 'input' || view === 'result') filter();
}

function takeCardText() {
  if (textCard.value.trim() !== '') S.captured = textCard.value.trim();
}

function setContextOpen(open) {
  mark('context', open, 'open');
  $('context-strip').setAttribute('aria-expanded', open ? 'true' : 'false');
  if (open) updateCardScroll();
}

function close() {
  if (S.closing) return;
  S.closing = true;
  panel.classList.add('is-closing');
  setTimeout(() => { currentWindow.close().catch(() => {}); }, CLOSE_FADE_MS);
}

// ---- capture -------------------------------------------------------------

// The capture's text once it has ended, else null.
async function endedCapture() {
  try {
    const status = await invoke('get_actions_capture_status');
    if (status && status.done === true) return typeof status.text === 'string' ? status.text : '';
  } catch (_) { /* not done yet */ }
  return null;
}

const pause = () => new Promise((r) => setTimeout(r, POLL_GAP_MS));

async function pollCapture(token) {
  const live = () => token === S.captureToken && !S.closing;
  for (let i = 0; i < POLLS; i += 1) {
    if (S.accepted || !live()) return;
    const text = await endedCapture();
    if (text !== null) {
      accept(text, token);
      return;
    }
    await pause();
  }
  if (S.accepted || !live()) return;
  let text = '';
  try {
    const got = await invoke('get_actions_text');
    text = typeof got === 'string' ? got : '';
  } catch (_) { text = ''; }
  // The pop-up is usable now; an empty text stands in for the capture
  // until it ends.
  if (!accept(text, token) || text.trim() !== '') return;
  S.standIn = true;
  for (let i = 0; i < LATE_POLLS && S.standIn && live(); i += 1) {
    await pause();
    const late = await endedCapture();
    if (late !== null) {
      accept(late, token);
      break;
    }
  }
  if (token === S.captureToken) S.standIn = false;
}

// The card and the field hold nothing typed and no language is being
// chosen. A run or the workflows end the stand-in for good: they leave the
// input view.
function untouched() {
  return textCard.value === '' && prompt.value === '' && !panel.hasAttribute('data-needs');
}

// Takes the capture's text, once; a later text with something in it takes
// the place of an empty stand-in that the person has not started on.
function accept(text, token = S.captureToken) {
  if (token !== S.captureToken) return false;
  if (S.accepted && !(S.standIn && text.trim() !== '' && untouched())) return false;
  S.accepted = true;
  S.standIn = false;
  S.captured = text;
  if (text.trim() !== '') {
    textCard.wrap = text.length > LARGE_TEXT ? 'off' : 'soft';
    textCard.value = text;
  }
  setView('input');
  $('send').disabled = false;
  refreshStrip();
  requestAnimationFrame(() => (text.trim() !== '' ? prompt : textCard).focus());
  return true;
}

function onCaptureStart() {
  S.accepted = false;
  S.captureToken += 1;
  setView('capture');
  pollCapture(S.captureToken);
}

function onContext(payload) {
  const p = payload && typeof payload === 'object' ? payload : {};
  if (typeof p.textScale === 'number' && p.textScale > 0) {
    S.textScale = p.textScale;
    document.documentElement.style.setProperty('--s', String(p.textScale));
  }
  S.app = typeof p.app === 'string' ? p.app : '';
  accept(typeof p.text === 'string' ? p.text : '');
}

// ---- context strip and text card -----------------------------------------

function refreshStrip() {
  const text = S.captured.trim();
  $('context-app').textContent = S.app;
  $('context-app').hidden = S.app === '';
  $('context-preview').textContent = previewText(text);
  $('context-count').textContent = text.length ? t('actions.chars', { n: text.length.toLocaleString() }) : '';
  mark('empty', S.view === 'input' && text === '');
}

function updateCardScroll() {
  textCard.classList.toggle('can-scroll', textCard.scrollHeight > textCard.clientHeight + 1);
}

// ---- rows and the current list -------------------------------------------

function makeRow({ iconName, label, kind, id, html }) {
  const row = document.createElement('div');
  row.className = 'row';
  row.setAttribute('role', 'option');
  row.dataset.kind = kind;
  if (id !== undefined) row.dataset.id = id;
  const ic = document.createElement('span');
  ic.className = 'row-icon';
  setIcon(ic, iconName);
  const text = document.createElement('span');
  text.className = 'row-label';
  if (html !== undefined) text.innerHTML = highlight(html.text, html.query);
  else text.textContent = label;
  row.append(ic, text);
  return row;
}

function renderActions() {
  const layout = loadLayout();
  const favs = new Set(layout.favorites);
  actionList.replaceChildren(...visibleActions(layout).map((a) => {
    const row = makeRow({ iconName: a.icon, label: actionLabel(a), kind: 'action', id: a.id });
    if (favs.has(a.id)) row.classList.add('is-fav');
    return row;
  }));
  updateScrollMarks(actionList);
}

function currentList() {
  if (S.view === 'result' && S.error) return [...$('error-rows').querySelectorAll('.row')];
  if (S.view === 'result') return [...panel.querySelectorAll('#typed-rows .row, #deliver-rows .row, #follow-rows .row')];
  if (panel.dataset.needs === 'language') return [...langList.querySelectorAll('.row')];
  if (panel.hasAttribute('data-nomatch')) return [...$('typed-rows').querySelectorAll('.row')];
  return [...actionList.querySelectorAll('.row')];
}

// Rows are hidden one by one (the filter) or by their list (the stylesheet);
// each list's own visibility is read once.
function visibleRows() {
  const lists = new Map();
  return currentList().filter((row) => {
    if (row.hidden) return false;
    const list = row.parentElement;
    if (!lists.has(list)) lists.set(list, isVisible(list));
    return lists.get(list);
  });
}

// The lower-cased label the filter matches, kept per row.
const searchText = new WeakMap();
function rowText(row) {
  let text = searchText.get(row);
  if (text === undefined) {
    text = row.querySelector('.row-label').textContent.toLowerCase();
    searchText.set(row, text);
  }
  return text;
}

function select(row, { scroll = true } = {}) {
  if (S.selected && S.selected !== row) S.selected.classList.remove('is-selected');
  S.selected = row || null;
  for (const r of panel.querySelectorAll('.row[aria-selected="true"]')) r.setAttribute('aria-selected', 'false');
  if (!row) {
    prompt.removeAttribute('aria-activedescendant');
    return;
  }
  row.classList.add('is-selected');
  row.setAttribute('aria-selected', 'true');
  if (!row.id) row.id = `row-${Math.random().toString(36).slice(2, 9)}`;
  prompt.setAttribute('aria-activedescendant', row.id);
  if (scroll) row.scrollIntoView({ block: 'nearest' });
}

function selectFirst() {
  select(visibleRows()[0] || null);
}

function moveSelection(step) {
  const rows = visibleRows();
  if (!rows.length) return;
  const at = rows.indexOf(S.selected);
  const next = at < 0 ? (step > 0 ? 0 : rows.length - 1) : (at + step + rows.length) % rows.length;
  select(rows[next]);
}

function updateScrollMarks(list) {
  const scrolls = list.scrollHeight > list.clientHeight + 1;
  list.classList.toggle('can-scroll', scrolls);
  list.classList.toggle('at-end', !scrolls || list.scrollTop + list.clientHeight >= list.scrollHeight - 2);
}

// Filtering on every edit of the field and after entering input or result.
function filter() {
  if (panel.dataset.needs === 'language') {
    renderLanguages(prompt.value.trim());
    return;
  }
  const typed = prompt.value.trim();
  const q = typed.toLowerCase();
  const inResult = S.view === 'result';
  const rows = inResult ? [...followRows.querySelectorAll('.row')] : [...actionList.querySelectorAll('.row')];
  let matched = 0;
  for (const row of rows) {
    const hit = q === '' || rowText(row).includes(q);
    if (row.hidden === hit) row.hidden = !hit;
    if (hit) matched += 1;
  }
  const nomatch = q !== '' && matched === 0;
  if (inResult) {
    const filtering = q !== '';
    rowInsert.hidden = S.insertHidden || filtering;
    rowCopy.hidden = filtering;
    $('row-back').hidden = filtering;
    rowRetry.hidden = !S.currentMode || filtering;
    $('row-back-actions').hidden = filtering;
    if (nomatch) for (const row of rows) if (row.hidden) row.hidden = false;
    $('keep-label').hidden = rows.length === 0;
  }
  mark('nomatch', nomatch);
  $('row-run-label').textContent = t('actions.runThis', { q: typed });
  // In the result the follow-ups stay under their label even when nothing
  // matched: they show again, dimmed, beside the typed instruction.
  let label = '';
  if (inResult) label = t('actions.keepGoing');
  else if (q === '' || matched > 0) label = t('actions.list.label');
  (inResult ? $('keep-label') : $('list-label')).textContent = label;
  updateScrollMarks(inResult ? followRows : actionList);
  selectFirst();
}

// ---- running -------------------------------------------------------------

function noTextReaction() {
  mark('empty', true);
  send('show_app_toast', {
    title: t('palette.noTextSelected'),
    message: t('actions.noText.message'),
    toastType: 'warning',
  });
}

function showLoading(label) {
  $('loading-label').textContent = label;
  setView('loading');
}

function loadingLabel(mode, language) {
  const { key, params } = loadingKey(mode, language);
  return t(key, params);
}

// Runs an action whose answer streams into this page. A stream's events name
// no run: only a page that asked for one takes a stream's start or failure,
// so a fresh opening is never put on the result of a stream that an earlier
// opening started and that ends (or is cut) only now.
async function executeInWindow(args) {
  S.awaitingStream = true;
  try {
    return await invoke('actions_execute', { ...args, showInWindow: true });
  } catch (err) {
    S.awaitingStream = false;
    throw err;
  }
}

async function runListed(mode, language = null) {
  if (S.captured.trim() === '') {
    noTextReaction();
    return;
  }
  S.lastListed = mode;
  showLoading(loadingLabel(mode, language));
  const windowMode = S.outputMode === 'window';
  try {
    const args = { mode, text: S.captured, customPrompt: null, showInWindow: windowMode, language };
    await (windowMode ? executeInWindow(args) : invoke('actions_execute', args));
    if (!windowMode) close();
  } catch (err) {
    if (S.view === 'loading') {
      showError(errorText(err, t(windowMode ? 'actions.error.notThrough' : 'actions.error.couldntRun')));
    }
  }
}

async function runTyped(instruction) {
  const text = String(instruction ?? '').trim();
  if (!text) return;
  if (S.view === 'result' && S.currentResult !== '') S.captured = S.currentResult;
  const args = { mode: 'natural', text: S.captured || '', customPrompt: text, showInWindow: S.outputMode === 'window' };
  if (S.outputMode === 'window') {
    showLoading(t('actions.loading'));
    try {
      await executeInWindow(args);
    } catch (err) {
      if (S.view === 'loading') showError(errorText(err, t('actions.error.notThrough')));
    }
    return;
  }
  try {
    await invoke('actions_execute', args);
    close();
  } catch (err) {
    showError(errorText(err, t('actions.error.couldntRun')));
  }
}

function activateActionRow(row) {
  if (S.view === 'loading') return;
  select(row, { scroll: false });
  const action = orderedActions(loadLayout()).find((a) => a.id === row.dataset.id);
  if (!action) return;
  mark('needs', false);
  if (action.id === 'translate') enterLanguageStep();
  else if (action.custom && action.prompt.trim() !== '') runTyped(action.prompt);
  else runListed(action.id);
}

// ---- language step -------------------------------------------------------

const GROUP_KEYS = Object.freeze({
  __proto__: null,
  Recent: 'recent',
  Popular: 'popular',
  European: 'european',
  'Middle East & Africa': 'middleEast',
  'South & Southeast Asia': 'southAsia',
  'East Asia': 'eastAsia',
  'Americas & other': 'americas',
});

function enterLanguageStep() {
  mark('needs', true, 'language');
  prompt.value = '';
  resizePrompt();
  prompt.placeholder = t('actions.lang.placeholder');
  $('list-label').textContent = t('actions.translateTo');
  mark('nomatch', false);
  renderLanguages('');
  prompt.focus();
}

function leaveLanguageStep() {
  mark('needs', false);
  langList.replaceChildren();
  prompt.value = '';
  resizePrompt();
  prompt.placeholder = t('actions.prompt.placeholder');
  filter();
  prompt.focus();
}

// Flags are emoji; where the system has no colour emoji font they would
// show as empty boxes, so the country's letters stand in for them.
let colorEmoji;
function hasColorEmoji() {
  if (colorEmoji !== undefined) return colorEmoji;
  colorEmoji = false;
  try {
    const canvas = document.createElement('canvas');
    canvas.width = 16;
    canvas.height = 16;
    const g = canvas.getContext('2d', { willReadFrequently: true });
    g.textBaseline = 'top';
    g.font = '14px sans-serif';
    g.fillText('\u{1F1E9}\u{1F1EA}', 0, 0);
    const d = g.getImageData(0, 0, 16, 16).data;
    for (let i = 0; i < d.length; i += 4) {
      if (d[i + 3] && (d[i] !== d[i + 1] || d[i + 1] !== d[i + 2])) {
        colorEmoji = true;
        break;
      }
    }
  } catch (_) { /* no canvas: letters */ }
  return colorEmoji;
}

function flagLetters(flag) {
  const points = [...flag].map((c) => c.codePointAt(0));
  if (points.length === 2 && points.every((p) => p >= 0x1F1E6 && p <= 0x1F1FF)) {
    return String.fromCharCode(...points.map((p) => p - 0x1F1E6 + 65));
  }
  // A subdivision flag (black flag, tag letters, cancel tag): "gbwls" is WLS.
  const tags = points.filter((p) => p >= 0xE0061 && p <= 0xE007A).map((p) => String.fromCharCode(p - 0xE0061 + 65));
  return tags.length > 2 ? tags.slice(2).join('') : '';
}

function flagElement(flag) {
  const el = document.createElement('span');
  el.className = 'row-icon flag';
  el.setAttribute('aria-hidden', 'true');
  if (hasColorEmoji()) {
    el.textContent = flag;
    return el;
  }
  const letters = flagLetters(flag);
  if (letters) {
    el.classList.add('flag-code');
    el.textContent = letters;
  } else {
    setIcon(el, 'globe');
  }
  return el;
}

function renderLanguages(query) {
  const back = makeRow({ iconName: 'undo', label: t('actions.backToActions'), kind: 'lang-back' });
  const nodes = [back];
  let first = null;
  for (const group of searchLanguages(query)) {
    const box = document.createElement('div');
    box.className = 'lang-group';
    box.setAttribute('role', 'group');
    const label = document.createElement('div');
    label.className = 'group-label';
    label.textContent = GROUP_KEYS[group.label] ? t(`actions.langGroup.${GROUP_KEYS[group.label]}`) : group.label;
    box.append(label);
    for (const lang of group.langs) {
      const { flag, name } = splitFlag(lang.label);
      const row = document.createElement('div');
      row.className = 'row';
      row.setAttribute('role', 'option');
      row.dataset.kind = 'lang';
      row.dataset.value = lang.value;
      const f = flagElement(flag);
      const n = document.createElement('span');
      n.className = 'row-label';
      if (query) n.innerHTML = highlight(name, query);
      else n.textContent = name;
      row.append(f, n);
      box.append(row);
      first = first || row;
    }
    nodes.push(box);
  }
  langList.replaceChildren(...nodes);
  langList.scrollTop = 0;
  updateScrollMarks(langList);
  select(first || back);
}

function chooseLanguage(value) {
  recordRecentLanguage(value);
  mark('needs', false);
  langList.replaceChildren();
  prompt.value = '';
  resizePrompt();
  prompt.placeholder = t('actions.prompt.placeholder');
  runListed('translate', value);
}

// ---- typed instruction saved as an action --------------------------------

let saving = false;
async function saveInstruction() {
  const text = prompt.value.trim();
  if (!text || saving) return;
  saving = true;
  const label = $('row-save-label');
  const ic = $('row-save-icon');
  const row = $('row-save');
  label.textContent = t('actions.saving');
  try {
    const reply = JSON.parse(await invoke('create_mode', { label: text, prompt: text }));
    const mode = reply && typeof reply === 'object' ? reply.mode : null;
    const id = mode && typeof mode.value === 'string' && mode.value ? mode.value : null;
    try {
      const list = JSON.parse(await invoke('fetch_modes', { refresh: true }));
      if (Array.isArray(list)) {
        if (id && !list.some((m) => m && m.value === id)) {
          list.push({ value: id, label: mode.label || text, prompt: mode.prompt || text, custom: true });
        }
        writeStorage('cached-modes', JSON.stringify(list));
      }
    } catch (_) { /* the stored copy stays */ }
    if (id) {
      const layout = loadLayout();
      if (!layout.favorites.includes(id)) layout.favorites.push(id);
      layout.order = [id, ...layout.order.filter((x) => x !== id)];
      saveLayout(layout);
    }
    setIcon(ic, 'check');
    label.textContent = t('actions.saved');
    row.classList.add('is-done');
    setTimeout(() => {
      setIcon(ic, 'plus');
      label.textContent = t('actions.saveAction');
      row.classList.remove('is-done');
    }, 1400);
    prompt.value = '';
    resizePrompt();
    renderActions();
    filter();
    const added = id && [...actionList.querySelectorAll('.row')].find((r) => r.dataset.id === id);
    if (added) select(added);
  } catch (err) {
    label.textContent = errorText(err, t('actions.saveFailed'));
    row.classList.add('is-failed');
    setTimeout(() => {
      label.textContent = t('actions.saveAction');
      row.classList.remove('is-failed');
    }, 2400);
  } finally {
    saving = false;
  }
}

// ---- workflows -----------------------------------------------------------

async function startWorkflows() {
  S.workflows = await loadWorkflows();
  const n = S.workflows.length;
  panel.dataset.workflows = String(n);
  $('workflow-sub').textContent = n ? t('actions.workflowsAvailable', { n }) : '';
  renderPicker();
}

function stepsLine(wf) {
  const steps = Array.isArray(wf.steps) ? wf.steps : [];
  const count = t(steps.length === 1 ? 'actions.step' : 'actions.steps', { n: steps.length });
  const labels = steps.map((s) => String((s && (s.output_label || s.mode)) || '').trim()).filter(Boolean);
  if (labels.length) return `${count} · ${labels.join(' › ')}`;
  if (typeof wf.description === 'string' && wf.description.trim()) return `${count} · ${wf.description}`;
  return count;
}

function renderPicker() {
  const list = $('picker-list');
  list.replaceChildren(...S.workflows.map((wf) => {
    const item = document.createElement('button');
    item.type = 'button';
    item.className = 'picker-item';
    item.dataset.id = String(wf.id ?? '');
    const body = document.createElement('span');
    body.className = 'picker-body';
    const name = document.createElement('span');
    name.className = 'picker-name';
    name.textContent = String(wf.name ?? '');
    if (String(wf.id ?? '').startsWith('user_')) {
      const tag = document.createElement('span');
      tag.className = 'tag';
      tag.textContent = t('actions.custom');
      name.append(' ', tag);
    }
    const desc = document.createElement('span');
    desc.className = 'picker-desc';
    desc.textContent = stepsLine(wf);
    body.append(name, desc);
    const run = document.createElement('span');
    run.className = 'picker-run';
    run.textContent = t('actions.run');
    item.append(body, run);
    item.addEventListener('click', () => runWorkflow(wf));
    return item;
  }));
  $('picker-empty').hidden = S.workflows.length > 0;
}

async function runWorkflow(wf) {
  if (S.captured.trim() === '') {
    noTextReaction();
    return;
  }
  const id = String(wf.id ?? '');
  send('diag_note', { line: `panel: run workflow ${id}` });
  const name = String(wf.name ?? '');
  showLoading(name ? `${t('actions.running')} ${name}` : t('actions.running'));
  let failed = null;
  const call = invoke('execute_workflow', { workflowId: workflowCallId(id), text: S.captured })
    .catch((err) => { failed = err; });
  await Promise.race([call, new Promise((r) => setTimeout(r, WORKFLOW_CLOSE_MS))]);
  if (failed !== null) showError(errorText(failed, t('actions.error.workflow')));
  else close();
}

// ---- improve and the field -----------------------------------------------

async function improve() {
  const btn = $('improve');
  const text = prompt.value.trim();
  if (!text) {
    prompt.focus();
    prompt.placeholder = t('actions.improve.placeholder');
    return;
  }
  btn.disabled = true;
  btn.classList.add('improving');
  try {
    const better = await invoke('improve_instruction', { prompt: text });
    if (typeof better === 'string' && better.trim()) {
      prompt.value = better.trim();
      resizePrompt();
      prompt.focus();
    }
  } catch (err) {
    btn.classList.add('improve-error');
    btn.title = errorText(err, t('actions.improve.failed'));
    setTimeout(() => {
      btn.classList.remove('improve-error');
      btn.title = t('actions.improve.title');
    }, 3000);
  } finally {
    btn.disabled = false;
    btn.classList.remove('improving');
  }
}

function resizePrompt() {
  const cs = getComputedStyle(prompt);
  const min = parseFloat(cs.minHeight) || 24;
  const max = parseFloat(cs.maxHeight) || 160;
  prompt.style.height = 'auto';
  // One reading of the text's height: read again after the height is set,
  // it would lay the pop-up out a second time for the same answer.
  const content = prompt.scrollHeight;
  const h = Math.min(max, Math.max(min, content));
  prompt.style.height = `${h}px`;
  prompt.style.overflowY = content > max ? 'auto' : 'hidden';
  promptRow.classList.toggle('is-grown', h > min + 2);
  promptRow.classList.toggle('has-text', prompt.value.trim() !== '');
}

function setOutputMode(mode) {
  S.outputMode = mode;
  const on = mode === 'window';
  const toggle = $('output-toggle');
  toggle.setAttribute('aria-checked', on ? 'true' : 'false');
  toggle.classList.toggle('is-on', on);
  $('output-label').textContent = t(on ? 'actions.output.window' : 'actions.output.paste');
}

// ---- the result view -----------------------------------------------------

const plainText = (block) => (block.kind === 'p' && block.lines.every((l) => l.every((piece) => !piece.code))
  ? block.lines.map((l) => l.map((piece) => piece.text).join('')).join('\n') : null);

// A long paragraph of plain text goes into pieces that a growing answer
// only appends to (line breaks kept by the paragraph's own white-space).
const LONG_PARAGRAPH = 1024;

function blockElement(block) {
  const el = document.createElement(block.kind);
  const plain = plainText(block);
  if (plain !== null && plain.length > LONG_PARAGRAPH) {
    el.style.whiteSpace = 'pre-line';
    el.stream = showLongText(el, plain);
    return el;
  }
  const addPieces = (parent, pieces) => {
    for (const piece of pieces) {
      if (piece.code) {
        const code = document.createElement('code');
        code.textContent = piece.text;
        parent.append(code);
      } else if (piece.text) {
        parent.append(piece.text);
      }
    }
  };
  if (block.kind === 'p') {
    block.lines.forEach((pieces, i) => {
      if (i > 0) el.append(document.createElement('br'));
      addPieces(el, pieces);
    });
  } else {
    for (const pieces of block.lines) {
      const li = document.createElement('li');
      addPieces(li, pieces);
      el.append(li);
    }
  }
  return el;
}

function blockKey(block) {
  return `${block.kind}\n${block.lines.map((l) => l.map((p) => (p.code ? `\u0000${p.text}\u0000` : p.text)).join('')).join('\n')}`;
}

// The blocks on screen while an answer streams in, by key, and a mark after
// them: when the growing answer pushes the mark out of view the area scrolls
// to its end. The observer reports after the browser's own layout, so a
// reveal frame never forces one.
let shownKeys = [];
let shownText = '';
const tail = document.createElement('span');
tail.className = 'stream-tail';
new IntersectionObserver((entries) => {
  if (S.streaming && entries.some((e) => !e.isIntersecting) && tail.parentNode === area) area.scrollTop = area.scrollHeight;
}, { root: area }).observe(tail);

// While streaming only the blocks that changed are rebuilt: an answer grows
// at its end, so every block before the last usually stays.
function revealInto(text) {
  // Most frames only lengthen the last paragraph of plain text: its new
  // characters are appended without reading the answer into blocks again
  // (for a long answer, several copies of it every frame).
  const growing = tail.parentNode === area ? area.children[shownKeys.length - 1] : null;
  if (growing?.stream && text.length > shownText.length && text.startsWith(shownText)
    && appendKeepsBlocks(shownText, text.slice(shownText.length))) {
    const more = text.slice(shownText.length);
    growing.stream.add(more);
    shownKeys[shownKeys.length - 1] += more;
    shownText = text;
    return;
  }
  shownText = text;
  const blocks = resultBlocks(text);
  const keys = blocks.map(blockKey);
  if (tail.parentNode !== area) {
    area.replaceChildren(tail);
    shownKeys = [];
  }
  let same = 0;
  while (same < keys.length && same < shownKeys.length && keys[same] === shownKeys[same]) same += 1;
  const shown = area.children;
  // Only the last paragraph grew: its new characters are appended.
  const last = shown[same];
  if (same === keys.length - 1 && same === shownKeys.length - 1 && last?.stream) {
    const plain = plainText(blocks[same]);
    if (plain !== null && plain.startsWith(last.stream.text)) {
      last.stream.show(plain);
      shownKeys = keys;
      return;
    }
  }
  for (let i = shownKeys.length - 1; i >= same; i -= 1) shown[i].remove();
  for (let i = same; i < blocks.length; i += 1) area.insertBefore(blockElement(blocks[i]), tail);
  shownKeys = keys;
}

function renderResult(text, { keepScroll = false } = {}) {
  const blocks = resultBlocks(text);
  // The end of a stream that shows the final answer already keeps its
  // blocks: building them again would lay a long answer out once more.
  if (tail.parentNode === area && blocks.length === shownKeys.length && blocks.every((b, i) => blockKey(b) === shownKeys[i])) {
    tail.remove();
    shownKeys = [];
    return;
  }
  const top = area.scrollTop;
  area.replaceChildren(...blocks.map(blockElement));
  shownKeys = [];
  if (keepScroll) area.scrollTop = top;
}

function setResultBar(iconName, label, cls) {
  setIcon($('result-mark'), iconName, 14);
  $('result-label').textContent = label;
  const bar = $('result-bar');
  bar.classList.remove('is-streaming', 'is-error');
  if (cls) bar.classList.add(cls);
}

function buildRows(mode) {
  const { icon: name, key } = insertLabel(mode, S.app);
  setIcon($('row-insert-icon'), name);
  $('row-insert-label').textContent = t(key, { app: S.app });
  rowInsert.classList.remove('is-done');
  rowInsert.removeAttribute('aria-disabled');
  setIcon($('row-copy-icon'), 'copy');
  $('row-copy-label').textContent = t('common.copy');
  rowCopy.classList.remove('is-done');
  const actions = orderedActions(loadLayout()).filter((a) => a.id !== mode);
  followRows.replaceChildren(...actions.map((a) => makeRow({
    iconName: a.icon, label: actionLabel(a), kind: 'follow', id: a.id,
  })));
  $('keep-label').hidden = actions.length === 0;
  select(rowInsert, { scroll: false });
}

function leaveError() {
  S.error = false;
  mark('error', false);
  area.classList.remove('is-error');
  $('result-bar').classList.remove('is-error');
}

function onStreamStart(payload) {
  if (!S.awaitingStream) return;
  S.awaitingStream = false;
  const p = payload && typeof payload === 'object' ? payload : {};
  cancelFrame();
  S.streaming = true;
  S.pendingFinal = null;
  S.target = '';
  S.revealed = 0;
  S.currentMode = typeof p.mode === 'string' ? p.mode : null;
  S.currentResult = '';
  S.fallbackShown = false;
  S.resultInput = typeof p.prompt === 'string' && p.prompt !== '' ? p.prompt : S.captured;
  setResultBar('check', modeLabel(S.currentMode), 'is-streaming');
  leaveError();
  prompt.value = '';
  prompt.placeholder = t('actions.prompt.next');
  setIcon($('prompt-mark'), 'play', 14);
  area.replaceChildren();
  area.classList.add('streaming');
  area.classList.remove('arrived', 'is-long');
  $('result-card').classList.remove('arrived');
  buildRows(S.currentMode);
  mark('streaming', true);
  S.insertHidden = true;
  rowInsert.hidden = true;
  hintLine.hidden = true;
  setView('result');
  // Sized once the result view shows: sized before, it would lay out the
  // input view and its whole action list for nothing.
  resizePrompt();
  prompt.focus();
}

function onChunk(payload) {
  if (!S.streaming) return;
  const acc = payload && typeof payload.accumulated === 'string' ? payload.accumulated : null;
  if (acc === null) return;
  S.target = acc;
  if (!S.frame) S.frame = requestAnimationFrame(reveal);
}

function cancelFrame() {
  if (S.frame) cancelAnimationFrame(S.frame);
  S.frame = 0;
}

function reveal() {
  S.frame = 0;
  if (S.revealed < S.target.length) {
    S.revealed = revealStep(S.revealed, S.target.length);
    const shown = S.target.slice(0, S.revealed);
    revealInto(shown);
    area.classList.toggle('is-long', S.target.length > LONG_RESULT);
    S.currentResult = shown;
    S.frame = requestAnimationFrame(reveal);
  } else if (S.pendingFinal) {
    finish();
  }
}

function onStreamDone(payload) {
  if (!S.streaming) return;
  const p = payload && typeof payload === 'object' ? payload : {};
  const result = typeof p.result === 'string' ? p.result : S.target;
  S.pendingFinal = { result, mode: typeof p.mode === 'string' ? p.mode : S.currentMode };
  if (result.length > S.target.length) S.target = result;
  if (!S.frame) S.frame = requestAnimationFrame(reveal);
}

function finish() {
  S.streaming = false;
  area.classList.remove('streaming');
  if (S.pendingFinal) {
    S.currentMode = S.pendingFinal.mode;
    S.currentResult = S.pendingFinal.result;
    renderResult(S.currentResult, { keepScroll: true });
  }
  S.pendingFinal = null;
  $('result-bar').classList.remove('is-streaming');
  mark('streaming', false);
  area.classList.toggle('is-long', S.currentResult.length > LONG_RESULT);
  area.classList.add('arrived');
  $('result-card').classList.add('arrived');
  const runs = Number.parseInt(readStorage(RUNS_KEY) ?? '0', 10);
  writeStorage(RUNS_KEY, String((Number.isFinite(runs) ? runs : 0) + 1));
  S.insertHidden = false;
  rowInsert.hidden = prompt.value.trim() !== '';
  $('send').disabled = false;
  buildRows(S.currentMode);
  hintLine.hidden = true;
  filter();
  select(rowInsert.hidden ? visibleRows()[0] : rowInsert);
}

function onStreamFailed(payload) {
  if (!S.streaming && !S.awaitingStream) return;
  S.awaitingStream = false;
  cancelFrame();
  S.streaming = false;
  S.pendingFinal = null;
  area.classList.remove('streaming');
  mark('streaming', false);
  const message = payload && typeof payload.message === 'string' && payload.message ? payload.message
    : t('actions.error.somethingWrong');
  showError(message);
}

function showError(message) {
  cancelFrame();
  S.currentResult = '';
  S.streaming = false;
  S.pendingFinal = null;
  mark('streaming', false);
  area.classList.add('is-error');
  area.classList.remove('streaming', 'arrived', 'is-long');
  $('result-card').classList.remove('arrived');
  area.textContent = message;
  S.resultInput = '';
  hintLine.hidden = true;
  S.insertHidden = true;
  rowInsert.hidden = true;
  setResultBar('close', t('actions.error.title'), 'is-error');
  S.error = true;
  mark('error', true);
  rowRetry.hidden = !S.currentMode;
  prompt.placeholder = t('actions.prompt.next');
  setView('result');
  selectFirst();
  prompt.focus();
}

async function tryAgain() {
  leaveError();
  const mode = S.currentMode;
  const text = S.captured;
  if (!mode || text.trim() === '') return;
  try {
    await executeInWindow({ mode, text, customPrompt: null, language: null });
  } catch (err) {
    showError(errorText(err, t('actions.error.again')));
  }
}

function back() {
  leaveError();
  prompt.placeholder = t('actions.prompt.placeholder');
  setIcon($('prompt-mark'), 'search', 14);
  takeCardText();
  S.insertHidden = false;
  rowInsert.hidden = false;
  // The typed instruction stays: the action list is filtered by it.
  resizePrompt();
  setView('input');
  prompt.focus();
}

// The result as the user left it: edits replace it with the area's text.
function onAreaEdit() {
  if (S.streaming || S.error) return;
  S.currentResult = area.innerText.trim();
}

async function copyText(text, html) {
  await invoke('copy_result', { text, html });
}

async function insert() {
  if (!S.currentResult || rowInsert.getAttribute('aria-disabled') === 'true') return;
  const result = S.currentResult;
  const html = formattingHtml(area);
  S.fallbackShown = false;
  rowInsert.setAttribute('aria-disabled', 'true');
  $('row-insert-label').textContent = t('actions.inserting');
  const mode = S.lastListed || 'reply';
  S.delivering = true;
  try {
    const reply = await invoke('actions_insert_result', { result, html });
    S.delivering = false;
    if (reply && reply.ok === true && reply.verified === true) {
      setIcon($('row-insert-icon'), 'check');
      $('row-insert-label').textContent = t('actions.inserted');
      rowInsert.classList.add('is-done');
      setTimeout(close, INSERTED_CLOSE_MS);
      return;
    }
    const hint = reply && reply.ok === true && typeof reply.message === 'string' ? reply.message : '';
    fallback(result, mode, hint);
  } catch (_) {
    S.delivering = false;
    fallback(result, mode, '');
  }
}

function fallback(result, mode, hint) {
  if (S.fallbackShown) return;
  S.fallbackShown = true;
  S.currentResult = result;
  renderResult(result);
  buildRows(mode);
  finishRowsForFallback();
  const pieces = hintPieces(hint || t('actions.pasteHint'));
  const ic = document.createElement('span');
  ic.className = 'hint-icon';
  setIcon(ic, 'clipboard', 14);
  const strong = document.createElement('strong');
  strong.textContent = t('actions.copied.title');
  const body = document.createElement('span');
  for (const piece of pieces) {
    if (piece.key) {
      const k = document.createElement('kbd');
      k.textContent = piece.text;
      body.append(k);
    } else {
      body.append(piece.text);
    }
  }
  hintLine.replaceChildren(ic, strong, ' ', body);
  hintLine.classList.add('is-warning');
  hintLine.hidden = false;
  copyText(result, formattingHtml(area)).catch(() => {});
  setView('result');
  select(rowInsert);
}

function finishRowsForFallback() {
  S.streaming = false;
  mark('streaming', false);
  area.classList.remove('streaming');
  S.insertHidden = false;
  rowInsert.hidden = false;
  rowInsert.removeAttribute('aria-disabled');
  rowInsert.classList.remove('is-done');
  setIcon($('row-insert-icon'), 'undo');
  $('row-insert-label').textContent = t('actions.tryInsertAgain');
}

function onPasteFailed(payload) {
  const p = payload && typeof payload === 'object' ? payload : {};
  if (typeof p.result !== 'string' || p.result === '') return;
  const mode = typeof p.mode === 'string' && p.mode ? p.mode : (S.lastListed || 'reply');
  fallback(p.result, mode, typeof p.hint === 'string' ? p.hint : '');
}

let copiedTimer = 0;
async function copyRow() {
  if (!S.currentResult) return;
  try {
    await copyText(S.currentResult, formattingHtml(area));
  } catch (_) {
    return;
  }
  setIcon($('row-copy-icon'), 'check');
  $('row-copy-label').textContent = t('common.copied');
  rowCopy.classList.add('is-done');
  clearTimeout(copiedTimer);
  copiedTimer = setTimeout(() => {
    setIcon($('row-copy-icon'), 'copy');
    $('row-copy-label').textContent = t('common.copy');
    rowCopy.classList.remove('is-done');
  }, 1500);
}

// A toast goes to every window: only one sent while this pop-up's own
// Insert is under way speaks of its delivery.
function onToast(payload) {
  if (S.view !== 'result' || !S.delivering) return;
  if (!payload || typeof payload.message !== 'string' || payload.message === '') return;
  rowInsert.removeAttribute('aria-disabled');
  setIcon($('row-insert-icon'), 'copy');
  $('row-insert-label').textContent = t('actions.copiedPasteInApp');
  rowInsert.classList.add('is-done');
}

function onActionError(payload) {
  if (S.view !== 'loading') return;
  const message = payload && typeof payload.message === 'string' && payload.message ? payload.message
    : t('actions.error.somethingWrong');
  showError(message);
}

// ---- rows activated ------------------------------------------------------

function activate(row) {
  if (!row) return;
  switch (row.dataset.kind) {
    case 'action': activateActionRow(row); break;
    case 'run': runTyped(prompt.value); break;
    case 'save': saveInstruction(); break;
    case 'lang-back': leaveLanguageStep(); break;
    case 'lang': chooseLanguage(row.dataset.value); break;
    case 'insert': insert(); break;
    case 'copy': copyRow(); break;
    case 'back': back(); break;
    case 'retry': tryAgain(); break;
    case 'back-actions': back(); break;
    case 'follow':
      if (S.currentResult) S.captured = S.currentResult;
      runListed(row.dataset.id);
      break;
    default: break;
  }
}

// ---- wiring --------------------------------------------------------------

function wire() {
  panel.addEventListener('click', (e) => {
    const row = e.target instanceof Element ? e.target.closest('.row') : null;
    if (row && panel.contains(row) && !row.closest('[aria-disabled="true"]')) activate(row);
  });
  panel.addEventListener('mouseover', (e) => {
    const row = e.target instanceof Element ? e.target.closest('.row') : null;
    if (row && row !== S.selected && currentList().includes(row)) select(row, { scroll: false });
  });
  for (const btn of panel.querySelectorAll('.cancel-btn')) btn.addEventListener('click', close);
  $('close-btn').addEventListener('click', close);
  $('output-toggle').addEventListener('click', () => {
    const next = S.outputMode === 'window' ? 'paste' : 'window';
    writeStorage(OUTPUT_KEY, next);
    setOutputMode(next);
  });
  $('context-strip').addEventListener('click', () => {
    const open = panel.dataset.context !== 'open';
    setContextOpen(open);
    if (open) setTimeout(() => textCard.focus(), 30);
  });
  textCard.addEventListener('input', () => {
    if (!S.accepted) return;
    S.captured = textCard.value;
    // The card being typed in stays open when the text stops being blank.
    if (panel.dataset.context !== 'open') setContextOpen(true);
    refreshStrip();
    $('send').disabled = false;
    updateCardScroll();
  });
  prompt.addEventListener('input', () => {
    resizePrompt();
    if (S.view === 'input' || S.view === 'result') filter();
  });
  $('send').addEventListener('click', () => runTyped(prompt.value));
  $('improve').addEventListener('click', improve);
  $('workflow-row').addEventListener('click', () => {
    if (S.view === 'loading') return;
    if (S.captured.trim() === '' && textCard.value.trim() === '') noTextReaction();
    else setView('picker');
  });
  $('picker-back').addEventListener('click', () => {
    setView('input');
    prompt.focus();
  });
  area.addEventListener('input', onAreaEdit);
  promptRow.addEventListener('mousedown', (e) => {
    if (e.target === promptRow || e.target.closest('.prompt-mark')) {
      e.preventDefault();
      prompt.focus();
    }
  });
  for (const list of [actionList, langList, followRows]) {
    list.addEventListener('scroll', () => updateScrollMarks(list), { passive: true });
  }
  window.addEventListener('resize', () => {
    for (const list of [actionList, langList, followRows]) updateScrollMarks(list);
    updateCardScroll();
  });
  // A press on a spot that is no control, row, card, strip, list or field
  // moves the window.
  panel.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    if (e.target.closest('button, .row, .rows, textarea, input, [contenteditable], .context-strip, .text-card-wrap, .result-card, .prompt-row, .picker-list, kbd, a')) return;
    panel.classList.add('is-dragging');
    const done = () => panel.classList.remove('is-dragging');
    window.addEventListener('mouseup', done, { once: true });
    currentWindow.startDragging().catch(() => {}).finally(done);
  });
  document.addEventListener('keydown', onKey);
}

function onKey(e) {
  if (e.isComposing) return;
  if (e.key === 'Escape') {
    e.preventDefault();
    if (panel.dataset.needs === 'language') leaveLanguageStep();
    else close();
    return;
  }
  if (S.view !== 'input' && S.view !== 'result') return;
  const inEditor = e.target === textCard || e.target === area;
  if ((e.key === 'ArrowDown' || e.key === 'ArrowUp') && !inEditor && !e.altKey) {
    e.preventDefault();
    moveSelection(e.key === 'ArrowDown' ? 1 : -1);
    return;
  }
  if (e.key === 'Enter' && !inEditor) {
    if (e.target instanceof HTMLButtonElement || e.target.getAttribute?.('role') === 'switch') return;
    if (e.shiftKey && e.target === prompt) return;
    e.preventDefault();
    const row = S.selected && isVisible(S.selected) && currentList().includes(S.selected) ? S.selected : null;
    if (row) activate(row);
    else runTyped(prompt.value);
  }
}

function diagnostics() {
  const bg = (el) => (el ? getComputedStyle(el).backgroundColor : 'missing');
  const edge = (sel) => {
    const el = document.querySelector(sel);
    return `${sel}=${el ? Math.round(el.getBoundingClientRect().bottom) : 'x'}`;
  };
  send('diag_note', {
    line: `[acrylic] cls=${document.documentElement.className} html=${bg(document.documentElement)} body=${bg(document.body)} panel=${bg(panel)}`,
  });
  send('diag_note', {
    line: `[qa-layout] innerH=${window.innerHeight} ${edge('.panel')} ${edge('.work')} ${edge('.workflow-row')} ${edge('.action-list')} view=${S.view}`,
  });
}

async function start() {
  setOutputMode(readStorage(OUTPUT_KEY) === 'paste' ? 'paste' : 'window');
  for (const el of panel.querySelectorAll('[data-icon]')) setIcon(el, el.dataset.icon, el.classList.contains('close-btn') ? 14 : 16);
  setIcon($('prompt-mark'), 'search', 14);
  for (const row of panel.querySelectorAll('.row')) row.setAttribute('role', 'option');
  wire();
  const listeners = [
    ['actions-capture-start', () => onCaptureStart()],
    ['actions-context', (e) => onContext(e.payload)],
    ['action-error', (e) => onActionError(e.payload)],
    ['ai-result-stream-start', (e) => onStreamStart(e.payload)],
    ['stream-chunk', (e) => onChunk(e.payload)],
    ['ai-result-stream-done', (e) => onStreamDone(e.payload)],
    ['ai-result-stream-failed', (e) => onStreamFailed(e.payload)],
    ['show-toast', (e) => onToast(e.payload)],
    ['actions-paste-failed', (e) => onPasteFailed(e.payload)],
  ];
  const subscribed = Promise.all(listeners.map(([ev, fn]) => listen(ev, fn).catch(() => {})));
  await initLanguage();
  setOutputMode(S.outputMode);
  renderActions();
  startWorkflows();
  // The listen requests went out first, so the back end knows them before
  // it answers the first poll; their replies need not be awaited.
  pollCapture(S.captureToken);
  await subscribed;
  setTimeout(diagnostics, 800);
}

start();
