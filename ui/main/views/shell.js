// The main window's frame: splash, title bar (drag region, window buttons,
// account chip), close behaviour, the size rule, panels and their switch,
// the offline banner, the about box and the layout diagnostic line.
import { t, initLanguage } from '/assets/i18n.js';
import { makeDialog } from '/assets/a11y.js';
import { notify, ask, currentWindow } from '../api.js';
import { track } from '../analytics.js';
import * as storage from '../storage.js';
import { showView } from './settings-layout.js';

export const SITE = 'https://tarnwick.ai';
export const PRODUCT_NAME = 'Tarnwick AI';
export const SIGNED_OUT_SIZE = Object.freeze({ width: 400, height: 480 });
export const SIGNED_IN_SIZE = Object.freeze({ width: 480, height: 540 });
const MAX_STORED = 4096;
const RESIZE_SETTLE_MS = 400;
const SPLASH_MS = 1500;
const SPLASH_FADE_MS = 500;

const $ = (id) => document.getElementById(id);

// ---- Splash and the readiness routine ----

let splashTimer = 0;

function removeSplash() {
  clearTimeout(splashTimer);
  splashTimer = 0;
  $('splash')?.remove();
}

// The splash rule: on the first launch the splash stays 1.5 s and fades;
// on every later run of the routine it goes at once.
export function readinessRoutine() {
  const splash = $('splash');
  if (!splash) return;
  if (!storage.has('launchedBefore')) {
    storage.write('launchedBefore', 'true');
    splashTimer = setTimeout(() => {
      splash.classList.add('hidden');
      splashTimer = setTimeout(removeSplash, SPLASH_FADE_MS);
    }, SPLASH_MS);
  } else {
    removeSplash();
  }
}

// ---- Window size ----

// The stored signed-in size when it is sane, else the default.
export function storedWindowSize() {
  const v = storage.readJson('windowSize');
  if (v === null || typeof v !== 'object') return SIGNED_IN_SIZE;
  const { width, height } = v;
  const ok = (n, min) => typeof n === 'number' && Number.isFinite(n) && n >= min && n <= MAX_STORED;
  return ok(width, SIGNED_IN_SIZE.width) && ok(height, SIGNED_IN_SIZE.height) ? { width, height } : SIGNED_IN_SIZE;
}

export function applyWindowSize(signedIn) {
  const { width, height } = signedIn ? storedWindowSize() : SIGNED_OUT_SIZE;
  currentWindow.setSize(width, height).catch(() => {});
}

async function storeSettledSize() {
  if (!document.body.classList.contains('is-logged-in')) return;
  try {
    if (await currentWindow.isMaximized()) return;
    const [inner, scale] = await Promise.all([currentWindow.innerSize(), currentWindow.scaleFactor()]);
    const factor = typeof scale === 'number' && scale > 0 ? scale : 1;
    const width = Math.round(inner.width / factor);
    const height = Math.round(inner.height / factor);
    if (width >= SIGNED_IN_SIZE.width && height >= SIGNED_IN_SIZE.height) {
      storage.writeJson('windowSize', { width, height });
    }
  } catch (_) { /* the size stays as stored */ }
}

export function watchResizes() {
  let timer = 0;
  window.addEventListener('resize', () => {
    clearTimeout(timer);
    timer = setTimeout(storeSettledSize, RESIZE_SETTLE_MS);
  });
}

// ---- Title bar ----

const NO_DRAG = [
  'button', 'a', 'input', 'textarea', 'select', 'label', '[contenteditable]:not([contenteditable="false"])',
  '.no-drag', '.window-btn', '.update-indicator', '.tab-btn', '.palette-launcher', '.clipboard-launcher',
  '.actions-launcher', '.am-row', '[draggable="true"]',
].join(',');

export function startsDrag(target) {
  if (!(target instanceof Element)) return false;
  const chrome = $('window-chrome');
  if (!chrome || !chrome.contains(target)) return false;
  const control = target.closest(NO_DRAG);
  return !control || !chrome.contains(control);
}

export function installDragRegion() {
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || e.detail > 1 || !startsDrag(e.target)) return;
    currentWindow.startDragging().catch(() => {});
  });
  document.addEventListener('dblclick', (e) => {
    if (e.button !== 0 || !startsDrag(e.target)) return;
    currentWindow.toggleMaximize().catch(() => {});
  });
}

export function installInteractionPing() {
  document.addEventListener('pointerdown', () => notify.pingInteraction(), true);
}

async function closeWindow() {
  if (storage.read('closeBehavior') === 'quit') {
    track('window_close', { mode: 'quit' });
    try {
      await ask.quitApp();
      return;
    } catch (_) { /* falls back to the tray */ }
  } else {
    track('window_close', { mode: 'tray', farewell_shown: false });
  }
  await hideToTray(true);
}

export async function hideToTray(notifyUser) {
  try {
    await ask.hideToTray(notifyUser);
  } catch (_) {
    currentWindow.hide().catch(() => {});
  }
}

// One hover look at a time: the button under the pointer; a click or the
// window's focus changing clears it.
function wireHoverLook(buttons) {
  const clear = () => buttons.forEach((b) => b.classList.remove('hover'));
  for (const b of buttons) {
    b.addEventListener('pointerenter', () => { clear(); b.classList.add('hover'); });
    b.addEventListener('pointerleave', () => b.classList.remove('hover'));
    b.addEventListener('click', () => { b.blur(); clear(); });
  }
  window.addEventListener('blur', clear);
  window.addEventListener('focus', clear);
}

export function wireTitleBar() {
  const min = $('minimize-btn');
  const close = $('close-btn');
  min?.addEventListener('click', () => currentWindow.minimize().catch(() => {}));
  close?.addEventListener('click', () => { closeWindow(); });
  $('login-close')?.addEventListener('click', () => { hideToTray(false); });
  wireHoverLook([min, close].filter(Boolean));
}

// ---- Panels ----

const panelHooks = new Map();

// Other parts of the page refresh their content when their panel shows.
export function onPanelShown(panel, fn) {
  if (!panelHooks.has(panel)) panelHooks.set(panel, []);
  panelHooks.get(panel).push(fn);
}

export function switchPanel(panel) {
  for (const tab of document.querySelectorAll('.tab-btn')) tab.classList.toggle('active', tab.dataset.tab === panel);
  for (const el of document.querySelectorAll('.panel')) el.classList.toggle('visible', el.dataset.panel === panel);
  for (const fn of panelHooks.get(panel) ?? []) {
    try { fn(); } catch (err) { console.error(err); }
  }
}

export function currentPanel() {
  return document.querySelector('.panel.visible')?.dataset.panel ?? null;
}

// The settings views are the sections of the settings layout.
export { showView as showSettingsView };

// ---- Account chip ----

function emailText() {
  const text = ($('account-email')?.textContent ?? '').trim();
  return text === '' || text === '--' ? '' : text;
}

function avatarShown(avatar) {
  return avatar.isConnected && !avatar.hidden && getComputedStyle(avatar).display !== 'none';
}

function openAccount({ showGeneral }) {
  switchPanel('settings');
  // Only sections the person can open again collapse.
  for (const section of document.querySelectorAll('.settings-section.collapsible')) {
    section.classList.toggle('collapsed', section.id !== 'account-section');
  }
  storage.write('settingsOpenSection', 'account-section');
  setTimeout(() => $('account-section')?.scrollIntoView({ behavior: 'smooth', block: 'start' }), 80);
  // A click ends on General; from the keyboard the account section is the
  // view shown.
  showView(showGeneral ? 'settings-essentials' : 'account-section');
}

export function buildTitleAndChip() {
  const chrome = $('window-chrome');
  if (!chrome) return;
  const title = document.createElement('div');
  title.className = 'window-title';
  title.id = 'window-title';
  title.setAttribute('data-i18n', 'tab.settings');
  title.textContent = t('tab.settings');
  chrome.prepend(title);
  for (const tab of document.querySelectorAll('.tab-btn')) tab.hidden = true;
  document.body.classList.add('no-rail');

  const avatar = $('account-avatar');
  if (avatar) {
    const chip = document.createElement('button');
    chip.type = 'button';
    chip.id = 'account-chip';
    chip.className = 'account-chip no-drag';
    chip.setAttribute('data-i18n-aria-label', 'shell.accountTooltip');
    chip.setAttribute('aria-label', t('shell.accountTooltip'));
    const traffic = chrome.querySelector('.traffic-lights');
    chrome.insertBefore(chip, traffic);
    chip.append(avatar);
    const refresh = () => {
      const email = emailText();
      avatar.textContent = (email || PRODUCT_NAME).charAt(0).toUpperCase();
      chip.title = email || t('shell.accountTooltip');
      chip.hidden = !avatarShown(avatar);
    };
    new MutationObserver(refresh).observe(avatar, { attributes: true, attributeFilter: ['style', 'class', 'hidden'] });
    const email = $('account-email');
    if (email) new MutationObserver(refresh).observe(email, { childList: true, characterData: true, subtree: true });
    new MutationObserver(refresh).observe(document.body, { attributes: true, attributeFilter: ['class'] });
    chip.addEventListener('click', () => openAccount({ showGeneral: true }));
    // From the keyboard the chip opens the account section and stays there.
    chip.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter' && e.key !== ' ') return;
      e.preventDefault();
      if (!e.repeat) openAccount({ showGeneral: false });
    });
    refresh();
  }
  switchPanel('settings');
}

// ---- Offline banner ----

export function installOfflineBanner(onBackOnline) {
  const banner = $('offline-banner');
  const update = () => { if (banner) banner.hidden = navigator.onLine !== false; };
  update();
  window.addEventListener('offline', update);
  window.addEventListener('online', () => {
    update();
    if (storage.has('authToken')) onBackOnline();
  });
}

// ---- About box and links ----

export function showAbout() {
  const modal = $('about-modal');
  if (modal) modal.hidden = false;
}

function hideAbout() {
  const modal = $('about-modal');
  if (modal) modal.hidden = true;
}

const LINKS = Object.freeze({
  website: `${SITE}/`,
  guide: `${SITE}/guide`,
  privacy: `${SITE}/privacy`,
  terms: `${SITE}/terms`,
  x: 'https://x.com/tarnwickai',
  instagram: 'https://www.instagram.com/tarnwickai',
  youtube: 'https://www.youtube.com/@tarnwickai',
  linkedin: 'https://www.linkedin.com/company/tarnwickai',
  discord: 'https://discord.gg/tarnwickai',
});

export function wireAbout() {
  const modal = $('about-modal');
  if (modal) {
    makeDialog(modal, hideAbout, t('shell.aboutLabel'));
    $('about-close')?.addEventListener('click', hideAbout);
    modal.addEventListener('mousedown', (e) => { if (e.target === modal) hideAbout(); });
  }
  document.addEventListener('click', (e) => {
    const link = e.target instanceof Element ? e.target.closest('a[data-link]') : null;
    if (!link) return;
    e.preventDefault();
    const url = LINKS[link.dataset.link];
    if (url) notify.openUrl(url);
  });
  $('about-feedback')?.addEventListener('click', () => {
    track('feedback_widget_opened');
    notify.showFeedbackWindow();
  });
  $('provider-back')?.addEventListener('click', () => switchPanel('settings'));
}

let shownVersion = null;

export function showVersion(version) {
  if (shownVersion === null) onLanguageChanged(() => showVersion(shownVersion));
  shownVersion = version;
  const line = t('about.updates.row', { current: version });
  for (const id of ['about-version', 'about-updates-version']) {
    const el = $(id);
    if (el) el.textContent = line;
  }
  const label = $('settings-version-label');
  if (label) label.textContent = `v${version}`;
}

// ---- The own service ----

// The own service's origin as the back end is configured ("" when it has
// none): the pages name its host and open its dashboard.
let originAsked = null;
export function serviceOrigin() {
  originAsked ??= ask.serviceOrigin().then((o) => (typeof o === 'string' ? o : ''), () => '').then((o) => {
    if (o === '') originAsked = null;  // asked again next time
    return o;
  });
  return originAsked;
}

// The own service's dashboard page; nothing opens without a known origin.
export async function openDashboard() {
  const origin = await serviceOrigin();
  if (origin !== '') notify.openUrl(`${origin}/dashboard`);
}

// ---- Texts made at run time ----

const languageHooks = [];

// Texts built with parameters (a balance, a version) are made again once
// the table of a newly chosen language is in.
export function onLanguageChanged(fn) {
  if (languageHooks.length === 0) {
    new MutationObserver(() => {
      initLanguage().then(() => languageHooks.forEach((hook) => hook()), () => {});
    }).observe(document.documentElement, { attributes: true, attributeFilter: ['lang'] });
  }
  languageHooks.push(fn);
}

// ---- Layout diagnostic ----

const LAYOUT_SELECTORS = ['body', '.app', '.content-col', '.content-topbar', '.traffic-lights', '#close-btn',
  '.settings-side', '.settings-card .settings-row'];

export function layoutLine() {
  const w = window.innerWidth;
  const items = LAYOUT_SELECTORS.map((sel) => {
    const el = document.querySelector(sel);
    if (!el) return `${sel}=missing`;
    const r = el.getBoundingClientRect();
    const n = Math.round;
    return `${sel}=[x${n(r.left)} r${n(w - r.right)} y${n(r.top)} h${n(r.height)}]`;
  });
  return `[layout] inner=${w}x${window.innerHeight} ${items.join(' ')}`;
}
