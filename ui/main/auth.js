// Sign-in and the account: the signed-in and signed-out views, the device
// sign-in reactions, the account refresh, and the two ways of signing out.
// The token survives a restart only here, in page storage, and is handed
// back to the back end at every start.
import { t, forgetLanguage } from '/assets/i18n.js';
import { notify, ask, on, EVENTS, currentWindow } from './api.js';
import * as storage from './storage.js';
import { showToast, notifyPopup } from './toast.js';
import * as gate from './views/gate.js';
import * as account from './views/account.js';
import { applyWindowSize, switchPanel, currentPanel, SITE, serviceOrigin, openDashboard } from './views/shell.js';
import { reapplyLanguage } from './views/appearance.js';
import * as sync from './sync.js';
import { track, identifyToken, reset as resetAnalytics, flushEvents } from './analytics.js';

const REFRESH_GAP_MS = 2500;
const ONBOARDING_DELAY_MS = 600;
const SIGN_OUT_SETTLE_MS = 300;
// The most the sign-out waits for the queued events to go out before the
// storage that holds them is cleared.
const SIGN_OUT_FLUSH_MS = 2000;

let confirmed = false;     // a credits-update with a balance arrived
let errorLatch = false;    // the account-error toast of this run was shown
let refreshRun = 0;        // a newer account refresh ends an older one

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function token() {
  return storage.read('authToken') || '';
}

export function onboardingDone() {
  return storage.read('welcomeDone') === '1';
}

// ---- Views ----

export function applySignedIn({ refresh }) {
  document.body.classList.add('is-logged-in');
  document.body.classList.remove('is-logged-out');
  applyWindowSize(true);
  const card = document.getElementById('login-gate');
  if (card) card.classList.add('hidden');
  if (refresh) {
    confirmed = false;
    accountRefresh(3);
  }
}

export function applySignedOut() {
  document.body.classList.add('is-logged-out');
  document.body.classList.remove('is-logged-in');
  notify.unregisterAllShortcuts();
  applyWindowSize(false);
  const card = document.getElementById('login-gate');
  if (card) card.classList.remove('hidden');
  account.hideAccount();
}

// ---- Account refresh ----

// Up to n credit fetches 2.5 s apart, until the account is confirmed.
export async function accountRefresh(attempts = 3) {
  const run = ++refreshRun;
  for (let i = 0; i < attempts; i++) {
    if (confirmed || run !== refreshRun) return;
    notify.fetchCredits();
    if (i < attempts - 1) await sleep(REFRESH_GAP_MS);
  }
}

export function restartAccountRefresh(attempts) {
  confirmed = false;
  return accountRefresh(attempts);
}

function onCreditsUpdate(payload) {
  if (payload.credits !== undefined && payload.credits !== null) {
    confirmed = true;
    errorLatch = false;
  }
  account.showAccount(payload);
}

async function serviceHost() {
  try {
    return new URL(await serviceOrigin()).host;
  } catch (_) {
    return '';
  }
}

async function onCreditsError(payload) {
  account.showAccountUnreachable();
  if (errorLatch) return;
  errorLatch = true;
  let title;
  let message;
  let action;
  if (payload.offline === true) {
    title = t('toast.offline.title');
    message = t('toast.offline.msg', { host: await serviceHost() });
    action = { label: t('toast.offline.cta'), run: () => switchPanel('provider') };
  } else {
    title = t('toast.account.title');
    message = t('toast.account.msg');
  }
  showToast({ type: 'error', title, message, duration: 10000, action });
  notifyPopup(title, message, 'error');
}

// ---- Sign-in ----

async function startSignIn() {
  if (gate.isBusy()) return;
  gate.setBusy();
  try {
    await ask.openLogin();
  } catch (_) {
    gate.restoreButton({ retry: true });
    gate.setStatusKey('login.error.start', 'error');
  }
}

function onLoginWaiting(payload) {
  track('login_device_flow_waiting');
  const opened = payload.browser_opened !== false;
  gate.setStatusKey(opened ? 'shell.waitingForBrowser' : 'shell.browserNotOpened', 'info');
  const address = typeof payload.verification_uri === 'string' ? payload.verification_uri : '';
  if (address !== '') gate.showFallback(address, opened);
}

// `key` of our own text, or the service's own text as it came.
function onLoginFailed({ key, text }) {
  if (key) gate.setStatusKey(key, 'error');
  else gate.setStatus(text, 'error');
  gate.restoreButton({ retry: true });
  gate.removeFallback();
}

async function onAuthSuccess() {
  gate.restoreButton({ retry: false });
  gate.removeFallback();
  gate.setStatus('', 'clear');
  applySignedIn({ refresh: false });
  let stored = '';
  try {
    const reply = await ask.getAuthToken();
    stored = typeof reply === 'string' ? reply : '';
  } catch (_) { /* nothing to store */ }
  if (stored !== '') {
    storage.write('authToken', stored);
    track('login_succeeded', { method: 'device_flow' });
    identifyToken(stored);
    if (!onboardingDone()) {
      currentWindow.hide().catch(() => {});
      setTimeout(() => notify.showOnboarding(), ONBOARDING_DELAY_MS);
    } else {
      ask.openSettingsWindow().catch(() => {
        currentWindow.show().then(() => currentWindow.setFocus()).catch(() => {});
      });
    }
  }
  await sync.afterSignIn();
  restartAccountRefresh(3);
  notify.startSyncListener();
}

// At start with a stored token: hand it back, then refresh in the background.
export async function restoreSavedSignIn() {
  const saved = token();
  if (saved === '') return;
  try {
    await ask.setAuthToken(saved);
  } catch (_) { /* the next command says what is wrong */ }
  restartAccountRefresh(3);
  await sync.afterTokenHanded();
}

// ---- Sign-out ----

// Tells the own service the desktop session ended; not awaited.
async function desktopLogout(saved) {
  if (!saved) return;
  try {
    const origin = await ask.serviceOrigin();
    if (typeof origin !== 'string' || origin === '') return;
    await fetch(`${origin}/api/auth/desktop-logout`, { method: 'POST', headers: { 'x-desktop-token': saved } });
  } catch (_) { /* the token lapses on its own */ }
}

// The sign-out button: every key of page storage goes, settings included.
// The `logout` event goes out before the storage that queues it is wiped.
export async function signOut() {
  track('logout');
  resetAnalytics();
  desktopLogout(token());
  // The chosen language goes with the storage: the sign-in card shows in
  // the default one. It is switched first, so that what redraws for it
  // (and stores what it draws) is done before the storage is wiped.
  const language = document.getElementById('language-select');
  if (language) language.value = 'auto';
  await forgetLanguage();
  reapplyLanguage();
  await Promise.all([sleep(SIGN_OUT_SETTLE_MS), flushEvents(SIGN_OUT_FLUSH_MS)]);
  confirmed = false;
  refreshRun++;
  storage.clearAll();
  window.dispatchEvent(new Event('twk-appearance-changed'));
  try {
    await ask.setAuthToken('');
  } catch (_) { /* signed out on this side all the same */ }
  applySignedOut();
  if (currentPanel() === 'provider') switchPanel('settings');
  sync.redrawShortcuts();
}

// A rejected token or an action that found no sign-in: only the token and
// the cached modes go.
export function forcedSignOut() {
  const saved = token();
  if (saved === '') return;
  desktopLogout(saved);
  confirmed = false;
  refreshRun++;
  storage.remove('authToken');
  storage.remove('cachedModes');
  sync.forgetModes();
  ask.setAuthToken('').catch(() => {});
  applySignedOut();
  sync.redrawShortcuts();
}

// ---- Wiring ----

export function wireAuth() {
  gate.rememberIdleButton();
  document.getElementById('login-btn')?.addEventListener('click', startSignIn);
  document.getElementById('login-create')?.addEventListener('click', (e) => {
    e.preventDefault();
    notify.openUrl(`${SITE}/signup`);
  });
  document.getElementById('acct-dashboard')?.addEventListener('click', () => {
    track('dashboard_clicked');
    openDashboard();
  });
  document.getElementById('acct-signout')?.addEventListener('click', () => { signOut(); });
  account.wireAccountRetry(() => restartAccountRefresh(1));
  return Promise.all([
    on(EVENTS.loginWaiting, onLoginWaiting),
    on(EVENTS.authSuccess, () => { onAuthSuccess(); }),
    on(EVENTS.loginTimeout, () => onLoginFailed({ key: 'login.error.timeout' })),
    on(EVENTS.loginError, (p) => onLoginFailed(typeof p.message === 'string' && p.message !== ''
      ? { text: p.message } : { key: 'login.error.failed' })),
    on(EVENTS.creditsUpdate, onCreditsUpdate),
    on(EVENTS.creditsError, onCreditsError),
    on(EVENTS.authExpired, forcedSignOut),
  ]);
}

// A sign-in the back end holds while this page's storage has none (a sign-in
// link it took before this page was up to hear of it) is this page's too:
// stored before the reveal decision reads the storage, so a start that is
// signed in never brings up the sign-in card over what the user opened.
export async function adoptHeldSignIn() {
  if (token() !== '') return;
  let held = '';
  try {
    const reply = await ask.getAuthToken();
    held = typeof reply === 'string' ? reply.trim() : '';
  } catch (_) { /* nothing held */ }
  if (held !== '' && token() === '') storage.write('authToken', held);
}

// The start-up reveal decision: what the window does before the sign-in
// state is applied.
export function revealDecision() {
  // Unreadable storage counts as signed out.
  const signedOut = !storage.read('authToken');
  notify.diag(`[reveal-gate] signedOut=${signedOut}`);
  if (signedOut) notify.openSettingsWindow();
  else if (!onboardingDone()) notify.showOnboarding();
}
