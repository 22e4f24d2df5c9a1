// The update flow of the main window: checks 5 s after start and every
// 30 minutes through the host's updater, the background download, the
// title-bar indicator and the banner, the update window, installing with a
// restart, and the one "Updated to" report after a restart into a new
// version. The updater offers only a strictly newer, signed version.
import { t } from '/assets/i18n.js';
import { emitTo, send } from '/assets/backend.js';
import { updater, processControl } from '/host.js';
import { on } from './api.js';
import * as storage from './storage.js';
import { showToast } from './toast.js';
import { track } from './analytics.js';
import { SITE } from './views/shell.js';

export const FIRST_CHECK_MS = 5000;
export const CHECK_EVERY_MS = 30 * 60 * 1000;

const state = { update: null, downloading: false, downloaded: false, running: '0.0.0', installing: false };

const bare = (v) => String(v ?? '').replace(/^v/, '');

function errorText(err) {
  if (typeof err === 'string') return err;
  return err?.message ? String(err.message) : String(err ?? '');
}

function upToDate() {
  showToast({ type: 'success', title: t('toast.upToDate'), message: t('about.updates.row', { current: state.running }) });
}

// ---- Installing ----

async function installKnown() {
  if (state.downloaded) await updater.install();
  else await updater.downloadAndInstall();
  await processControl.restart();
}

// ---- Indicator and banner ----

function indicator() {
  let el = document.getElementById('update-indicator');
  if (el) return el;
  el = document.createElement('button');
  el.type = 'button';
  el.id = 'update-indicator';
  el.className = 'update-indicator no-drag';
  el.textContent = '⬆';
  el.hidden = true;
  el.addEventListener('click', onIndicatorClick);
  const chrome = document.getElementById('window-chrome');
  chrome?.insertBefore(el, chrome.querySelector('.traffic-lights'));
  return el;
}

async function onIndicatorClick() {
  const el = indicator();
  if (!state.update || state.installing) return;
  state.installing = true;
  el.textContent = '⏳';
  el.classList.add('still');
  try {
    await installKnown();
    el.textContent = '✓';
  } catch (err) {
    el.textContent = '⬆';
    el.classList.remove('still');
    showToast({ type: 'error', title: t('toast.updateFailed'), message: errorText(err).slice(0, 100) });
  } finally {
    state.installing = false;
  }
}

function banner() {
  let el = document.getElementById('update-banner');
  if (el) return el;
  el = document.createElement('div');
  el.id = 'update-banner';
  el.className = 'update-banner';
  el.setAttribute('role', 'status');
  el.hidden = true;
  const text = document.createElement('span');
  text.className = 'update-banner-text';
  const now = document.createElement('button');
  now.type = 'button';
  now.className = 'update-banner-now';
  const dismiss = document.createElement('button');
  dismiss.type = 'button';
  dismiss.className = 'update-banner-dismiss';
  dismiss.textContent = '×';
  el.append(text, now, dismiss);
  now.addEventListener('click', () => onUpdateNow(now));
  dismiss.addEventListener('click', () => {
    el.hidden = true;
    if (state.update) storage.write('updateDismissed', state.update.version);
  });
  const offline = document.getElementById('offline-banner');
  if (offline) offline.after(el);
  else document.body.prepend(el);
  return el;
}

// Install failures as the banner reports them.
function bannerFailure(err) {
  const text = errorText(err);
  if (/read-only|os error 30/i.test(text)) return { title: t('update.moveTitle'), message: t('update.moveMsg') };
  const message = text.length > 100 ? t('update.downloadError', { host: new URL(SITE).host }) : text;
  return { title: t('toast.updateFailed'), message };
}

async function onUpdateNow(button) {
  if (button.disabled) return;
  button.disabled = true;
  button.textContent = t('ui.downloading');
  try {
    if (state.downloaded) await updater.install();
    else await updater.downloadAndInstall();
    button.textContent = t('ui.restarting');
    await processControl.restart();
  } catch (err) {
    button.disabled = false;
    button.textContent = t('ui.retry');
    showToast({ type: 'error', duration: 10_000, ...bannerFailure(err) });
  }
}

function showBanner(version) {
  const el = banner();
  el.querySelector('.update-banner-text').textContent = t('update.banner', { version });
  const now = el.querySelector('.update-banner-now');
  if (!now.disabled) now.textContent = t('update.now');
  el.querySelector('.update-banner-dismiss').setAttribute('aria-label', t('update.dismissLabel'));
  el.hidden = false;
}

// ---- Checks ----

function openUpdateWindow(update) {
  send('show_update_window', { version: update.version, notes: typeof update.body === 'string' ? update.body : '' });
}

export async function check({ manual }) {
  let update;
  try {
    update = await updater.check();
  } catch (_) {
    return;   // a failing check shows nothing, manual or not
  }
  if (!update || typeof update.version !== 'string' || update.version === '' || bare(update.version) === bare(state.running)) {
    if (manual) upToDate();
    return;
  }
  const version = update.version;
  state.update = update;
  track('update_available', { version, current: state.running });
  send('notify_update_available', { version });
  if (!state.downloading && !state.downloaded) {
    state.downloading = true;
    updater.download().then(() => {
      state.downloaded = true;
      state.downloading = false;
      if (manual || storage.read('updateLater') !== version) openUpdateWindow(update);
    }, () => { state.downloading = false; });
  } else if (state.downloaded && manual) {
    openUpdateWindow(update);
  }
  const ind = indicator();
  ind.title = t('update.indicator', { version });
  ind.setAttribute('aria-label', ind.title);
  ind.hidden = false;
  if (!manual && storage.read('updateDismissed') === version) return;
  showBanner(version);
}

// ---- Events ----

async function onTrayCheckOrInstall() {
  if (!state.update) {
    await check({ manual: true });
    return;
  }
  if (!state.downloaded) showToast({ type: 'info', title: t('toast.updating'), message: t('toast.downloadingUpdate') });
  try {
    await installKnown();
  } catch (err) {
    showToast({ type: 'error', title: t('toast.updateFailed'), message: errorText(err).slice(0, 120) });
  }
}

async function onUpdateInstall() {
  if (!state.update) {
    emitTo('update', 'update-install-failed', { message: t('update.notReady') }).catch(() => {});
    return;
  }
  try {
    await installKnown();
  } catch (err) {
    const message = errorText(err).slice(0, 120);
    showToast({ type: 'error', title: t('toast.updateFailed'), message });
    emitTo('update', 'update-install-failed', { message }).catch(() => {});
  }
}

// At every start once the version is known: the report after an update.
export function versionKnown(version) {
  state.running = version;
  const earlier = storage.read('lastSeenVersion');
  storage.write('lastSeenVersion', version);
  if (earlier === null || earlier === version) return;
  track('updated_to_version', { from: earlier, to: version });
  showToast({ type: 'info', title: t('update.updatedTo', { version }), message: t('toast.upToDate.msg'), duration: 6000 });
}

function wireCheckButton() {
  const button = document.getElementById('check-updates-btn');
  if (!button) return;
  button.addEventListener('click', async () => {
    button.disabled = true;
    button.textContent = t('ui.checking');
    try {
      await check({ manual: true });
    } finally {
      button.disabled = false;
      button.textContent = t('ui.check');
    }
  });
}

// The about section's "Check now" beside the version line.
function addCheckButton() {
  const line = document.getElementById('about-updates-version');
  const row = line?.closest('.settings-row');
  if (!row || document.getElementById('check-updates-btn')) return;
  const button = document.createElement('button');
  button.type = 'button';
  button.id = 'check-updates-btn';
  button.className = 'btn';
  button.setAttribute('data-i18n', 'settings.checkUpdates');
  button.textContent = t('settings.checkUpdates');
  row.append(button);
}

export function mountUpdates() {
  addCheckButton();
  wireCheckButton();
  // The update window is the only page these come from.
  on('update-install', (_p, source) => { if (source === 'update') onUpdateInstall(); });
  on('update-later', (p, source) => {
    if (source === 'update' && typeof p.version === 'string' && p.version !== '') storage.write('updateLater', p.version);
  });
  on('tray-check-or-install', () => { onTrayCheckOrInstall(); });
  setTimeout(() => {
    check({ manual: false });
    setInterval(() => check({ manual: false }), CHECK_EVERY_MS);
  }, FIRST_CHECK_MS);
}

