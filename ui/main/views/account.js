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

function drawCredits() {
  const credits = $('acct-credits');
  if (!credits || shownCredits === null) return;
  credits.textContent = creditsText(shownCredits);
  credits.hidden = false;
}

export function showAccount(payload) {
  const { display, initial } = identity(payload);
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
