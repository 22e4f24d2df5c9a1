// Service sync: the cached modes list and the user shortcuts the settings
// and pop-ups read, refreshed at start, after sign-in, when the window
// becomes visible, every 120 s, when the settings show and when the back
// end reports a change; after each refresh the stored shortcuts are handed
// to the back end, so they keep working offline.
import { t } from '/assets/i18n.js';
import { notify, ask, on, EVENTS } from './api.js';
import * as storage from './storage.js';
import { showToast } from './toast.js';
import { readUserShortcuts } from './accelerators.js';

const LOADING_LIMIT_MS = 20000;
const VISIBLE_THROTTLE_MS = 10000;
const SETTINGS_THROTTLE_MS = 60000;
const SETTINGS_DELAY_MS = 300;
const PERIOD_MS = 120000;

let modes = [];
let loadingShortcuts = false;
let lastVisibleRefresh = -Infinity;
let lastSettingsRefresh = -Infinity;
const redraws = { shortcuts: [], modes: [], workflows: [] };

// Other parts of the page draw from these lists: the shortcut list, the
// mode choices, the workflows panel.
export function onRedraw(what, fn) {
  redraws[what].push(fn);
}

function redraw(what) {
  for (const fn of redraws[what]) {
    try { fn(); } catch (err) { console.error(err); }
  }
}

// The workflow list, fetched anew by the back end (its cache skipped); the
// workflows panel reads it when it redraws.
async function refreshWorkflows() {
  try {
    await ask.fetchWorkflows(true);
  } catch (_) { /* the back end keeps its list */ }
}

export function cachedModes() {
  return modes;
}

export function isLoadingShortcuts() {
  return loadingShortcuts;
}

function signedIn() {
  return storage.has('authToken');
}

export function loadCachedModes() {
  const stored = storage.readJson('cachedModes');
  modes = Array.isArray(stored) && stored.length > 0 ? stored : [];
}

export function forgetModes() {
  modes = [];
}

function parse(reply) {
  if (typeof reply !== 'string') return reply;
  try {
    return JSON.parse(reply);
  } catch (_) {
    return undefined;
  }
}

// Only a non-empty list replaces the cached one.
export async function refreshModes(refresh) {
  try {
    const list = parse(await ask.fetchModes(refresh === true));
    if (Array.isArray(list) && list.length > 0) {
      modes = list;
      storage.writeJson('cachedModes', list);
      redraw('modes');
    }
  } catch (_) { /* the cached list stays */ }
}

export async function refreshShortcuts() {
  if (!signedIn()) return;
  try {
    const list = parse(await ask.fetchShortcuts());
    if (Array.isArray(list)) storage.writeJson('userShortcuts', list);
  } catch (_) { /* the stored list stays */ }
}

export function handOver() {
  notify.updateShortcuts(readUserShortcuts(storage.readJson('userShortcuts')));
}

export function redrawShortcuts() {
  redraw('shortcuts');
}

function withinLimit(work) {
  return Promise.race([work, new Promise((r) => setTimeout(r, LOADING_LIMIT_MS))]);
}

function setLoading(on) {
  loadingShortcuts = on;
  redrawShortcuts();
}

// After a stored token was handed back at start.
export async function afterTokenHanded() {
  const stored = readUserShortcuts(storage.readJson('userShortcuts'));
  if (stored.length === 0) setLoading(true);
  notify.startSyncListener();
  if (stored.length > 0) {
    handOver();
    setLoading(false);
  }
  await withinLimit(Promise.all([refreshModes(false), refreshShortcuts()]));
  handOver();
  setLoading(false);
}

// After a completed sign-in.
export async function afterSignIn() {
  setLoading(true);
  await withinLimit(Promise.all([refreshModes(false), refreshShortcuts()]));
  handOver();
  setLoading(false);
}

async function refreshAll() {
  await Promise.all([refreshModes(false), refreshShortcuts(), refreshWorkflows()]);
  handOver();
  redrawShortcuts();
}

// The document became visible: credits every time, lists at most every 10 s.
async function onVisible(refreshAccount) {
  if (document.visibilityState !== 'visible' || !signedIn()) return;
  refreshAccount(1);
  const now = Date.now();
  if (now - lastVisibleRefresh < VISIBLE_THROTTLE_MS) return;
  lastVisibleRefresh = now;
  await refreshAll();
  redraw('workflows');
}

// The settings view showed: fresh modes now, the lists at most every 60 s.
export function onSettingsShown() {
  redrawShortcuts();
  refreshModes(true);
  const now = Date.now();
  if (now - lastSettingsRefresh < SETTINGS_THROTTLE_MS) return;
  lastSettingsRefresh = now;
  setTimeout(async () => {
    await Promise.all([refreshModes(false), refreshShortcuts()]);
    redrawShortcuts();
  }, SETTINGS_DELAY_MS);
}

async function onSyncUpdate(payload, refreshAccount) {
  switch (payload.type) {
    case 'shortcuts':
      await refreshShortcuts();
      handOver();
      redrawShortcuts();
      showToast({ type: 'info', title: t('toast.shortcutsSynced') });
      break;
    case 'modes':
      await refreshModes(false);
      redrawShortcuts();
      showToast({ type: 'info', title: t('toast.customModesSynced') });
      break;
    case 'workflows':
      await refreshWorkflows();
      redraw('workflows');
      showToast({ type: 'info', title: t('toast.workflowsSynced') });
      break;
    case 'credits':
      refreshAccount(3);
      break;
    default:
      break;
  }
}

// The visibility and periodic refreshes and the sync listener; the account
// refresh comes from the sign-in module.
export function installRefreshes(refreshAccount) {
  document.addEventListener('visibilitychange', () => { onVisible(refreshAccount); });
  setInterval(() => { if (signedIn()) refreshAll(); }, PERIOD_MS);
  return on(EVENTS.syncUpdate, (p) => { onSyncUpdate(p, refreshAccount); });
}
