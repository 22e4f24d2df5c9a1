// The account section of the settings: name, initial, e-mail and balance.
// Every value from the service goes in as text.
import { t } from '/assets/i18n.js';
import { onLanguageChanged } from './shell.js';
import { showAccountTile } from './settings-layout.js';

const $ = (id) => document.getElementById(id);
export const UNLIMITED_FROM = 999999;

// The display name: the trimmed name, else the e-mail's part before the at
// sign, else nothing; the initial is its first character, "?" without one.
export function identity(payload) {
  const name = typeof payload.name === 'string' ? payload.name.trim() : '';
  const email = typeof payload.email === 'string' ? payload.email : '';
  const display = name !== '' ? name : (email.split('@')[0] ?? '');
  const first = [...display][0];
  return { display, initial: first ? first.toUpperCase() : '?' };
}

// "12,345 credits", or "∞ credits" from 999,999 on.
export function creditsText(credits) {
  const n = Number(credits);
  const shown = n >= UNLIMITED_FROM ? '∞' : Math.trunc(n).toLocaleString('en-US');
  return t('account.creditsCount', { n: shown });
}

let shownCredits = null;
let redrawOnLanguage = false;
// The service has said who is signed in: the row of name and e-mail has
// something to show.
let known = false;
let retryTimer = 0;
// A retry whose answer never comes (no reply at all) gives the button back.
const RETRY_GIVE_UP_MS = 10000;

function drawCredits() {
  const credits = $('acct-credits');
  if (!credits || shownCredits === null) return;
  credits.textContent = creditsText(shownCredits);
  credits.hidden = false;
}

export function showAccount(payload) {
  const { display, initial } = identity(payload);
  if (display !== '' || (typeof payload.email === 'string' && payload.email !== '')) known = true;
  setUnreachable(false);
  if (display !== '') {
    const name = $('acct-name');
    if (name) name.textContent = display;
    const avatar = $('acct-avatar');
    if (avatar) avatar.textContent = initial;
    showAccountTile({ display, initial });
  }
  if (typeof payload.email === 'string' && payload.email !== '') {
    const email = $('account-email');
    if (email) {
      email.textContent = payload.email;
      email.title = payload.email;
    }
  }
  if (typeof payload.credits === 'number' && Number.isFinite(payload.credits)) {
    if (!redrawOnLanguage) {
      redrawOnLanguage = true;
      onLanguageChanged(drawCredits);
    }
    shownCredits = payload.credits;
    drawCredits();
  }
  const section = $('account-section');
  if (section) section.hidden = false;
}

export function hideAccount() {
  const section = $('account-section');
  if (section) section.hidden = true;
  known = false;
  setUnreachable(false);
  shownCredits = null;
  const credits = $('acct-credits');
  if (credits) credits.hidden = true;
  for (const id of ['acct-name', 'account-email', 'acct-credits']) {
    const el = $(id);
    if (el) el.textContent = '';
  }
  $('account-email')?.removeAttribute('title');
  const avatar = $('acct-avatar');
  if (avatar) avatar.textContent = '?';
  showAccountTile(null);
}

// The retry button while its request is out: "Checking...", not pressable.
function setRetrying(on) {
  clearTimeout(retryTimer);
  retryTimer = 0;
  const button = $('acct-retry');
  if (!button) return;
  button.disabled = on;
  button.setAttribute('data-i18n', on ? 'ui.checking' : 'ui.retry');
  button.textContent = t(on ? 'ui.checking' : 'ui.retry');
  if (on) retryTimer = setTimeout(() => setRetrying(false), RETRY_GIVE_UP_MS);
}

function setUnreachable(on) {
  const note = $('acct-unreachable');
  if (note) note.hidden = !on;
  // Nothing known of the account: its empty row gives way to the note.
  const row = document.querySelector('#account-section .account-row');
  if (row) row.hidden = on && !known;
  setRetrying(false);
}

// The service could not be reached: the section says so and offers Retry
// instead of standing blank; what is known of the account stays shown.
export function showAccountUnreachable() {
  setUnreachable(true);
  const section = $('account-section');
  if (section) section.hidden = false;
}

// `retry` asks the service again; its answer (or the next failure) comes
// back through showAccount or showAccountUnreachable.
export function wireAccountRetry(retry) {
  $('acct-retry')?.addEventListener('click', () => {
    setRetrying(true);
    retry();
  });
}
