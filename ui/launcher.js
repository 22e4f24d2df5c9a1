// The launcher: one search box over the tools (ordered by use), a
// calculator, the clipboard history and a short AI chat. Every opening is a
// fresh page: running a row or Escape closes the window.
import '/assets/no-context-menu.js';
import { invoke, currentWindow, send } from '/assets/backend.js';
import { initLanguage, t } from '/assets/i18n.js';
import { makeListbox, markOptions } from '/assets/a11y.js';
import { icon } from '/assets/icons.js';
import {
  calculate, parseUsage, recordUse, sortTools, clipTitle, keyCaps, transcript, revealStep, USAGE_KEY,
} from '/launcher-model.js';
import { StreamText, showLongText } from '/assets/stream-text.js';

const isMac = /Mac/.test(navigator.userAgent);
document.body.classList.add(isMac ? 'macos' : 'windows');

// The page's own glyphs, static markup.
const EQUALS_GLYPH = '<svg class="twk-icon" width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" aria-hidden="true" focusable="false"><path d="M6 9.5h12M6 14.5h12"/></svg>';
const ROUTE_GLYPH = '<svg class="twk-icon" width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false"><path d="M6 4a2 2 0 1 0 0 4a2 2 0 1 0 0-4M18 16a2 2 0 1 0 0 4a2 2 0 1 0 0-4M6 8v3a3 3 0 0 0 3 3h6a3 3 0 0 1 3 3v-1"/></svg>';
const GEAR_GLYPH = '<svg class="twk-icon" width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false"><path d="M12 9a3 3 0 1 0 0 6a3 3 0 1 0 0-6M10.3 3h3.4l.5 2.4l1.7 1l2.3-.8l1.7 2.9l-1.8 1.6v2l1.8 1.6l-1.7 2.9l-2.3-.8l-1.7 1l-.5 2.4h-3.4l-.5-2.4l-1.7-1l-2.3.8l-1.7-2.9l1.8-1.6v-2L4.1 8.5l1.7-2.9l2.3.8l1.7-1z"/></svg>';

// The glyph of a row: the page's own, else the icon module's (whose dot
// stands in for a name it does not have). Each is parsed once and cloned,
// so a key press does not parse markup again.
const glyphs = new Map();
function glyphOf(name) {
  let node = glyphs.get(name);
  if (!node) {
    const holder = document.createElement('span');
    if (name === 'equals') holder.innerHTML = EQUALS_GLYPH;
    else if (name === 'route') holder.innerHTML = ROUTE_GLYPH;
    else if (name === 'gear') holder.innerHTML = GEAR_GLYPH;
    else holder.innerHTML = icon(name);
    node = holder.firstElementChild;
    glyphs.set(name, node);
  }
  return node.cloneNode(true);
}

// The tools in their base order.
const TOOLS = Object.freeze([
  { id: 'tool-actions', key: 'shortcut.actions', accel: 'actions', glyph: 'bolt', command: 'show_actions_popup' },
  { id: 'tool-voice', key: 'shortcut.voice', accel: 'voice', glyph: 'mic', command: 'show_voice_popup' },
  { id: 'tool-clip', key: 'shortcut.clipboard', accel: 'clipboard', glyph: 'clipboard', command: 'show_clipboard_panel' },
  { id: 'tool-ocr', key: 'shortcut.ocr', accel: 'ocr', glyph: 'scan', command: 'start_region_ocr' },
  { id: 'tool-workflows', key: 'tab.workflows', accel: null, glyph: 'route', command: 'show_workflows_window' },
  { id: 'tool-ai', key: 'provider.title', accel: null, glyph: 'wand', command: 'show_ai_window' },
  { id: 'tool-settings', key: 'tab.settings', accel: null, glyph: 'gear', command: 'open_settings_window' },
]);
const CLIP_RESULTS = 4;
const CLIP_MIN_QUERY = 2;

const queryEl = document.getElementById('query');
const listEl = document.getElementById('list');
const emptyEl = document.getElementById('empty');
const messagesEl = document.getElementById('messages');
const heroEl = document.getElementById('hero');
const messageEl = document.getElementById('message');
const sendEl = document.getElementById('send');

const state = {
  query: '',
  rows: [],
  selected: 0,
  accelerators: {},
  usage: Object.create(null),
  clips: [],
  clipRequest: 0,
  turns: [],
  busy: false,
  // The rows can be drawn (the language table is here); until then the
  // search box only collects what is typed, and an Enter waits.
  ready: false,
  enterPending: false,
};

// --- usage record ------------------------------------------------------------

function readUsage() {
  try {
    return parseUsage(localStorage.getItem(USAGE_KEY));
  } catch (_) {
    return Object.create(null);
  }
}

function noteUse(id) {
  state.usage = recordUse(readUsage(), id, Date.now());
  try {
    localStorage.setItem(USAGE_KEY, JSON.stringify(state.usage));
  } catch (_) { /* the order just does not learn this use */ }
}

// --- rows ------------------------------------------------------------------

function closeWindow() {
  currentWindow.close().catch(() => {});
}

async function writeClipboard(text) {
  try {
    await navigator.clipboard.writeText(text);
  } catch (_) { /* nothing to report: the window closes either way */ }
}

function buildRows() {
  const rows = [];
  const q = state.query;
  if (q !== '') {
    const result = calculate(queryEl.value);
    if (result !== null) {
      rows.push({
        id: 'calc', kind: 'calc', title: `= ${result}`, caption: t('launcher.calc.copy'), glyph: 'equals',
        run: async () => { await writeClipboard(result); closeWindow(); },
      });
    }
    rows.push({
      id: 'ask', kind: 'ask', title: t('launcher.ask', { q }), caption: 'Tab', glyph: 'sparkle',
      run: () => openChat(q),
    });
  }
  const filter = q.toLowerCase();
  const tools = sortTools(TOOLS, state.usage, Date.now())
    .map((tool) => ({ tool, title: t(tool.key) }))
    .filter(({ title }) => filter === '' || title.toLowerCase().includes(filter));
  tools.forEach(({ tool, title }, i) => {
    rows.push({
      id: tool.id, kind: 'tool', title, glyph: tool.glyph, group: i === 0 ? t('launcher.group.tools') : null,
      caps: tool.accel ? keyCaps(state.accelerators[tool.accel], isMac) : [],
      run: () => { noteUse(tool.id); send(tool.command); closeWindow(); },
    });
  });
  const clips = q === '' ? [] : state.clips;
  clips.forEach((item, i) => {
    rows.push({
      id: `clip-${item.id}`, kind: 'clip', title: clipTitle(item), caption: t('launcher.copy'), glyph: 'clipboard',
      group: i === 0 ? t('shortcut.clipboard') : null,
      run: async () => {
        if (item.kind === 'image') await invoke('copy_clipboard_image', { id: item.id }).catch(() => {});
        else await writeClipboard(typeof item.text === 'string' ? item.text : '');
        closeWindow();
      },
    });
  });
  return rows;
}

function rowElement(row, index) {
  const el = document.createElement('div');
  el.className = 'row';
  el.dataset.kind = row.kind;
  el.dataset.rowId = row.id;
  const glyph = document.createElement('span');
  glyph.className = 'row-icon';
  glyph.append(glyphOf(row.glyph));
  const text = document.createElement('div');
  text.className = 'row-text';
  const title = document.createElement('div');
  title.className = 'row-title';
  title.textContent = row.title;
  text.append(title);
  if (row.caption) {
    const caption = document.createElement('div');
    caption.className = 'row-caption';
    caption.textContent = row.caption;
    text.append(caption);
  }
  el.append(glyph, text);
  if (row.caps && row.caps.length > 0) {
    const caps = document.createElement('span');
    caps.className = 'caps';
    for (const cap of row.caps) {
      const k = document.createElement('kbd');
      k.textContent = cap;
      caps.append(k);
    }
    el.append(caps);
  }
  el.addEventListener('mousemove', () => {
    if (state.selected !== index) select(index);
  });
  el.addEventListener('click', () => row.run());
  return el;
}

function render(options) {
  const started = performance.now();
  renderRows(options);
  performance.measure('launcher-render', { start: started });
}

function renderRows({ keepSelection = false } = {}) {
  state.query = queryEl.value.trim();
  state.rows = buildRows();
  state.selected = keepSelection ? Math.min(state.selected, Math.max(0, state.rows.length - 1)) : 0;
  const fragment = document.createDocumentFragment();
  state.rows.forEach((row, i) => {
    if (row.group) {
      const label = document.createElement('div');
      label.className = 'group';
      label.setAttribute('role', 'presentation');
      label.textContent = row.group;
      fragment.append(label);
    }
    fragment.append(rowElement(row, i));
  });
  listEl.replaceChildren(fragment);
  emptyEl.hidden = state.rows.length > 0;
  select(state.selected);
}

// `scroll`: bring the row into view (the arrow keys; a render starts at the
// top and needs no layout pass for it).
function select(index, scroll = false) {
  state.selected = index;
  const els = listEl.querySelectorAll('.row');
  els.forEach((el, i) => el.classList.toggle('selected', i === index));
  markOptions(listEl, queryEl, els, index, 'launcher-row');
  if (scroll) els[index]?.scrollIntoView({ block: 'nearest' });
}

// The clipboard rows follow each change of the search box; a reply that a
// newer request overtook is dropped.
async function refreshClips() {
  const request = ++state.clipRequest;
  if (state.query.length < CLIP_MIN_QUERY) {
    if (state.clips.length > 0) {
      state.clips = [];
      render();
    }
    return;
  }
  let found;
  try {
    found = await invoke('search_clipboard', { query: state.query });
  } catch (_) {
    return;
  }
  if (request !== state.clipRequest || !Array.isArray(found)) return;
  state.clips = found.slice(0, CLIP_RESULTS);
  render({ keepSelection: true });
}

function onSearchInput() {
  if (!state.ready) return;
  render();
  refreshClips();
}

function onSearchKey(e) {
  if (e.isComposing) return;
  switch (e.key) {
    case 'ArrowDown':
    case 'ArrowUp': {
      e.preventDefault();
      const last = state.rows.length - 1;
      if (last < 0) return;
      select(Math.max(0, Math.min(last, state.selected + (e.key === 'ArrowDown' ? 1 : -1))), true);
      return;
    }
    case 'Enter': {
      e.preventDefault();
      if (!state.ready) {
        state.enterPending = true;
        return;
      }
      const row = state.rows[state.selected];
      if (row) row.run();
      else if (state.query !== '') openChat(state.query);
      return;
    }
    case 'Tab':
      if (e.shiftKey) return;
      e.preventDefault();
      openChat(queryEl.value.trim());
      return;
    default:
  }
}

// --- chat --------------------------------------------------------------------

function openChat(text = '') {
  document.body.classList.add('in-chat');
  if (text) messageEl.value = text;
  messageEl.focus();
  if (text) sendMessage();
}

function leaveChat() {
  document.body.classList.remove('in-chat');
  queryEl.focus();
}

function addMessage(kind, text) {
  heroEl.hidden = true;
  const el = document.createElement('div');
  el.className = `message ${kind}`;
  el.dir = 'auto';
  el.textContent = text;
  messagesEl.append(el);
  messagesEl.scrollTop = messagesEl.scrollHeight;
  return el;
}

function reveal(el, text) {
  const reduced = matchMedia('(prefers-reduced-motion: reduce)').matches;
  if (reduced || text.length === 0) {
    showLongText(el, text);
    return Promise.resolve();
  }
  const step = revealStep(text.length);
  const caret = document.createElement('span');
  caret.className = 'caret';
  // Each frame appends its characters to the last piece of the answer, so a
  // long answer costs per frame what it adds.
  const shown = new StreamText(el, { tail: caret });
  shown.reset();
  el.append(caret);
  return new Promise((resolve) => {
    let at = 0;
    const frame = () => {
      const next = Math.min(text.length, at + step);
      shown.add(text.slice(at, next));
      at = next;
      messagesEl.scrollTop = messagesEl.scrollHeight;
      if (at < text.length) {
        requestAnimationFrame(frame);
      } else {
        caret.remove();
        resolve();
      }
    };
    requestAnimationFrame(frame);
  });
}

function errorMessageText(err) {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

async function sendMessage() {
  const text = messageEl.value.trim();
  if (state.busy || text === '') return;
  messageEl.value = '';
  addMessage('user', text);
  state.turns.push({ role: 'user', text });
  state.busy = true;
  sendEl.disabled = true;
  const typing = document.createElement('div');
  typing.className = 'typing';
  typing.setAttribute('aria-hidden', 'true');
  typing.append(document.createElement('i'), document.createElement('i'), document.createElement('i'));
  messagesEl.append(typing);
  messagesEl.scrollTop = messagesEl.scrollHeight;
  try {
    const answer = String(await invoke('chat_ask', { transcript: transcript(state.turns) }));
    typing.remove();
    state.turns.push({ role: 'ai', text: answer });
    await reveal(addMessage('ai', ''), answer);
  } catch (err) {
    typing.remove();
    addMessage('ai error', errorMessageText(err));
  }
  state.busy = false;
  sendEl.disabled = false;
  messageEl.focus();
}

// --- start -----------------------------------------------------------------

function onKeyFirst(e) {
  if (e.key !== 'Escape') return;
  e.preventDefault();
  e.stopImmediatePropagation();
  if (document.body.classList.contains('in-chat')) leaveChat();
  else closeWindow();
}

async function start() {
  // Keys typed while the page loads belong in the search box: the markup
  // gives it the focus as soon as it exists, and it keeps it while the
  // language table loads; what was typed is searched once rows can be drawn.
  if (document.activeElement !== messageEl) queryEl.focus();
  document.getElementById('search-icon').innerHTML = icon('search', 20);
  document.getElementById('back-icon').innerHTML = icon('arrow', 16);
  document.getElementById('hero-icon').innerHTML = icon('chat', 28);
  window.addEventListener('keydown', onKeyFirst, true);
  queryEl.addEventListener('input', onSearchInput);
  queryEl.addEventListener('keydown', onSearchKey);
  messageEl.addEventListener('keydown', (e) => {
    e.stopPropagation();
    if (e.key === 'Enter' && !e.isComposing) {
      e.preventDefault();
      sendMessage();
    }
  });
  sendEl.addEventListener('click', sendMessage);
  document.getElementById('back').addEventListener('click', leaveChat);
  document.getElementById('chat-button').addEventListener('click', () => openChat(queryEl.value.trim()));

  await initLanguage();
  makeListbox(listEl, queryEl, t('launcher.searchLabel'));
  invoke('get_builtin_shortcuts').then((shortcuts) => {
    if (shortcuts && typeof shortcuts === 'object') {
      state.accelerators = shortcuts;
      render({ keepSelection: true });
    }
  }).catch(() => {});
  state.usage = readUsage();
  state.ready = true;
  render();
  if (state.query !== '') refreshClips();
  if (!document.body.classList.contains('in-chat')) queryEl.focus();
  if (state.enterPending) {
    state.enterPending = false;
    const row = state.rows[state.selected];
    if (row) row.run();
  }
  requestAnimationFrame(() => requestAnimationFrame(() => {
    window.launcherPaintedMs = performance.now();
    send('launcher_painted');
  }));
}

start();
