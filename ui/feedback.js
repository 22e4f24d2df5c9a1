// The feedback window: a category, a message of at most 5,000 characters
// and, when the switch is on, the last 20,000 characters of the diagnostic
// log, posted to the own service by the back end.
import '/assets/no-context-menu.js';
import { t } from '/assets/i18n.js';
import { invoke } from '/assets/backend.js';
import { makeSwitch } from '/assets/a11y.js';
import { applyPlatformKeys, osName } from '/assets/platform.js';
import { markPainted, setUpTexts, appVersion, closeSelf } from '/dialog-page.js';

export const MAX_MESSAGE = 5000;
export const MAX_LOG = 20000;
const CLOSE_AFTER_THANKS_MS = 1700;
const SERVICE_HOST = 'api.tarnwick.ai';

const $ = (id) => document.getElementById(id);
let sending = false;

function markKind(button) {
  for (const b of document.querySelectorAll('.segment')) {
    const on = b === button;
    b.classList.toggle('active', on);
    b.setAttribute('aria-checked', on ? 'true' : 'false');
    b.tabIndex = on ? 0 : -1;
  }
}

function chosenKind() {
  return document.querySelector('.segment.active')?.dataset.kind || 'general';
}

// The arrow keys move the choice along the segments, as in a radio group.
function onSegmentKey(e) {
  const list = [...document.querySelectorAll('.segment')];
  const i = list.indexOf(e.target);
  if (i < 0) return;
  const rtl = document.documentElement.dir === 'rtl';
  const step = { ArrowRight: rtl ? -1 : 1, ArrowLeft: rtl ? 1 : -1, ArrowDown: 1, ArrowUp: -1 }[e.key];
  if (!step) return;
  e.preventDefault();
  const next = list[(i + step + list.length) % list.length];
  markKind(next);
  next.focus();
}

async function logExcerpt() {
  try {
    const text = await invoke('read_diagnostics_log');
    if (typeof text !== 'string' || text === '') return null;
    return text.slice(-MAX_LOG);
  } catch (_) {
    return null;
  }
}

async function serviceHost() {
  try {
    const origin = await invoke('get_service_origin');
    return new URL(origin).host || SERVICE_HOST;
  } catch (_) {
    return SERVICE_HOST;
  }
}

async function errorMessage(err) {
  const text = typeof err === 'string' ? err : err?.message ?? '';
  if (text === 'unauthorized') return t('feedback.error.signin');
  if (text === 'network') return t('feedback.error.network', { host: await serviceHost() });
  return t('feedback.error.server');
}

function setSending(on) {
  sending = on;
  $('send-btn').disabled = on;
  $('send-label').textContent = t(on ? 'ui.sending' : 'feedback.submit');
}

async function submit() {
  if (sending) return;
  const field = $('message');
  const message = field.value.trim();
  if (message === '') {
    field.focus();
    return;
  }
  setSending(true);
  const logs = $('logs-switch').classList.contains('active') ? await logExcerpt() : null;
  try {
    await invoke('send_feedback', {
      kind: chosenKind(),
      message: message.slice(0, MAX_MESSAGE),
      appVersion: await appVersion(),
      os: osName(),
      logs,
    });
  } catch (err) {
    const line = $('error-line');
    line.textContent = await errorMessage(err);
    line.hidden = false;
    setSending(false);
    return;
  }
  $('form-view').hidden = true;
  $('form-foot').hidden = true;
  $('thanks-view').hidden = false;
  setTimeout(closeSelf, CLOSE_AFTER_THANKS_MS);
}

function wire() {
  for (const b of document.querySelectorAll('.segment')) {
    b.tabIndex = b.classList.contains('active') ? 0 : -1;
    b.addEventListener('click', () => markKind(b));
    b.addEventListener('keydown', onSegmentKey);
  }
  const logs = makeSwitch($('logs-switch'));
  logs.addEventListener('click', () => logs.classList.toggle('active'));
  const field = $('message');
  field.addEventListener('input', () => { $('error-line').hidden = true; });
  field.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      submit();
    }
  });
  $('send-btn').addEventListener('click', submit);
  $('cancel-btn').addEventListener('click', closeSelf);
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      closeSelf();
    }
  });
}

async function start() {
  wire();
  applyPlatformKeys();
  await setUpTexts();
  $('message').focus();
  markPainted();
  window.feedbackReady = true;
}

start();
