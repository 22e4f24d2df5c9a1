// The actions manager in the settings: every action Quick Actions offers
// (built-in and the user's own), with favourites, hidden actions, the order
// (dragged with the mouse, or Alt+Up/Down from the keyboard), a search, the
// deletion of own actions and the action editor window for new and changed
// ones. The list is drawn anew from the stored layout and the cached modes
// after every change; the stored order always holds every current action.
import { t } from '/assets/i18n.js';
import { icon } from '/assets/icons.js';
import { loadLayout, saveLayout, orderedActions, BUILT_IN_ACTIONS, actionLabel, recordNewAction } from '/assets/quick-actions.js';
import { errorText } from '/assets/backend.js';
import { ask, on, EVENTS } from '../api.js';
import * as sync from '../sync.js';
import { onPanelShown, onLanguageChanged } from './shell.js';
import { showToast } from '../toast.js';

const EDITOR_WINDOW = 'action-editor';
const SHIFT_MS = 160;
const SETTLE_MS = 140;
const SETTLE_CLEANUP_MS = 150;

const $ = (id) => document.getElementById(id);

let list = null;
let drag = null;
let drawAfterDrag = false;

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function iconButton(className, iconName, label, title = label) {
  const button = el('button', `am-btn ${className}`);
  button.type = 'button';
  button.title = title;
  button.setAttribute('aria-label', label);
  button.innerHTML = icon(iconName, 16);
  return button;
}

// A custom action's caption: "Custom", whether it stands in for a built-in
// of the same name, and its instruction.
function caption(action) {
  const parts = [t('am.sub.custom')];
  const name = action.label.trim().toLowerCase();
  if (BUILT_IN_ACTIONS.some((b) => b.label.trim().toLowerCase() === name)) parts.push(t('am.sub.replaces'));
  if (action.prompt.trim() !== '') parts.push(action.prompt.trim());
  return parts.join(' · ');
}

function buildRow(action, favorites, hidden) {
  const isHidden = hidden.has(action.id);
  const isFavorite = favorites.has(action.id);
  const label = actionLabel(action, t);
  const row = el('li', 'am-row');
  row.dataset.id = action.id;
  row.dataset.custom = String(action.custom);
  row.classList.toggle('is-hidden', isHidden);
  row.classList.toggle('is-favorite', isFavorite);

  const handle = el('button', 'am-handle');
  handle.type = 'button';
  handle.title = t('am.reorder');
  handle.setAttribute('aria-label', `${label}. ${t('am.reorder')}`);
  handle.innerHTML = icon('grip', 16);

  const glyph = el('span', 'am-icon');
  glyph.innerHTML = icon(action.icon, 18);

  // The label with its state mark: the "Hidden" chip, else a star for a
  // favourite.
  const title = el('div', 'am-title');
  title.append(el('span', 'am-label', label));
  if (isHidden) {
    title.append(el('span', 'am-chip', t('am.group.hidden')));
  } else if (isFavorite) {
    const star = el('span', 'am-star-mark');
    star.innerHTML = icon('star', 12);
    title.append(star);
  }
  const text = el('div', 'am-text');
  text.append(title);
  if (action.custom) text.append(el('span', 'am-sub', caption(action)));

  const controls = el('div', 'am-controls');
  const star = iconButton('am-star', 'star', t('am.star.aria'), isFavorite ? t('am.star.on') : t('am.star.off'));
  star.setAttribute('aria-pressed', String(isFavorite));
  star.classList.toggle('is-on', isFavorite);
  const hideLabel = isHidden ? t('am.menu.show') : t('am.menu.hide');
  controls.append(star, iconButton('am-hide', isHidden ? 'eye' : 'eye-off', hideLabel),
    iconButton('am-edit', 'pen', t('am.menu.edit')));
  if (action.custom) controls.append(iconButton('am-del', 'trash', t('am.menu.delete')));

  row.append(handle, glyph, text, controls);
  return row;
}

// The editor's star for a new action and the built-in it hides, applied
// here as well: this window's view of the shared storage may not hold the
// editor's write yet, and a redraw stores the layout it sees.
function applyEditorChange(p) {
  const id = (v) => (typeof v === 'string' && v !== '' ? v : null);
  recordNewAction(id(p.favorite), id(p.hides));
}

// Draws the list from the layout and the cached modes, storing the order
// of every current action first.
export function draw() {
  if (!list) return;
  // A redraw (a refresh that answered) waits for the drop.
  if (drag) {
    drawAfterDrag = true;
    return;
  }
  const layout = loadLayout();
  const actions = orderedActions(layout);
  layout.order = actions.map((a) => a.id);
  saveLayout(layout);
  const favorites = new Set(layout.favorites);
  const hidden = new Set(layout.hidden);
  const focused = document.activeElement?.closest?.('.am-row') ? focusKey(document.activeElement) : null;
  list.replaceChildren(...actions.map((a) => buildRow(a, favorites, hidden)));
  applyFilter();
  if (focused) restoreFocus(focused);
}

// Where the focus was in the list, to put it back after a redraw.
function focusKey(node) {
  const row = node.closest('.am-row');
  const control = ['am-handle', 'am-star', 'am-hide', 'am-edit', 'am-del'].find((c) => node.classList.contains(c));
  return { id: row.dataset.id, control: control ?? 'am-handle' };
}

function restoreFocus({ id, control }) {
  const row = [...list.children].find((r) => r.dataset.id === id);
  (row?.querySelector(`.${control}`) ?? row?.querySelector('.am-handle'))?.focus();
}

// Writes only what changes. The list is drawn again whenever the actions
// change (a reply of the start-up among them); an attribute written with
// the value it has still counts as a change to the page's observers, and
// the settings search, which leaves untouched what it does not change,
// saw the empty note rewritten under it.
function setHidden(node, hidden) {
  if (node.hidden !== hidden) node.hidden = hidden;
}

function applyFilter() {
  const query = ($('am-search-input')?.value ?? '').trim().toLowerCase();
  list.classList.toggle('is-filtering', query !== '');
  let shown = 0;
  for (const row of list.children) {
    const text = [...row.querySelectorAll('.am-label, .am-sub, .am-chip')].map((n) => n.textContent).join(' ');
    const match = query === '' || text.toLowerCase().includes(query);
    setHidden(row, !match);
    if (match) shown += 1;
  }
  setHidden($('am-empty'), !(query !== '' && shown === 0));
}

function changeLayout(change) {
  const layout = loadLayout();
  change(layout);
  saveLayout(layout);
  draw();
}

function toggleHidden(id) {
  changeLayout((layout) => {
    layout.hidden = layout.hidden.includes(id) ? layout.hidden.filter((h) => h !== id) : [...layout.hidden, id];
  });
}

// A new favourite moves to just after the existing ones; an old one keeps
// its place.
function toggleFavorite(id) {
  changeLayout((layout) => {
    if (layout.favorites.includes(id)) {
      layout.favorites = layout.favorites.filter((f) => f !== id);
      return;
    }
    const favorites = new Set(layout.favorites);
    const order = layout.order.filter((o) => o !== id);
    const at = order.findIndex((o) => !favorites.has(o));
    order.splice(at === -1 ? order.length : at, 0, id);
    layout.order = order;
    layout.favorites = [...layout.favorites, id];
  });
}

async function remove(id) {
  try {
    await ask.deleteMode(id);
  } catch (err) {
    showToast({ type: 'error', title: t('toast.couldntDeleteAction'), message: errorText(err, '') });
    return;
  }
  changeLayout((layout) => {
    layout.favorites = layout.favorites.filter((f) => f !== id);
    layout.order = layout.order.filter((o) => o !== id);
  });
  await refreshAndDraw();
}

function openEditor(actionId) {
  ask.showActionEditor(actionId).catch((err) => console.error('[actions] editor:', err));
}

async function refreshAndDraw() {
  await sync.refreshModes(true);
  draw();
}

function onListClick(e) {
  const button = e.target.closest('.am-btn');
  const row = button?.closest('.am-row');
  if (!row) return;
  const id = row.dataset.id;
  if (button.classList.contains('am-star')) toggleFavorite(id);
  else if (button.classList.contains('am-hide')) toggleHidden(id);
  else if (button.classList.contains('am-edit')) openEditor(id);
  else if (button.classList.contains('am-del')) remove(id);
}

// ---- Reordering ----

function storeOrder() {
  const layout = loadLayout();
  layout.order = [...list.children].map((r) => r.dataset.id);
  saveLayout(layout);
}

// Moves `row` before `target` (null: the end) and eases every other row
// from where it stood to its new place.
function moveWithAnimation(row, target) {
  const rows = [...list.children].filter((r) => r !== row && !r.hidden);
  const before = rows.map((r) => r.offsetTop);
  list.insertBefore(row, target);
  rows.forEach((r, i) => {
    const delta = before[i] - r.offsetTop;
    if (delta === 0) return;
    r.style.transition = 'none';
    r.style.transform = `translateY(${delta}px)`;
  });
  requestAnimationFrame(() => {
    for (const r of rows) {
      if (r.style.transform === '') continue;
      r.style.transition = `transform ${SHIFT_MS}ms ease`;
      r.style.transform = '';
    }
  });
}

// Where the list stands on screen, and the page's zoom (the text size
// setting): row offsets are layout pixels, pointer positions screen pixels.
function listFrame() {
  const box = list.getBoundingClientRect();
  return { top: box.top, scale: list.offsetHeight > 0 ? box.height / list.offsetHeight : 1 };
}

function onPointerMove(e) {
  if (!drag) return;
  const { row } = drag;
  const { top, scale } = listFrame();
  const y = (e.clientY - top) / scale;
  let target = null;
  for (const other of list.children) {
    if (other === row || other.hidden) continue;
    if (other.offsetTop + other.offsetHeight / 2 > y) {
      target = other;
      break;
    }
  }
  let next = row.nextElementSibling;
  while (next && next.hidden) next = next.nextElementSibling;
  if (next !== target) moveWithAnimation(row, target);
  row.style.transform = `translateY(${y - drag.grab - row.offsetTop}px)`;
}

function onPointerUp() {
  if (!drag) return;
  const { row } = drag;
  drag = null;
  window.removeEventListener('mousemove', onPointerMove);
  window.removeEventListener('mouseup', onPointerUp);
  row.style.transition = `transform ${SETTLE_MS}ms ease`;
  row.style.transform = '';
  setTimeout(() => {
    row.style.transition = '';
    row.classList.remove('dragging');
    if (drawAfterDrag) {
      drawAfterDrag = false;
      draw();
    }
  }, SETTLE_CLEANUP_MS);
  storeOrder();
}

function onPointerDown(e) {
  if (e.button !== 0 || drag) return;
  const row = e.target.closest('.am-row');
  if (!row || e.target.closest('.am-btn')) return;
  e.preventDefault();
  const { top, scale } = listFrame();
  drag = { row, grab: (e.clientY - top) / scale - row.offsetTop };
  row.style.transition = 'none';
  row.style.transform = 'translateY(0px)';
  row.classList.add('dragging');
  window.addEventListener('mousemove', onPointerMove);
  window.addEventListener('mouseup', onPointerUp);
}

// Alt+Up / Alt+Down on a row's control moves the row one place among the
// rows shown.
function onListKey(e) {
  if (!e.altKey || (e.key !== 'ArrowUp' && e.key !== 'ArrowDown')) return;
  const row = e.target.closest('.am-row');
  if (!row) return;
  e.preventDefault();
  const step = (from) => (e.key === 'ArrowUp' ? from.previousElementSibling : from.nextElementSibling);
  let other = step(row);
  while (other && other.hidden) other = step(other);
  if (!other) return;
  moveWithAnimation(row, e.key === 'ArrowUp' ? other : other.nextElementSibling);
  storeOrder();
  e.target.focus();
}

// Page start: the panel into its section, its controls wired, the list
// drawn; redrawn when the settings show, the modes change, the language
// changes or the action editor saved.
export function mountActionsManager() {
  const panel = $('actions-panel');
  const body = $('actions-settings-body');
  list = $('actions-manage-list');
  if (!panel || !body || !list) return;
  if (panel.parentElement !== body) body.append(panel);
  panel.hidden = false;
  panel.querySelector('.am-search-icon').innerHTML = icon('search', 16);
  panel.querySelector('.am-new-icon').innerHTML = icon('plus', 16);

  list.addEventListener('click', onListClick);
  list.addEventListener('mousedown', onPointerDown);
  list.addEventListener('keydown', onListKey);
  $('am-search-input').addEventListener('input', applyFilter);
  $('am-new-btn').addEventListener('click', () => openEditor(null));

  onPanelShown('settings', () => {
    draw();
    refreshAndDraw();
  });
  sync.onRedraw('modes', draw);
  onLanguageChanged(draw);
  // Only the editor window may say it saved.
  on(EVENTS.amEditorSaved, (p, source) => {
    if (source !== EDITOR_WINDOW) return;
    applyEditorChange(p);
    refreshAndDraw();
  });
  draw();
}
