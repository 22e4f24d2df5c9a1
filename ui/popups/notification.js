// The notification pop-up: a card the back end fills through the page call
// "updateNotification" and hides after its duration. The window never takes
// focus, so Undo's keystrokes reach the application the text was replaced
// in. Every text goes in as text.
import { invoke, onPageCall, currentWindow } from '/host.js';
import { initLanguage, t } from '/assets/i18n.js';

const $ = (id) => document.getElementById(id);
const DEFAULT_SECONDS = 3.5;
// The first title is ours until a notification brings one; the texts may
// arrive after it, and must not cover it.
let titleGiven = false;
let seconds = DEFAULT_SECONDS;

const ICONS = Object.freeze({
  success: 'M4 8.5l2.6 2.6L12 5.5',
  error: 'M5 5l6 6m0-6l-6 6',
  warning: 'M8 2.5l6 11H2zM8 6.5v3.2M8 11.6v.1',
  info: 'M8 14.5a6.5 6.5 0 1 0 0-13 6.5 6.5 0 0 0 0 13zM8 7.3v4M8 4.8v.1',
});
const SVG = 'http://www.w3.org/2000/svg';

function drawIcon(type) {
  const box = $('notif-icon');
  box.replaceChildren();
  if (!Object.hasOwn(ICONS, type)) return;
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('viewBox', '0 0 16 16');
  const path = document.createElementNS(SVG, 'path');
  path.setAttribute('d', ICONS[type]);
  svg.append(path);
  box.append(svg);
}

// Restarts the shrinking bar over the current duration.
function runProgress() {
  const bar = $('notif-progress');
  bar.style.animation = 'none';
  void bar.offsetWidth;
  bar.style.animation = '';
  bar.style.animationDuration = `${seconds}s`;
}

export function updateNotification(title, message, type, undo, durationMs) {
  const kind = typeof type === 'string' && type !== '' ? type : 'success';
  $('notif').className = `notification ${kind}`;
  drawIcon(kind);
  if (typeof title === 'string' && title !== '') {
    titleGiven = true;
    $('notif-title').textContent = title;
  }
  const text = typeof message === 'string' ? message : '';
  $('notif-message').textContent = text;
  $('notif-message').hidden = text === '';
  const ms = Number(durationMs);
  if (Number.isFinite(ms) && ms > 0) seconds = ms / 1000;
  runProgress();
  const button = $('notif-undo');
  button.hidden = undo !== true;
  button.disabled = false;
}

onPageCall('updateNotification', updateNotification);

// A press on Undo keeps the focus where it is: in the user's application.
$('notif-undo').addEventListener('mousedown', (e) => e.preventDefault());
$('notif-undo').addEventListener('click', async () => {
  $('notif-undo').disabled = true;
  try {
    await invoke('undo_last');
  } catch (_) { /* nothing more to do */ }
  currentWindow.close().catch(() => {});
});

drawIcon('success');
runProgress();
if (/Mac/.test(navigator.userAgent)) document.body.classList.add('macos');
initLanguage().then(() => {
  if (!titleGiven) $('notif-title').textContent = t('notify.done.title');
}, () => {});
