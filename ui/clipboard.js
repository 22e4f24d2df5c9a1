// The clipboard panel: the history as a searchable list, pinned entries
// first, with paste, copy, pin, remove, "Open in Quick Actions" and Clear
// all. The window is built in advance and hidden rather than closed, so the
// page lives on between openings; the back end keeps its list current with
// `clipboard-update`.
import '/assets/no-context-menu.js';
import { invoke, listen, currentWindow } from '/assets/backend.js';
import { initLanguage, t } from '/assets/i18n.js';
import { makeListbox, markOptions } from '/assets/a11y.js';
import { icon } from '/assets/icons.js';
import { displayOrder, appName, age, isShownThumb, rowText, isImage, imageSize } from '/clipboard-model.js';

const SEARCH_DELAY_MS = 200;
const COPIED_FEEDBACK_MS = 1200;
const ID_PREFIX = 'clip-item';

const listEl = document.getElementById('list');
const searchEl = document.getElementById('search');
const countEl = document.getElementById('count');
const clearEl = document.getElementById('clear-all');

const state = {
  list: [],
  rows: [],       // the list in display order
  selected: 0,
  built: 0,       // rows built so far, from the top
  searchTimer: 0,
  searchSeq: 0,   // replies to an older search or reload are dropped
};

function log(what, err) {
  console.error('[CLIPBOARD]', what, err);
}

function setList(list) {
  state.list = Array.isArray(list) ? list : [];
}

// --- rendering -------------------------------------------------------------

function ageText(item) {
  const a = age(item.timestamp, Date.now());
  if (a.unit === 'now') return t('clip.justNow');
  const key = { m: 'clip.minutesAgo', h: 'clip.hoursAgo', d: 'clip.daysAgo' }[a.unit];
  return t(key, { n: a.n });
}

function metaText(item) {
  return `${appName(item.source_app) ?? t('clip.unknownApp')} · ${ageText(item)}`;
}

function button(className, text, label, onClick) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = className;
  b.tabIndex = -1;
  b.textContent = text;
  if (label) {
    b.title = label;
    b.setAttribute('aria-label', label);
  }
  b.addEventListener('click', (e) => {
    e.stopPropagation();
    onClick(b);
  });
  return b;
}

function buildRow(item, index) {
  const row = document.createElement('div');
  row.className = 'row';
  row.dataset.index = String(index);
  row.dataset.id = String(item.id);

  const num = document.createElement('span');
  num.className = 'num';
  num.textContent = index < 9 ? String(index + 1) : '·';
  num.setAttribute('aria-hidden', 'true');

  const body = document.createElement('div');
  body.className = 'body';
  if (isImage(item) && isShownThumb(item.thumb)) {
    const img = document.createElement('img');
    img.className = 'thumb';
    img.alt = '';
    img.decoding = 'async';
    img.src = item.thumb;
    body.append(img);
  }
  const text = document.createElement('div');
  text.className = 'text';
  text.dir = 'auto';
  // The size reads left to right in a right-to-left sentence too (isolated:
  // "160×90", never "90×160").
  const size = imageSize(item);
  text.textContent = size ? t('clip.imageSize', { size: `\u2066${size}\u2069` }) : rowText(item);
  const meta = document.createElement('div');
  meta.className = 'meta';
  meta.textContent = metaText(item);
  body.append(text, meta);

  const pinned = item.pinned === true;
  const buttons = document.createElement('div');
  buttons.className = pinned ? 'row-buttons pinned' : 'row-buttons';
  const pinLabel = pinned ? t('clip.unpin') : t('clip.pin');
  const pin = button(pinned ? 'icon-button pin pin-on' : 'icon-button pin', pinned ? '★' : '☆', pinLabel,
    () => togglePin(item));
  pin.setAttribute('aria-pressed', pinned ? 'true' : 'false');
  const remove = button('icon-button remove', '×', t('clip.remove'), () => removeItem(item));
  buttons.append(pin, remove);

  const actions = document.createElement('div');
  actions.className = 'actions';
  const copy = button('action copy', t('clip.copy'), null, (b) => copyItem(item, b));
  actions.append(copy);
  if (!isImage(item)) {
    actions.append(button('action open-actions', t('clip.openInActions'), null, () => openInActions(item)));
  }

  row.append(num, body, buttons, actions);
  row.addEventListener('mousemove', () => {
    if (state.selected !== index) select(index, false);
  });
  row.addEventListener('click', () => paste(item));
  return row;
}

function sectionLabel(text) {
  const el = document.createElement('div');
  el.className = 'section';
  el.setAttribute('role', 'presentation');
  el.textContent = text;
  return el;
}

function refreshAges() {
  rowElements().forEach((row, i) => {
    const item = state.rows[i];
    const meta = row.querySelector('.meta');
    if (item && meta) meta.textContent = metaText(item);
  });
}

function renderCount() {
  const n = state.list.length;
  countEl.textContent = n === 0 ? '' : t(n === 1 ? 'clip.countOne' : 'clip.countMany', { n });
}

function renderEmpty() {
  const box = document.createElement('div');
  box.className = 'empty';
  box.setAttribute('role', 'presentation');
  const symbol = document.createElement('div');
  symbol.className = 'empty-symbol';
  symbol.setAttribute('aria-hidden', 'true');
  symbol.innerHTML = icon('clipboard', 36);
  const title = document.createElement('div');
  title.className = 'empty-title';
  title.textContent = t('clip.empty');
  const sub = document.createElement('div');
  sub.className = 'empty-sub';
  sub.textContent = t('clip.emptySub');
  box.append(symbol, title, sub);
  listEl.append(box);
}

// Rows are built a batch at a time: the first batch at once, the next when
// the list is scrolled near its end (or is shorter than its box) or the
// selection moves past the built rows, so a long history costs one batch
// per render.
const BATCH = 24;
const NEAR_END_PX = 400;

function buildMoreIfNearEnd() {
  if (state.built >= state.rows.length) return;
  if (listEl.scrollTop + listEl.clientHeight < listEl.scrollHeight - NEAR_END_PX) return;
  buildUpTo(state.built + BATCH);
  requestAnimationFrame(buildMoreIfNearEnd);
}

function pinnedCount() {
  let n = 0;
  while (n < state.rows.length && state.rows[n].pinned === true) n += 1;
  return n;
}

function buildUpTo(end) {
  const stop = Math.min(end, state.rows.length);
  if (state.built >= stop) return;
  const pinned = pinnedCount();
  const fragment = document.createDocumentFragment();
  for (let i = state.built; i < stop; i += 1) {
    if (i === 0 && pinned > 0) fragment.append(sectionLabel(t('clip.pinned')));
    if (i === pinned && pinned > 0) fragment.append(sectionLabel(t('clip.recent')));
    fragment.append(buildRow(state.rows[i], i));
  }
  state.built = stop;
  listEl.append(fragment);
}

function render() {
  const started = performance.now();
  renderRows();
  performance.measure('clipboard-render', { start: started });
}

function renderRows() {
  state.rows = displayOrder(state.list);
  state.built = 0;
  if (state.selected >= state.rows.length) state.selected = Math.max(0, state.rows.length - 1);
  listEl.replaceChildren();
  renderCount();
  clearEl.disabled = !state.list.some((i) => i.pinned !== true);
  if (state.rows.length === 0) {
    renderEmpty();
    markOptions(listEl, searchEl, [], -1, ID_PREFIX);
    return;
  }
  buildUpTo(Math.max(BATCH, state.selected + 1));
  markSelection(false, true);
  requestAnimationFrame(buildMoreIfNearEnd);
}

function rowElements() {
  return listEl.querySelectorAll('.row');
}

function setRowSelected(row, on) {
  if (!row) return;
  row.classList.toggle('selected', on);
  for (const b of row.querySelectorAll('button')) b.tabIndex = on ? 0 : -1;
}

// Marks the selected row (only its buttons are in the tab order) and, when
// asked, scrolls it into view.
function markSelection(scroll, fresh = false) {
  buildUpTo(state.selected + 1);
  const rows = rowElements();
  if (!fresh) for (const row of listEl.querySelectorAll('.row.selected')) setRowSelected(row, false);
  setRowSelected(rows[state.selected], true);
  markOptions(listEl, searchEl, rows, state.selected, ID_PREFIX);
  if (scroll && rows[state.selected]) {
    const smooth = !matchMedia('(prefers-reduced-motion: reduce)').matches;
    rows[state.selected].scrollIntoView({ block: 'nearest', behavior: smooth ? 'smooth' : 'auto' });
  }
}

function select(index, scroll) {
  state.selected = index;
  markSelection(scroll);
}

// --- commands --------------------------------------------------------------

async function reload(query) {
  const seq = ++state.searchSeq;
  try {
    const list = query ? await invoke('search_clipboard', { query }) : await invoke('get_clipboard_history');
    if (seq !== state.searchSeq) return;
    setList(list);
  } catch (err) {
    log(query ? 'search failed' : 'reload failed', err);
    return;
  }
  state.selected = 0;
  render();
}

function scheduleSearch() {
  clearTimeout(state.searchTimer);
  state.searchTimer = setTimeout(() => reload(searchEl.value.trim()), SEARCH_DELAY_MS);
}

// A pin, remove or clear answers the whole history; while a search is
// shown, the search runs again over it instead, so the filter holds.
function acceptHistory(list) {
  // Anything but a list says nothing about the history: the shown one stays.
  if (!Array.isArray(list)) {
    log('not a history', typeof list);
    return;
  }
  if (searchEl.value.trim() !== '') {
    reload(searchEl.value.trim());
    return;
  }
  state.searchSeq += 1;
  setList(list);
  render();
}

async function togglePin(item) {
  try {
    acceptHistory(await invoke('toggle_clipboard_pin', { id: item.id }));
  } catch (err) {
    log('pin failed', err);
  }
}

async function removeItem(item) {
  try {
    acceptHistory(await invoke('remove_clipboard_item', { id: item.id }));
  } catch (err) {
    log('remove failed', err);
  }
}

async function clearAll() {
  try {
    await invoke('clear_clipboard_history');
  } catch (err) {
    log('clear failed', err);
    return;
  }
  setList(state.list.filter((i) => i.pinned === true));
  render();
}

function hide() {
  clearTimeout(state.searchTimer);
  const hadSearch = searchEl.value !== '';
  searchEl.value = '';
  state.selected = 0;
  if (hadSearch) reload('');
  else render();
  currentWindow.hide().catch(() => {});
}

async function writeText(text) {
  await navigator.clipboard.writeText(text);
}

async function paste(item) {
  if (isImage(item)) {
    try {
      await invoke('paste_clipboard_image', { id: item.id });
    } catch (err) {
      log('image paste failed', err);
      return;
    }
    hide();
    return;
  }
  const text = typeof item.text === 'string' ? item.text : '';
  try {
    await invoke('write_and_paste', { text });
  } catch (err) {
    log('paste failed', err);
    try {
      await writeText(text);
    } catch (err2) {
      log('clipboard write failed', err2);
    }
  }
  hide();
}

async function copyItem(item, feedbackButton) {
  try {
    if (isImage(item)) await invoke('copy_clipboard_image', { id: item.id });
    else await writeText(typeof item.text === 'string' ? item.text : '');
  } catch (err) {
    log('copy failed', err);
    return;
  }
  if (!feedbackButton) return;
  feedbackButton.textContent = t('clip.copied');
  feedbackButton.classList.add('done');
  setTimeout(() => {
    feedbackButton.textContent = t('clip.copy');
    feedbackButton.classList.remove('done');
  }, COPIED_FEEDBACK_MS);
}

async function openInActions(item) {
  try {
    await invoke('show_actions_popup_with_text', { text: typeof item.text === 'string' ? item.text : '' });
  } catch (err) {
    log('quick actions failed', err);
    return;
  }
  hide();
}

// --- keys ------------------------------------------------------------------

function selectedRowElement() {
  return rowElements()[state.selected] ?? null;
}

function onKey(e) {
  const inSearch = e.target === searchEl;
  const onButton = e.target instanceof HTMLButtonElement;
  const item = state.rows[state.selected];
  if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === 'c') {
    if (inSearch && searchEl.selectionStart !== searchEl.selectionEnd) return;
    if (!item) return;
    e.preventDefault();
    copyItem(item, selectedRowElement()?.querySelector('.action.copy'));
    return;
  }
  switch (e.key) {
    case 'Escape':
      e.preventDefault();
      hide();
      return;
    case 'ArrowDown':
    case 'ArrowUp': {
      const n = state.rows.length;
      if (n === 0) return;
      e.preventDefault();
      const step = e.key === 'ArrowDown' ? 1 : -1;
      select((state.selected + step + n) % n, true);
      return;
    }
    case 'Enter':
      // A focused button is pressed, not the row pasted.
      if (onButton || e.isComposing) return;
      e.preventDefault();
      if (item) paste(item);
      return;
    default:
      break;
  }
  if (!inSearch && /^[1-9]$/.test(e.key) && !e.ctrlKey && !e.altKey && !e.metaKey) {
    const target = state.rows[Number(e.key) - 1];
    if (target) {
      e.preventDefault();
      paste(target);
    }
  }
}

// --- start -----------------------------------------------------------------

async function start() {
  document.getElementById('title-icon').innerHTML = icon('clipboard', 16);
  document.getElementById('search-icon').innerHTML = icon('search', 16);
  document.querySelector('.win-ctrl-close').innerHTML = icon('close', 14);
  await initLanguage();
  makeListbox(listEl, searchEl, t('clip.listLabel'));
  listEl.addEventListener('scroll', buildMoreIfNearEnd, { passive: true });
  listEl.id = 'list';
  searchEl.setAttribute('aria-controls', 'list');

  searchEl.addEventListener('input', scheduleSearch);
  // Shown again after a while: the ages move on, and typing goes to the search.
  window.addEventListener('focus', () => {
    refreshAges();
    if (document.activeElement === document.body) searchEl.focus();
  });
  clearEl.addEventListener('click', clearAll);
  document.addEventListener('keydown', onKey);

  await listen('clipboard-update', (e) => acceptHistory(e.payload)).catch((err) => log('no live updates', err));
  try {
    setList(await invoke('get_clipboard_history'));
  } catch (err) {
    log('history failed', err);
  }
  render();
  requestAnimationFrame(() => requestAnimationFrame(() => {
    window.clipboardPaintedMs = performance.now();
    invoke('clipboard_painted').catch(() => {});
  }));
  searchEl.focus();
}

start();
