// The sign-in card shown while signed out: the sign-in button and its
// states, the status line and the fallback link block of the device flow.
import { t, applyTranslations } from '/assets/i18n.js';
import { icon } from '/assets/icons.js';

const $ = (id) => document.getElementById(id);
let idleContent = null;

// Keeps the button's idle content (its translated label) for restoring.
export function rememberIdleButton() {
  const button = $('login-btn');
  if (button) idleContent = [...button.childNodes].map((n) => n.cloneNode(true));
}

// A text of our tables is shown by its key, so a change of language
// follows; outside text (the service's own error) is shown as it came.
function labelled(el, key) {
  el.textContent = t(key);
  el.setAttribute('data-i18n', key);
}

export function setStatusKey(key, kind) {
  setStatus(t(key), kind);
  $('login-status')?.setAttribute('data-i18n', key);
}

export function setStatus(text, kind = 'info') {
  const status = $('login-status');
  if (!status) return;
  status.removeAttribute('data-i18n');
  const empty = !text || kind === 'clear';
  status.textContent = empty ? '' : String(text);
  status.hidden = empty;
  status.classList.toggle('is-error', !empty && kind === 'error');
  status.classList.toggle('is-info', !empty && kind === 'info');
}

export function isBusy() {
  return $('login-btn')?.classList.contains('loading') ?? false;
}

export function setBusy() {
  const button = $('login-btn');
  if (!button) return;
  button.classList.add('loading');
  button.disabled = true;
  const spinner = document.createElement('span');
  spinner.className = 'spinner';
  spinner.setAttribute('aria-hidden', 'true');
  const label = document.createElement('span');
  labelled(label, 'shell.authenticating');
  button.replaceChildren(spinner, label);
  button.setAttribute('aria-busy', 'true');
  setStatus('', 'clear');
}

export function restoreButton({ retry }) {
  const button = $('login-btn');
  if (!button) return;
  button.classList.remove('loading');
  button.disabled = false;
  button.removeAttribute('aria-busy');
  if (retry) {
    const label = document.createElement('span');
    labelled(label, 'login.tryAgain');
    button.replaceChildren(label);
  } else if (idleContent) {
    button.replaceChildren(...idleContent.map((n) => n.cloneNode(true)));
    // In the language shown now, which may not be the one at start.
    applyTranslations(button);
  }
}

export function removeFallback() {
  $('login-fallback')?.remove();
}

// The link block for a browser that did not open (or may not have).
export function showFallback(address, opened) {
  removeFallback();
  const area = $('login-actions');
  if (!area) return;
  const block = document.createElement('div');
  block.id = 'login-fallback';
  block.className = 'login-fallback';
  const label = document.createElement('label');
  label.className = 'login-fallback-label';
  label.htmlFor = 'login-fallback-url';
  labelled(label, opened ? 'shell.fallbackOpened' : 'shell.fallbackNotOpened');
  const row = document.createElement('div');
  row.className = 'login-fallback-row';
  const field = document.createElement('input');
  field.id = 'login-fallback-url';
  field.type = 'text';
  field.readOnly = true;
  field.value = String(address);
  field.addEventListener('focus', () => field.select());
  const copy = document.createElement('button');
  copy.type = 'button';
  copy.className = 'login-copy';
  copy.innerHTML = icon('copy', 14);
  copy.setAttribute('data-i18n-title', 'ui.copyLink');
  copy.setAttribute('data-i18n-aria-label', 'ui.copyLink');
  copy.title = t('ui.copyLink');
  copy.setAttribute('aria-label', t('ui.copyLink'));
  let reset = 0;
  copy.addEventListener('click', async () => {
    try {
      await navigator.clipboard.writeText(field.value);
    } catch (_) {
      return;
    }
    // Copied: a check mark for 2 s.
    copy.innerHTML = icon('check', 14);
    copy.classList.add('copied');
    clearTimeout(reset);
    reset = setTimeout(() => {
      copy.innerHTML = icon('copy', 14);
      copy.classList.remove('copied');
    }, 2000);
  });
  row.append(field, copy);
  block.append(label, row);
  area.append(block);
}
