// The settings panel's layout, built once at start: "General" gathers the
// most used rows from the other sections, a side navigation shows one
// section at a time, a search filters every row (the sections then stand
// as an accordion), and runs of rows are wrapped into cards. It works on
// whatever rows the section modules have put in, by their classes.
import { t } from '/assets/i18n.js';
import { makeButton, unmakeButton, makeSwitch } from '/assets/a11y.js';
import { enhanceAll } from '/assets/select-menu.js';
import { notify } from '../api.js';
import * as storage from '../storage.js';

export const GENERAL = 'settings-essentials';
const ACCOUNT = 'account-section';
const LINK = 'provider-link-section';
const MAX_GENERAL_ROWS = 8;
const SCROLL_DELAY_MS = 30;

// A row as the layout moves it, and what makes a section body non-empty.
const ROW = '.settings-row, .shortcut-item, .about-card';
const CONTENT = '.settings-row, .shortcut-item, .platform-row, .about-card, button, select, input, textarea';
const CARD_ROWS = ['settings-row', 'shortcut-item', 'platform-row'];
// What the search shows or hides one by one.
const CANDIDATES = '.settings-row, .shortcut-item, .platform-row, .about-card, .trigger-commands';
const HEADER_PARTS = '.section-title, .section-caption';

const CAPTIONS = Object.freeze({
  'ai-triggers-section': 'settings.caption.triggers',
  'actions-settings-section': 'settings.caption.actions',
  'shortcuts-section': 'settings.caption.shortcuts',
  'behavior-section': 'settings.caption.behavior',
  'workflows-settings-section': 'settings.caption.workflows',
  'platform-settings-section': 'settings.caption.platform',
  'help-about-section': 'settings.caption.about',
});

// Outline icons of the side items (24-unit grid, stroked).
const NAV_ICONS = Object.freeze({
  [GENERAL]: 'M4 7h10M18 7h2M4 17h2M10 17h10M16 5v4M8 15v4',
  'ai-triggers-section': 'M4 7h16M4 12h10M4 17h7M17 14l3 3l-3 3',
  'actions-settings-section': 'M4 20L15 9M13 7l4 4M18 3v3M16.5 4.5h3M9 3v2M8 4h2',
  'shortcuts-section': 'M3 7h18v10H3V7M7 11h.01M11 11h.01M15 11h.01M8 14.5h8',
  'appearance-section': 'M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18M12 3v18',
  'behavior-section': 'M12 9a3 3 0 1 0 0 6a3 3 0 1 0 0-6M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1',
  [LINK]: 'M4 5h16v11h-8l-5 4v-4H4V5M8 9h8M8 12.5h5',
  'platform-settings-section': 'M12 3l7 3v5c0 4.5-3 8-7 10c-4-2-7-5.5-7-10V6l7-3M9 12l2 2l4-4',
  'help-about-section': 'M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18M12 11v5M12 8h.01',
});
const DOT = 'M12 10a2 2 0 1 0 0 4a2 2 0 1 0 0-4';
const PERSON = 'M12 4a4 4 0 1 0 0 8a4 4 0 1 0 0-8M4.5 20c1-3.5 4-5 7.5-5s6.5 1.5 7.5 5';
const ARROW = 'M5 12h14M13 6l6 6l-6 6';
const SVG_NS = 'http://www.w3.org/2000/svg';

const $ = (id) => document.getElementById(id);

let panel = null;
let main = null;
let side = null;
let search = null;
let emptyNote = null;
let started = false;
// Sections left empty by their module at start, shown once rows arrive.
const arriving = new Set();
// The stored view waiting for its section's rows.
let pendingView = null;

function svgIcon(path, size = 16) {
  const svg = document.createElementNS(SVG_NS, 'svg');
  for (const [k, v] of Object.entries({
    width: size, height: size, viewBox: '0 0 24 24', fill: 'none', stroke: 'currentColor', 'stroke-width': '1.5',
    'stroke-linecap': 'round', 'stroke-linejoin': 'round', 'aria-hidden': 'true', focusable: 'false',
  })) svg.setAttribute(k, String(v));
  svg.classList.add('twk-icon');
  const p = document.createElementNS(SVG_NS, 'path');
  p.setAttribute('d', path);
  svg.append(p);
  return svg;
}

function el(tag, className, key) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (key) {
    node.setAttribute('data-i18n', key);
    node.textContent = t(key);
  }
  return node;
}

// ---- Sections and their parts ----

function sectionBody(section) {
  return section.querySelector(':scope > .settings-body') ?? section;
}

function titleOf(section) {
  return section.querySelector(':scope > .section-title');
}

function titleKey(section) {
  const title = titleOf(section);
  if (!title) return null;
  return title.getAttribute('data-i18n') ?? title.querySelector('[data-i18n]')?.getAttribute('data-i18n') ?? null;
}

function hasContent(section) {
  return [...section.querySelectorAll(CONTENT)].some((node) => !node.closest(HEADER_PARTS));
}

function mainSections() {
  return main ? [...main.children].filter((node) => node.classList.contains('settings-section')) : [];
}

function isLink(section) {
  return section.classList.contains('settings-link-section');
}

// ---- Building ----

function buildGeneral(container) {
  const general = el('section', 'settings-section');
  general.id = GENERAL;
  general.setAttribute('aria-labelledby', `${GENERAL}-heading`);
  const title = el('h2', 'section-title', 'settings.layer.essentials');
  title.id = `${GENERAL}-heading`;
  const body = el('div', 'settings-body');
  general.append(title, body);

  // The Quick Actions shortcut (the key button of `actions`), the output
  // window, the three appearance rows, start on boot.
  const quickActions = [...container.querySelectorAll('#shortcuts-section .builtin-key')]
    .find((key) => [...key.attributes].some((a) => a.name.startsWith('data-') && a.value === 'actions'));
  const wanted = [
    quickActions, $('output-window-row'), $('language-select'), $('theme-select'), $('font-scale-select'),
    $('toggle-autostart'),
  ];
  const rows = [];
  const losers = new Set();
  for (const anchor of wanted) {
    const row = anchor?.closest(ROW);
    if (!row || rows.includes(row) || !container.contains(row) || rows.length >= MAX_GENERAL_ROWS) continue;
    rows.push(row);
    const from = row.closest('.settings-section');
    if (from) losers.add(from);
  }
  for (const row of rows) body.append(row);
  for (const section of losers) if (!hasContent(section)) section.hidden = true;

  // Inline group labels, wherever the two rows now stand.
  const label = (anchor, key) => {
    const row = anchor?.closest(ROW);
    if (row) row.before(el('div', 'settings-group-label', key));
  };
  const find = (id) => general.querySelector(`#${id}`) ?? container.querySelector(`#${id}`);
  label(find('language-select'), 'settings.group.appearance');
  label(find('toggle-autostart'), 'settings.group.system');
  return general;
}

function addCaptions(container) {
  for (const [id, key] of Object.entries(CAPTIONS)) {
    const section = container.querySelector(`#${id}`);
    const title = section && titleOf(section);
    if (!title || section.querySelector(':scope > .section-caption')) continue;
    title.after(el('p', 'section-caption', key));
  }
}

function buildLinkSection() {
  const section = el('section', 'settings-section settings-link-section');
  section.id = LINK;
  const header = el('div', 'section-title settings-link');
  header.append(el('span', 'settings-link-label', 'provider.title'), svgIcon(ARROW, 16));
  makeButton(header);
  header.addEventListener('click', () => window.dispatchEvent(new Event('twk-open-ai')));
  section.append(header);
  return section;
}

function navItem(section) {
  const item = el('button', 'settings-nav-item');
  item.type = 'button';
  item.dataset.view = section.id;
  item.append(svgIcon(NAV_ICONS[section.id] ?? DOT, 16));
  const key = section.id === GENERAL ? 'settings.layer.essentials' : titleKey(section);
  const label = el('span', 'settings-nav-label', key ?? undefined);
  if (!key) label.textContent = titleOf(section)?.textContent ?? section.id;
  item.append(label);
  item.addEventListener('click', () => {
    if (isLink(section)) titleOf(section)?.click();
    else showView(section.id);
  });
  // An item stands exactly while its section does.
  const follow = () => { item.hidden = section.hidden; };
  follow();
  new MutationObserver(follow).observe(section, { attributes: true, attributeFilter: ['hidden'] });
  return item;
}

function buildAccountTile() {
  const tile = el('button', 'settings-account-tile');
  tile.type = 'button';
  tile.id = 'settings-account-tile';
  const badge = el('span', 'account-avatar settings-account-badge');
  badge.setAttribute('aria-hidden', 'true');
  const words = el('span', 'settings-account-words');
  const email = el('span', 'settings-account-email');
  email.dir = 'auto';
  words.append(el('span', 'settings-account-label', 'settings.account'), email);
  tile.append(badge, words);
  const source = $('account-email');
  const refresh = () => {
    const text = (source?.textContent ?? '').trim();
    const known = text !== '' && text !== '--';
    email.textContent = known ? text : '';
    email.hidden = !known;
  };
  refresh();
  showAccountTile(null, tile);
  if (source) new MutationObserver(refresh).observe(source, { childList: true, characterData: true, subtree: true });
  tile.addEventListener('click', () => showView(ACCOUNT));
  return tile;
}

// The account tile names the signed-in person (display name and initial);
// `who` null: the label "Account" and the person icon.
export function showAccountTile(who, tile = $('settings-account-tile')) {
  const label = tile?.querySelector('.settings-account-label');
  const badge = tile?.querySelector('.settings-account-badge');
  if (!label || !badge) return;
  if (who && who.display !== '') {
    label.removeAttribute('data-i18n');
    label.textContent = who.display;
    label.dir = 'auto';
    badge.textContent = who.initial;
  } else {
    label.setAttribute('data-i18n', 'settings.account');
    label.textContent = t('settings.account');
    label.removeAttribute('dir');
    badge.replaceChildren(svgIcon(PERSON, 14));
  }
}

function buildSearch() {
  const box = el('div', 'settings-search-box');
  box.append(svgIcon('M10.5 4a6.5 6.5 0 1 0 0 13a6.5 6.5 0 1 0 0-13M15.5 15.5L20 20', 14));
  const input = document.createElement('input');
  input.type = 'search';
  input.id = 'settings-search';
  input.className = 'settings-search';
  input.autocomplete = 'off';
  input.spellcheck = false;
  input.setAttribute('data-i18n-placeholder', 'settings.search.placeholder');
  input.setAttribute('data-i18n-aria-label', 'settings.search.placeholder');
  input.placeholder = t('settings.search.placeholder');
  input.setAttribute('aria-label', t('settings.search.placeholder'));
  input.addEventListener('input', runSearch);
  input.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || input.value === '') return;
    e.preventDefault();
    e.stopPropagation();
    input.value = '';
    runSearch();
  });
  box.append(input);
  search = input;
  return box;
}

// Consecutive rows that are direct children of a body become one card.
function wrapCards(section) {
  const body = sectionBody(section);
  if (isLink(section) || body.querySelector(':scope > .settings-card')) return;
  let card = null;
  for (const child of [...body.children]) {
    const isRow = CARD_ROWS.some((c) => child.classList.contains(c));
    if (!isRow) {
      card = null;
      continue;
    }
    if (!card) {
      card = el('div', 'settings-card');
      child.before(card);
    }
    card.append(child);
  }
}

function wireAccordion(section) {
  const title = titleOf(section);
  if (!title || isLink(section)) return;
  title.addEventListener('click', () => {
    if (!panel.classList.contains('is-searching')) return;
    const wasCollapsed = section.classList.contains('collapsed');
    for (const other of mainSections()) if (!isLink(other)) other.classList.add('collapsed');
    if (wasCollapsed) {
      section.classList.remove('collapsed');
      storage.write('settingsOpenSection', section.id);
      setTimeout(() => section.scrollIntoView({ behavior: 'smooth', block: 'nearest' }), SCROLL_DELAY_MS);
    } else {
      storage.remove('settingsOpenSection');
    }
    markHeaders();
  });
}

// Section headers are buttons only while the search shows them as an
// accordion.
function markHeaders() {
  const on = panel.classList.contains('is-searching');
  for (const section of mainSections()) {
    const title = titleOf(section);
    if (!title || isLink(section)) continue;
    // Set only what changes: this runs on every key of the search.
    if (on) {
      if (title.getAttribute('role') !== 'button') makeButton(title);
      const expanded = section.classList.contains('collapsed') ? 'false' : 'true';
      if (title.getAttribute('aria-expanded') !== expanded) title.setAttribute('aria-expanded', expanded);
    } else if (title.hasAttribute('role') || title.hasAttribute('aria-expanded')) {
      unmakeButton(title);
      title.removeAttribute('aria-expanded');
    }
  }
}

// Builds the layout; a second call does nothing.
export function buildLayout() {
  if ($(GENERAL)) return;
  panel = $('settings-panel');
  if (!panel) return;
  const container = panel.querySelector('.settings-sections') ?? panel;

  const general = buildGeneral(container);
  const account = container.querySelector(`#${ACCOUNT}`);
  if (account) account.after(general);
  else container.prepend(general);
  addCaptions(container);

  const link = buildLinkSection();
  const platform = container.querySelector('#platform-settings-section');
  if (platform) platform.before(link);
  else container.append(link);

  // A section its module left empty is not shown (its side item neither)
  // until rows arrive.
  const waiting = arriving;
  for (const section of container.querySelectorAll('.settings-section')) {
    if (section === link || section.hidden || hasContent(section)) continue;
    section.hidden = true;
    waiting.add(section);
    const watcher = new MutationObserver(() => {
      if (!hasContent(section)) return;
      watcher.disconnect();
      arriving.delete(section);
      section.hidden = false;
      wrapCards(section);
      if (pendingView === section.id) showView(section.id);
    });
    watcher.observe(section, { childList: true, subtree: true });
  }

  side = el('nav', 'settings-nav');
  side.id = 'settings-side';
  side.setAttribute('data-i18n-aria-label', 'settings.sections');
  side.setAttribute('aria-label', t('settings.sections'));
  const list = el('div', 'settings-nav-list');
  side.append(buildAccountTile(), buildSearch(), list);

  main = el('div', 'settings-main');
  main.id = 'settings-main';
  for (const section of [...container.querySelectorAll(':scope > .settings-section')]) main.append(section);
  emptyNote = el('p', 'settings-search-empty');
  emptyNote.hidden = true;
  emptyNote.setAttribute('role', 'status');
  main.append(emptyNote);
  if (container !== panel) container.remove();
  panel.append(side, main);
  panel.classList.add('is-sidebar');

  for (const section of mainSections()) {
    if (section.id === ACCOUNT) continue;
    if (section.hidden && !isLink(section) && !waiting.has(section)) continue;
    list.append(navItem(section));
  }

  for (const section of mainSections()) wrapCards(section);
  for (const section of mainSections()) wireAccordion(section);

  const open = storage.read('settingsOpenSection');
  for (const section of mainSections()) {
    section.classList.toggle('collapsed', section.id !== GENERAL && !isLink(section) && section.id !== open);
  }
  for (const toggle of panel.querySelectorAll('.settings-toggle')) makeSwitch(toggle);
  // A section that appears, or rows that arrive, while a search stands (the
  // account section once its reply is in, a list redrawn) are filtered too.
  // The search's own note is left out: the search writes it.
  new MutationObserver((records) => {
    if (!panel.classList.contains('is-searching')) return;
    if (records.every((r) => emptyNote.contains(r.target))) return;
    runSearch();
  }).observe(main, { childList: true, subtree: true, attributes: true, attributeFilter: ['hidden'] });
  window.addEventListener('twk-open-ai', () => notify.showAiWindow());
  const view = startView();
  showView(view.id);
  pendingView = view.pending;
  started = true;
}

// A view is a section of the main column that is shown, never the link
// section: a stored section the page does not show, such as one whose rows
// all went to General, opens General.
function isShownView(target) {
  return !!target && target.classList.contains('settings-section') && !isLink(target) && !!main?.contains(target)
    && !target.hidden;
}

// The stored view when it is shown. One whose rows are still on their way
// (drawn from a reply) opens General and becomes the view once they arrive,
// unless the person chose a view meanwhile.
function startView() {
  const stored = storage.read('settingsView');
  const target = stored ? $(stored) : null;
  if (isShownView(target)) return { id: stored, pending: null };
  return { id: GENERAL, pending: target && arriving.has(target) && !isLink(target) ? stored : null };
}

// Shows one section in the main column and marks its side item.
export function showView(id) {
  if (!main) return;
  pendingView = null;
  if (search && search.value !== '') {
    search.value = '';
    clearSearchMarks();
  }
  for (const section of mainSections()) {
    const on = section.id === id;
    section.classList.toggle('is-view', on);
    if (on) section.classList.remove('collapsed');
  }
  for (const item of side.querySelectorAll('.settings-nav-item')) {
    const on = item.dataset.view === id;
    item.classList.toggle('is-on', on);
    if (on) item.setAttribute('aria-current', 'page');
    else item.removeAttribute('aria-current');
  }
  $('settings-account-tile')?.classList.toggle('is-on', id === ACCOUNT);
  storage.write('settingsView', id);
  // Reading or setting the scroll position lays the page out: skipped while
  // the page is still starting, when the column is at the top anyway.
  if (started) main.scrollTop = 0;
}

// ---- Search ----

// The lower-cased text a person reads in an element: option lists and the
// select menus' pop-ups left out.
// The searchable text of a node, kept between keys: a key of the search
// reads every row, and walking their text nodes again each time cost more
// than the filter itself. Any change of the texts under the main column
// (rows redrawn, a new language) drops what is kept.
let texts = new WeakMap();
let textWatch = null;
function watchTexts() {
  if (textWatch || !main) return;
  textWatch = new MutationObserver((records) => {
    if (records.some((r) => !emptyNote?.contains(r.target))) texts = new WeakMap();
  });
  textWatch.observe(main, { childList: true, characterData: true, subtree: true });
}

function textOf(node) {
  const kept = texts.get(node);
  if (kept !== undefined) return kept;
  let out = '';
  const walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT, {
    acceptNode: (n) => (n.parentElement?.closest('select, .menu-list, script, style')
      ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT),
  });
  for (let n = walker.nextNode(); n; n = walker.nextNode()) out += ` ${n.nodeValue}`;
  out = out.toLowerCase();
  texts.set(node, out);
  return out;
}

function clearSearchMarks() {
  searchedQuery = null;
  panel.classList.remove('is-searching');
  for (const node of panel.querySelectorAll('.is-search-hidden')) node.classList.remove('is-search-hidden');
  if (emptyNote) emptyNote.hidden = true;
  markHeaders();
}

// Only a node whose state changes is touched: a class set again on every
// row each key made the browser match styles for the whole column again.
function hide(node, hidden) {
  if (node.classList.contains('is-search-hidden') !== hidden) node.classList.toggle('is-search-hidden', hidden);
}

// Group labels and cards with nothing left to show go while searching.
// `shown(candidate)`: the candidate stays (its own match, and every
// candidate around it stays too).
function tidyGroups(section, shown) {
  const anyShown = (root) => [...root.querySelectorAll(CANDIDATES)].some(shown);
  const cardShown = new Map();
  for (const card of section.querySelectorAll('.settings-card')) {
    cardShown.set(card, anyShown(card));
    hide(card, !cardShown.get(card));
  }
  for (const label of section.querySelectorAll('.settings-group-label')) {
    let any = false;
    for (let next = label.nextElementSibling; next && !next.classList.contains('settings-group-label') && !any;
      next = next.nextElementSibling) {
      if (next.matches(CANDIDATES)) any = shown(next);
      else any = cardShown.has(next) ? cardShown.get(next) : anyShown(next);
    }
    hide(label, !any);
  }
}

// The query the standing search was last run for (null: none).
let searchedQuery = null;

export function runSearch() {
  if (!panel || !search) return;
  watchTexts();
  // Text changes made in this same task have not reached the watcher yet.
  if (textWatch.takeRecords().some((r) => !emptyNote?.contains(r.target))) texts = new WeakMap();
  const query = search.value.trim().toLowerCase();
  if (query === '') {
    clearSearchMarks();
    const stored = storage.read('settingsView');
    showView(isShownView(stored ? $(stored) : null) ? stored : GENERAL);
    return;
  }
  if (!panel.classList.contains('is-searching')) panel.classList.add('is-searching');
  let found = 0;
  for (const section of mainSections()) {
    if (section.hidden) {
      // Shown again later without marks of an earlier query.
      for (const node of section.querySelectorAll('.is-search-hidden')) node.classList.remove('is-search-hidden');
      hide(section, false);
      continue;
    }
    let visible;
    if (isLink(section)) {
      visible = textOf(section).includes(query);
    } else {
      const titleHit = section.id !== GENERAL && textOf(titleOf(section) ?? section).includes(query);
      const candidates = [...section.querySelectorAll(CANDIDATES)];
      const match = new Set(candidates.filter((c) => titleHit || textOf(c).includes(query)));
      for (const c of candidates) hide(c, !match.has(c));
      const shown = (c) => {
        if (!match.has(c)) return false;
        for (let a = c.parentElement?.closest(CANDIDATES); a && section.contains(a); a = a.parentElement?.closest(CANDIDATES)) {
          if (!match.has(a)) return false;
        }
        return true;
      };
      visible = match.size > 0 || (titleHit && candidates.length === 0);
      // A new query unfolds what it finds. The same query run again (rows
      // arrived meanwhile) unfolds only a section it newly finds: one the
      // person folded stays folded.
      const newlyFound = query !== searchedQuery || section.classList.contains('is-search-hidden');
      if (section.classList.contains('collapsed') === visible && (newlyFound || !visible)) {
        section.classList.toggle('collapsed', !visible);
      }
      tidyGroups(section, shown);
    }
    hide(section, !visible);
    if (visible) found += 1;
  }
  searchedQuery = query;
  const empty = t('settings.search.empty', { query: search.value.trim() });
  if (emptyNote.textContent !== empty) emptyNote.textContent = empty;
  if (emptyNote.hidden !== found > 0) emptyNote.hidden = found > 0;
  markHeaders();
}

// At the very end of start-up: the settings selects become the framework's
// drop-downs (the hidden ones behind the theme and size choosers stay
// native), and every switch is an accessible switch.
export function enhanceControls() {
  const root = $('settings-panel');
  if (!root) return;
  enhanceAll(root);
  for (const toggle of root.querySelectorAll('.settings-toggle')) makeSwitch(toggle);
}
