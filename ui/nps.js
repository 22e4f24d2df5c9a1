// The satisfaction survey: a 0 to 10 score and an optional comment. Closing
// it unanswered starts the quiet period as a submission does.
import '/assets/no-context-menu.js';
import { invoke } from '/assets/backend.js';
import { markPainted, setUpTexts, appVersion, closeSelf } from '/dialog-page.js';

export const DISMISSED_KEY = 'nps-dismissed-at';
export const SUBMITTED_KEY = 'nps-last-submitted';
const CLOSE_AFTER_THANKS_MS = 1500;

const $ = (id) => document.getElementById(id);
let score = null;
let submitted = false;

function store(key) {
  try {
    localStorage.setItem(key, String(Date.now()));
  } catch (_) { /* the survey may come back sooner */ }
}

function choose(button) {
  score = Number(button.dataset.score);
  for (const b of $('scores').children) {
    const on = b === button;
    b.classList.toggle('active', on);
    b.setAttribute('aria-checked', on ? 'true' : 'false');
  }
  document.body.classList.add('has-score');
  $('comment').focus();
}

function buildScores() {
  const box = $('scores');
  for (let n = 0; n <= 10; n += 1) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'score';
    b.dataset.score = String(n);
    b.textContent = String(n);
    b.setAttribute('role', 'radio');
    b.setAttribute('aria-checked', 'false');
    b.addEventListener('click', () => choose(b));
    box.append(b);
  }
}

function dismiss() {
  if (!submitted) store(DISMISSED_KEY);
  closeSelf();
}

async function submit() {
  if (score === null || submitted) return;
  submitted = true;
  $('submit-btn').disabled = true;
  const comment = $('comment').value.trim();
  try {
    await invoke('send_nps', { score, comment: comment === '' ? null : comment, trigger: 'day_7', appVersion: await appVersion() });
  } catch (_) { /* a lost rating is not the user's concern */ }
  store(SUBMITTED_KEY);
  $('form-view').hidden = true;
  $('thanks-view').hidden = false;
  setTimeout(closeSelf, CLOSE_AFTER_THANKS_MS);
}

async function start() {
  buildScores();
  $('submit-btn').addEventListener('click', submit);
  // The close control is wired here, ahead of the generic one, so that a
  // dismissal is stored before the window goes.
  $('close-btn').addEventListener('click', (e) => {
    e.stopPropagation();
    dismiss();
  });
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      dismiss();
    }
  });
  await setUpTexts();
  markPainted();
  window.npsReady = true;
}

start();
