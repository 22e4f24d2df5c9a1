// The main window's toasts: a type, a title, an optional message, lifetime
// and action button. Every text goes in as text. Newest last in the host
// region; a toast with an action always lives 8 s.
import { t } from '/assets/i18n.js';
import { notify } from './api.js';
import { settingOn } from './storage.js';

const ICONS = Object.freeze({ success: '✓', error: '✕', info: 'ℹ', warning: '⚠' });
const DEFAULT_MS = 4000;
const WITH_ACTION_MS = 8000;
const REMOVE_AFTER_MS = 300;

export function showToast({ type = 'info', title = '', message = '', duration, action } = {}) {
  const host = document.getElementById('toast-container');
  if (!host) return null;
  const kind = Object.hasOwn(ICONS, type) ? type : 'info';
  const lifetime = action ? WITH_ACTION_MS : (Number.isFinite(duration) && duration > 0 ? duration : DEFAULT_MS);

  const toast = document.createElement('div');
  toast.className = `toast toast-${kind}`;
  toast.setAttribute('role', kind === 'error' || kind === 'warning' ? 'alert' : 'status');

  const mark = document.createElement('span');
  mark.className = 'toast-icon';
  mark.setAttribute('aria-hidden', 'true');
  mark.textContent = ICONS[kind];

  const body = document.createElement('div');
  body.className = 'toast-body';
  const heading = document.createElement('div');
  heading.className = 'toast-title';
  heading.dir = 'auto';
  heading.textContent = String(title);
  body.append(heading);
  if (message) {
    const text = document.createElement('div');
    text.className = 'toast-message';
    text.dir = 'auto';
    text.textContent = String(message);
    body.append(text);
  }

  let timer = 0;
  let closing = false;
  const close = () => {
    if (closing) return;
    closing = true;
    clearTimeout(timer);
    toast.classList.add('hiding');
    setTimeout(() => toast.remove(), REMOVE_AFTER_MS);
  };

  if (action && typeof action.run === 'function') {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'toast-action';
    button.textContent = String(action.label);
    button.addEventListener('click', () => {
      try { action.run(); } finally { close(); }
    });
    body.append(button);
  }

  const dismiss = document.createElement('button');
  dismiss.type = 'button';
  dismiss.className = 'toast-close';
  dismiss.textContent = '×';
  dismiss.setAttribute('aria-label', t('common.dismiss'));
  dismiss.addEventListener('click', close);

  const bar = document.createElement('div');
  bar.className = 'toast-progress';
  bar.style.animationDuration = `${lifetime}ms`;

  toast.append(mark, body, dismiss, bar);
  host.append(toast);
  toast.dataset.lifetime = String(lifetime);
  timer = setTimeout(close, lifetime);
  return { element: toast, close };
}

// The notification pop-up beside a toast, unless notifications are off;
// empty fields are left out.
export function notifyPopup(title, message, type) {
  if (!settingOn('notifications')) return;
  const args = {};
  if (title) args.title = String(title);
  if (message) args.message = String(message);
  if (type) args.notifType = String(type);
  notify.showNotificationPopup(args);
}
