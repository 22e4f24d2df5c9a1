// The workflow-results window: one run drawn as a timeline of its steps
// that fills in live from the run's events, each finished step's text with
// Copy and Re-run, Cancel while the run goes on, and once results exist
// Copy all and an export to a Markdown file. The window is kept and serves
// later runs; each workflow-started starts the page over.
import '/assets/no-context-menu.js';
import { invoke, listen, currentWindow, send, errorText } from '/assets/backend.js';
import { initLanguage, t, currentLanguage } from '/assets/i18n.js';
import { icon } from '/assets/icons.js';
import { pushRunHistory, formatNumber, stepsText } from '/assets/workflows.js';
import { RunModel, STATUS, INDICATOR, CANCEL, exportFileName, folderOf } from '/workflow-results-model.js';
import { showLongText } from '/assets/stream-text.js';

const COPIED_MS = 1500;
const SAVED_MS = 6000;
const EXPORT_FAILED_MS = 2500;
const RERUN_NOTE_MS = 4000;

const $ = (id) => document.getElementById(id);
const el = {
  title: $('title'),
  indicator: $('indicator'),
  meta: $('meta'),
  source: $('source'),
  sourceText: $('source-text'),
  banners: $('banners'),
  loading: $('loading'),
  scroll: $('scroll'),
  timeline: $('timeline'),
  copyAll: $('copy-all'),
  exportButton: $('export'),
  cancel: $('cancel'),
};

const model = new RunModel();
// What each drawn block shows, so a redraw rebuilds only the blocks that
// changed: index -> key.
const drawn = [];
const notes = new Map();        // step index -> timer of its "could not re-run" note
const exportState = { path: '', savedUntil: 0, timer: 0 };
let bannersDrawn = '';

function log(what, err) {
  console.error('[WORKFLOW]', what, err);
}

// --- texts -------------------------------------------------------------------

const num = (n) => formatNumber(n, currentLanguage());

function indicatorText() {
  const ind = model.indicator;
  switch (ind.kind) {
    case INDICATOR.STEP: return t('wfResults.indicator.step', { step: num(ind.step), total: num(ind.total) });
    case INDICATOR.CANCELLING: return t('wfResults.indicator.cancelling');
    case INDICATOR.STOPPED: return t('wfResults.indicator.stopped');
    default: return '';
  }
}

function titleText() {
  if (!model.begun && !model.name) return t('wfResults.title');
  const name = model.name || t('wfResults.title');
  return model.partial ? t('wfResults.titlePartial', { name }) : name;
}

const rowLabel = (row, i) => row.label ?? t('wfResults.stepLabel', { n: i + 1 });

// --- drawing -------------------------------------------------------------------

function button(text, onClick, title) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = 'button';
  b.textContent = text;
  if (title) b.title = title;
  b.addEventListener('click', () => onClick(b));
  return b;
}

function buildBlock(row, i, last) {
  const rerunning = model.reruns.has(i);
  const li = document.createElement('li');
  li.className = `step ${row.status}`;
  li.classList.toggle('last', last);
  li.classList.toggle('rerunning', rerunning);
  li.dataset.index = String(i);
  li.dataset.status = row.status;

  const rail = document.createElement('div');
  const dot = document.createElement('span');
  dot.className = 'dot';
  dot.setAttribute('aria-hidden', 'true');
  if (row.status === STATUS.DONE && !rerunning) dot.textContent = '✓';
  else if (row.status === STATUS.RUNNING || rerunning) dot.append(spinner());
  else if (row.status === STATUS.FAILED) dot.textContent = '!';
  else dot.textContent = num(i + 1);
  rail.append(dot);

  const body = document.createElement('div');
  body.className = 'step-body';
  const head = document.createElement('div');
  head.className = 'step-head';
  const label = document.createElement('span');
  label.className = 'step-label';
  label.textContent = rowLabel(row, i);
  head.append(label);
  const tagKind = rerunning ? 'rerunning' : row.status === STATUS.DONE ? null : row.status;
  if (tagKind) {
    const tag = document.createElement('span');
    tag.className = `tag ${rerunning ? 'running' : row.status}`;
    tag.textContent = t(rerunning ? 'wfResults.rerunning' : `wfResults.status.${tagKind}`);
    head.append(tag);
  }
  body.append(head);
  if (row.status === STATUS.RUNNING || rerunning) {
    const bar = document.createElement('div');
    bar.className = 'progress';
    bar.setAttribute('role', 'progressbar');
    bar.setAttribute('aria-label', rowLabel(row, i));
    bar.append(document.createElement('span'));
    body.append(bar);
  }
  if ((row.status === STATUS.DONE || row.status === STATUS.FAILED) && row.text) {
    const text = document.createElement('div');
    text.className = 'step-text';
    showLongText(text, row.text);
    body.append(text);
    if (notes.has(i)) {
      const note = document.createElement('div');
      note.className = 'step-note';
      note.setAttribute('role', 'alert');
      note.textContent = t('wfResults.rerunFailed');
      body.append(note);
    }
    const buttons = document.createElement('div');
    buttons.className = 'step-buttons';
    const copy = button(t('common.copy'), (b) => copyText(b, model.stepText(i), t('common.copy')));
    copy.classList.add('copy');
    const again = button(t('wfResults.rerunShort'), () => rerun(i), t('wfResults.rerun'));
    again.classList.add('rerun');
    again.disabled = rerunning;
    buttons.append(copy, again);
    body.append(buttons);
  }
  li.append(rail, body);
  return li;
}

function spinner() {
  const s = document.createElement('span');
  s.className = 'spinner';
  return s;
}

function drawTimeline() {
  const rows = model.rows;
  const blocks = el.timeline.children;
  while (blocks.length > rows.length) {
    blocks[blocks.length - 1].remove();
    drawn.pop();
  }
  rows.forEach((row, i) => {
    const last = i === rows.length - 1;
    const key = `${row.rev}|${last}|${model.reruns.has(i)}|${notes.has(i)}`;
    if (drawn[i] === key) return;
    const block = buildBlock(row, i, last);
    if (i < blocks.length) blocks[i].replaceWith(block);
    else el.timeline.append(block);
    drawn[i] = key;
  });
}

function drawBanners() {
  const key = model.banners.join('\u0000');
  if (key === bannersDrawn) return;
  bannersDrawn = key;
  el.banners.replaceChildren(...model.banners.map((message) => {
    const b = document.createElement('div');
    b.className = 'banner';
    const mark = document.createElement('span');
    mark.className = 'banner-mark';
    mark.setAttribute('aria-hidden', 'true');
    mark.textContent = '!';
    const text = document.createElement('span');
    text.className = 'banner-text';
    text.textContent = message;
    b.append(mark, text);
    return b;
  }));
}

// A text set again, even the same, replaces the node's children and lays
// its block out anew: a redraw comes with every step event, so only what
// changed is set.
function setText(node, value) {
  if (node.textContent !== value) node.textContent = value;
}

let metaDrawn = '';

function draw() {
  const started = performance.now();
  setText(el.title, titleText());
  setText(el.indicator, indicatorText());
  el.indicator.classList.toggle('stopped', model.indicator.kind === INDICATOR.STOPPED);
  if (model.meta) {
    const lead = `${stepsText(model.meta.steps, t, currentLanguage())} · `;
    const chars = t('wfResults.chars', { count: num(model.meta.chars) });
    const title = t('wfResults.sourceText');
    const key = `${lead}\u0000${chars}\u0000${title}`;
    if (key !== metaDrawn) {
      metaDrawn = key;
      el.meta.replaceChildren(lead, Object.assign(document.createElement('span'), { textContent: chars, title }));
    }
  }
  el.meta.hidden = !model.meta;
  el.source.hidden = model.preview === null || model.preview === '';
  setText(el.sourceText, model.preview ?? '');
  drawBanners();
  el.loading.hidden = !model.loading;
  drawTimeline();
  el.copyAll.hidden = !model.showExport;
  el.exportButton.hidden = !model.showExport;
  el.cancel.hidden = model.cancel === CANCEL.HIDDEN;
  el.cancel.disabled = model.cancel === CANCEL.PRESSED;
  setText(el.cancel, t(model.cancel === CANCEL.PRESSED ? 'wfResults.cancelling' : 'common.cancel'));
  performance.measure('workflow-draw', { start: started });
}

// The run's events come in bursts (a step's end and the next one's start,
// the events a late page catches up on): the page is drawn once per frame,
// for all of them.
let drawPending = false;
function scheduleDraw() {
  if (drawPending) return;
  drawPending = true;
  requestAnimationFrame(() => {
    drawPending = false;
    draw();
  });
}

// --- buttons ---------------------------------------------------------------------

function feedback(b, text, className, ms, restore) {
  clearTimeout(Number(b.dataset.timer || 0));
  b.textContent = text;
  b.classList.remove('ok', 'bad');
  if (className) b.classList.add(className);
  b.dataset.timer = String(setTimeout(() => {
    b.textContent = restore;
    b.classList.remove('ok', 'bad');
  }, ms));
}

async function copyText(b, text, restore) {
  try {
    await navigator.clipboard.writeText(text);
    feedback(b, t('common.copied'), 'ok', COPIED_MS, restore);
  } catch (err) {
    log('copy failed', err);
    feedback(b, t('common.copyFailed'), 'bad', COPIED_MS, restore);
  }
}

function resetExport() {
  clearTimeout(exportState.timer);
  clearTimeout(Number(el.exportButton.dataset.timer || 0));
  exportState.savedUntil = 0;
  el.exportButton.textContent = t('wfResults.exportMd');
  el.exportButton.classList.remove('ok', 'bad');
  el.exportButton.disabled = false;
}

async function exportMarkdown() {
  const b = el.exportButton;
  if (exportState.savedUntil > Date.now() && exportState.path) {
    send('reveal_in_folder', { path: exportState.path });
    return;
  }
  if (b.disabled) return;
  b.disabled = true;
  try {
    const path = await invoke('save_markdown_export', { filename: exportFileName(model.name), content: model.markdown() });
    resetExport();
    exportState.path = String(path ?? '');
    exportState.savedUntil = Date.now() + SAVED_MS;
    b.textContent = t('wfResults.savedOpenFolder');
    b.classList.add('ok');
    b.title = exportState.path;
    exportState.timer = setTimeout(() => {
      resetExport();
      b.title = t('wfResults.lastSavedTo', { folder: folderOf(exportState.path) });
    }, SAVED_MS);
  } catch (err) {
    resetExport();
    b.title = errorText(err, t('wfResults.exportFailed'));
    feedback(b, t('wfResults.exportFailed'), 'bad', EXPORT_FAILED_MS, t('wfResults.exportMd'));
  } finally {
    b.disabled = false;
  }
}

async function rerun(index) {
  if (model.reruns.has(index)) return;
  const generation = model.generation;
  clearTimeout(notes.get(index));
  notes.delete(index);
  const args = model.rerunArgs(index);
  model.reruns.add(index);
  draw();
  let reply = null;
  let failed = false;
  try {
    reply = await invoke('rerun_workflow_step', args);
  } catch (err) {
    log('re-run failed', err);
    failed = true;
  }
  // A new run took the page meanwhile: its rows are not this step's.
  if (generation !== model.generation) return;
  model.reruns.delete(index);
  if (failed) {
    notes.set(index, setTimeout(() => {
      notes.delete(index);
      draw();
    }, RERUN_NOTE_MS));
  } else {
    model.rerunDone(index, reply);
  }
  draw();
}

function cancelRun() {
  if (model.cancel !== CANCEL.SHOWN) return;
  model.cancel = CANCEL.PRESSED;
  draw();
  send('cancel_workflow');
}

function closeWindow() {
  currentWindow.close().catch(() => {});
}

// --- events ------------------------------------------------------------------------

function onStarted(p) {
  // The page lives as long as its window: one run's draw timings at a time.
  performance.clearMeasures('workflow-draw');
  model.started(p);
  for (const timer of notes.values()) clearTimeout(timer);
  notes.clear();
  resetExport();
  exportState.path = '';
  el.exportButton.removeAttribute('title');
  el.scroll.scrollTop = 0;
}

function onResult(p) {
  const entry = model.result(p);
  if (entry) pushRunHistory(entry);
}

// The seven run events, each with what it does to the model.
const EVENTS = [
  ['workflow-started', onStarted],
  ['workflow-progress', (p) => model.progress(p)],
  ['workflow-step-complete', (p) => model.stepComplete(p)],
  ['workflow-result', onResult],
  ['workflow-partial-error', (p) => model.partialError(p)],
  ['workflow-error', (p) => model.error(p)],
  ['workflow-cancelled', () => model.cancelled()],
];

function applyEvent(name, payload) {
  const entry = EVENTS.find(([n]) => n === name);
  if (!entry) return;
  try {
    entry[1](payload && typeof payload === 'object' ? payload : {});
  } catch (err) {
    log(`${name} failed`, err);
  }
}

// Until the back end has answered with the run so far, live events wait
// here: the answer may already hold them.
let early = null;

function handler(name) {
  return (e) => {
    const payload = e?.payload ?? {};
    if (early) {
      early.push({ event: name, payload });
      return;
    }
    applyEvent(name, payload);
    scheduleDraw();
  };
}

const sameEvent = (a, b) => a.event === b.event && JSON.stringify(a.payload) === JSON.stringify(b.payload);

// The run as the back end kept it, then the live events that came while
// its answer travelled, less those at the head that the answer already
// ends with. A page in time for the run gets an empty answer.
function catchUp(reply) {
  const kept = (Array.isArray(reply) ? reply : [])
    .filter((e) => e && typeof e.event === 'string')
    .map((e) => ({ event: e.event, payload: e.payload ?? {} }));
  const live = early ?? [];
  early = null;
  let overlap = Math.min(kept.length, live.length);
  while (overlap > 0 && !live.slice(0, overlap).every((e, i) => sameEvent(e, kept[kept.length - overlap + i]))) overlap -= 1;
  for (const e of [...kept, ...live.slice(overlap)]) applyEvent(e.event, e.payload);
  draw();
}

// --- start ---------------------------------------------------------------------------

async function start() {
  document.getElementById('title-icon').innerHTML = icon('bolt', 16);
  document.querySelector('.win-ctrl-close').innerHTML = icon('close', 14);
  await initLanguage();
  el.copyAll.addEventListener('click', () => copyText(el.copyAll, model.markdown(), t('wfResults.copyAll')));
  el.exportButton.addEventListener('click', exportMarkdown);
  el.cancel.addEventListener('click', cancelRun);
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && !e.defaultPrevented) {
      e.preventDefault();
      closeWindow();
    }
  });
  draw();
  requestAnimationFrame(() => requestAnimationFrame(() => {
    window.workflowResultsPaintedMs = performance.now();
  }));

  // Every subscription is live before the run is told the page listens:
  // otherwise its first event could pass unseen.
  early = [];
  for (const [i, [name]] of EVENTS.entries()) {
    const live = listen(name, handler(name));
    // The first number format of a page costs tens of milliseconds: paid
    // here, while the first subscription travels, not in the run's first frame.
    if (i === 0) num(0);
    try {
      await live;
    } catch (err) {
      log(`no ${name}`, err);
    }
  }
  // The answer is the newest run so far: a page that loads after the run
  // stopped waiting for it (a busy machine) draws what it missed, so no
  // finished run stays "running" here.
  let reply = [];
  try {
    reply = await invoke('workflow_results_ready');
  } catch (err) {
    log('no run state', err);
  }
  catchUp(reply);
  window.workflowResultsReady = true;
}

start();

function focusBody() {
  document.body.tabIndex = -1;
  document.body.focus();
}
if (document.readyState === 'complete') focusBody();
else window.addEventListener('load', focusBody, { once: true });
