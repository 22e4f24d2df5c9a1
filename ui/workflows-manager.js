// The workflows manager: every workflow as a card, the user's own ones
// first, filtered as the user types; a click on a card opens a sheet where
// the user pastes the text to run the workflow on. The run itself shows in
// the workflow-results window.
import '/assets/no-context-menu.js';
import { invoke, currentWindow, send, errorText } from '/assets/backend.js';
import { initLanguage, t, currentLanguage } from '/assets/i18n.js';
import { makeDialog } from '/assets/a11y.js';
import { icon } from '/assets/icons.js';
import { applyPlatformKeys } from '/assets/platform.js';
import {
  fetchWorkflows, runWorkflow, isUserWorkflow, stepLabels, descriptionLine, formatNumber,
} from '/assets/workflows.js';

const DASHBOARD_PATH = '/dashboard/workflows';
const FALLBACK_SITE = 'https://tarnwick.ai';

const $ = (id) => document.getElementById(id);
const listEl = $('list');
const searchEl = $('search');
const sheet = {
  root: $('sheet'),
  backdrop: $('backdrop'),
  title: $('sheet-title'),
  desc: $('sheet-desc'),
  text: $('sheet-text'),
  hint: $('sheet-hint'),
  cancel: $('sheet-cancel'),
  run: $('sheet-run'),
};

const state = {
  cards: [],          // {wf, el, haystack, group}
  groups: [],         // {title, cards, el}
  emptyNote: null,
  open: null,         // the workflow of the open sheet
  returnTo: null,     // what had the focus before the sheet opened
  running: false,
};

function log(what, err) {
  console.error('[WORKFLOWS]', what, err);
}

const describe = (wf) => descriptionLine(wf, t, currentLanguage());

// --- the list ------------------------------------------------------------------

function textOf(v) {
  return typeof v === 'string' ? v : v == null ? '' : String(v);
}

function buildCard(wf) {
  const card = document.createElement('article');
  card.className = 'card';
  card.dataset.id = textOf(wf.id);

  const iconEl = document.createElement('span');
  iconEl.className = 'card-icon';
  iconEl.setAttribute('aria-hidden', 'true');
  iconEl.textContent = textOf(wf.icon).trim() || '⚡';

  const body = document.createElement('div');
  body.className = 'card-body';
  const head = document.createElement('div');
  head.className = 'card-name';
  const name = document.createElement('span');
  name.className = 'name';
  name.textContent = textOf(wf.name);
  head.append(name);
  if (isUserWorkflow(wf)) {
    const tag = document.createElement('span');
    tag.className = 'tag';
    tag.textContent = t('actions.custom');
    head.append(tag);
  }
  body.append(head);
  const labels = stepLabels(wf);
  if (labels.length) {
    const chips = document.createElement('div');
    chips.className = 'chips';
    labels.forEach((label, i) => {
      if (i > 0) {
        const sep = document.createElement('span');
        sep.className = 'chip-sep';
        sep.setAttribute('aria-hidden', 'true');
        sep.textContent = '›';
        chips.append(sep);
      }
      const chip = document.createElement('span');
      chip.className = 'chip';
      chip.textContent = label;
      chips.append(chip);
    });
    body.append(chips);
  }

  const run = document.createElement('button');
  run.type = 'button';
  run.className = 'button run';
  run.textContent = t('wfRun.run');
  run.setAttribute('aria-label', `${t('wfRun.run')}: ${textOf(wf.name)}`);

  card.append(iconEl, body, run);
  card.addEventListener('click', () => openSheet(wf));
  return card;
}

function buildGroup(titleKey, workflows) {
  const section = document.createElement('section');
  section.className = 'group';
  const title = document.createElement('h2');
  title.className = 'group-title';
  title.textContent = t(titleKey);
  const cards = document.createElement('div');
  cards.className = 'cards';
  const group = { el: section, cards: [] };
  for (const wf of workflows) {
    const el = buildCard(wf);
    const entry = { wf, el, haystack: `${textOf(wf.name)}\n${describe(wf)}`.toLowerCase() };
    group.cards.push(entry);
    state.cards.push(entry);
    cards.append(el);
  }
  section.append(title, cards);
  state.groups.push(group);
  return section;
}

function note(text, className = 'note') {
  const p = document.createElement('p');
  p.className = className;
  p.textContent = text;
  return p;
}

function buildList(workflows) {
  state.cards = [];
  state.groups = [];
  const list = Array.isArray(workflows) ? workflows.filter((wf) => wf && typeof wf === 'object') : [];
  const yours = list.filter(isUserWorkflow);
  const builtIn = list.filter((wf) => !isUserWorkflow(wf));
  const parts = [];
  if (yours.length) parts.push(buildGroup('workflows.group.yours', yours));
  if (builtIn.length) parts.push(buildGroup('workflows.group.builtIn', builtIn));
  state.emptyNote = note(t(list.length ? 'workflows.searchEmpty' : 'actions.noWorkflows'));
  state.emptyNote.id = 'search-empty';
  parts.push(state.emptyNote);
  listEl.replaceChildren(...parts);
  listEl.removeAttribute('aria-busy');
  filter();
}

// Shows the cards whose name or description line holds the query; a group
// heading only above a group with cards shown.
function filter() {
  const started = performance.now();
  const query = searchEl.value.trim().toLowerCase();
  let shown = 0;
  for (const group of state.groups) {
    let inGroup = 0;
    for (const card of group.cards) {
      const match = query === '' || card.haystack.includes(query);
      if (card.el.hidden === match) card.el.hidden = !match;
      if (match) inGroup += 1;
    }
    group.el.hidden = inGroup === 0;
    shown += inGroup;
  }
  if (state.emptyNote) state.emptyNote.hidden = shown > 0;
  performance.measure('workflows-filter', { start: started });
}

const shownRunButtons = () => state.cards.filter((c) => !c.el.hidden).map((c) => c.el.querySelector('.run'));

// Up and Down move between the cards' Run buttons, from the search field too.
function moveFocus(step) {
  const buttons = shownRunButtons();
  if (!buttons.length) return;
  const at = buttons.indexOf(document.activeElement);
  if (at < 0) {
    if (step > 0) buttons[0].focus();
    return;
  }
  const next = at + step;
  if (next < 0) searchEl.focus();
  else buttons[Math.min(next, buttons.length - 1)].focus();
  document.activeElement?.closest('.card')?.scrollIntoView({ block: 'nearest' });
}

// --- the run sheet -------------------------------------------------------------

function setHint(text, error = false) {
  sheet.hint.textContent = text;
  sheet.hint.classList.toggle('error', error);
}

function openSheet(wf) {
  if (state.running) return;
  state.open = wf;
  state.returnTo = document.activeElement;
  sheet.title.textContent = `${t('wfRun.title')}: ${textOf(wf.name)}`;
  sheet.desc.textContent = describe(wf);
  sheet.text.value = '';
  setHint('');
  sheet.backdrop.hidden = false;
  sheet.root.hidden = false;
  sheet.text.focus();
}

// While a run from the sheet goes on, the sheet stays.
function closeSheet() {
  if (state.running || sheet.root.hidden) return;
  state.open = null;
  sheet.backdrop.hidden = true;
  sheet.root.hidden = true;
  // Back to where the sheet was opened from (a card's Run, the search).
  const back = state.returnTo;
  state.returnTo = null;
  if (back?.isConnected && back !== document.body) back.focus();
  else searchEl.focus();
}

function setRunning(on) {
  state.running = on;
  sheet.run.disabled = on;
  sheet.root.setAttribute('aria-busy', on ? 'true' : 'false');
  const existing = sheet.run.querySelector('.spinner');
  if (on && !existing) {
    const s = document.createElement('span');
    s.className = 'spinner';
    s.setAttribute('aria-hidden', 'true');
    sheet.run.prepend(s);
  } else if (!on && existing) {
    existing.remove();
  }
}

async function run() {
  const wf = state.open;
  if (!wf || sheet.run.disabled) return;
  const text = sheet.text.value.trim();
  if (text === '') {
    sheet.text.focus();
    return;
  }
  setRunning(true);
  setHint('');
  let failed = null;
  try {
    await runWorkflow(wf.id, text);
  } catch (err) {
    failed = err;
  }
  setRunning(false);
  if (failed === null) {
    closeSheet();
  } else {
    setHint(errorText(failed, t('ui.couldntStart')), true);
    sheet.text.focus();
  }
}

// --- start ----------------------------------------------------------------------

async function openDashboard() {
  let origin = '';
  try {
    origin = textOf(await invoke('get_service_origin'));
  } catch (_) { /* the public site below */ }
  send('open_url', { url: `${/^https?:\/\//i.test(origin) ? origin : FALLBACK_SITE}${DASHBOARD_PATH}` });
}

function closeWindow() {
  currentWindow.close().catch(() => {});
}

function onKey(e) {
  const sheetOpen = !sheet.root.hidden;
  if (e.key === 'Escape') {
    e.preventDefault();
    if (sheetOpen) closeSheet();
    else closeWindow();
    return;
  }
  if (sheetOpen) {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey) && !e.isComposing) {
      e.preventDefault();
      run();
    }
    return;
  }
  if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
    e.preventDefault();
    moveFocus(e.key === 'ArrowDown' ? 1 : -1);
  } else if (e.key === 'Enter' && e.target === searchEl && !e.isComposing) {
    const first = state.cards.find((c) => !c.el.hidden);
    if (first) {
      e.preventDefault();
      openSheet(first.wf);
    }
  }
}

async function start() {
  $('title-icon').innerHTML = icon('bolt', 16);
  $('search-icon').innerHTML = icon('search', 16);
  $('new-icon').innerHTML = icon('plus', 16);
  document.querySelector('.win-ctrl-close').innerHTML = icon('close', 14);
  await initLanguage();
  applyPlatformKeys();
  makeDialog(sheet.root, closeSheet, t('wfRun.title'));
  searchEl.addEventListener('input', filter);
  $('new').addEventListener('click', openDashboard);
  sheet.cancel.addEventListener('click', closeSheet);
  sheet.backdrop.addEventListener('click', closeSheet);
  sheet.run.addEventListener('click', run);
  document.addEventListener('keydown', onKey);
  searchEl.focus();
  requestAnimationFrame(() => requestAnimationFrame(() => {
    window.workflowsTranslatedMs = performance.now();
    // The first number format of a page costs tens of milliseconds: paid
    // after the first frame, while the list travels.
    formatNumber(0, currentLanguage());
  }));

  try {
    buildList(await fetchWorkflows());
  } catch (err) {
    log('no list', err);
    listEl.removeAttribute('aria-busy');
    listEl.replaceChildren(note(t('workflows.loadFailed'), 'note error'));
    return;
  }
  requestAnimationFrame(() => requestAnimationFrame(() => {
    window.workflowsPaintedMs = performance.now();
  }));
}

start();
