// The first-run walkthrough: three steps, keyboard first. Finishing or
// skipping marks the onboarding as done; finishing from the last step opens
// the launcher. Closing the window otherwise leaves it to be offered again.
import '/assets/no-context-menu.js';
import { t } from '/assets/i18n.js';
import { send } from '/assets/backend.js';
import { markPainted, setUpTexts, closeSelf } from '/dialog-page.js';

export const DONE_KEY = 'twk-welcome-done';
const STEPS = 3;
const $ = (id) => document.getElementById(id);
let step = 1;
let finished = false;

function show(n) {
  step = n;
  for (const el of document.querySelectorAll('.step')) {
    const on = Number(el.dataset.step) === n;
    el.classList.toggle('is-on', on);
    el.setAttribute('aria-hidden', on ? 'false' : 'true');
    el.inert = !on;
  }
  document.querySelectorAll('.dot').forEach((dot, i) => dot.classList.toggle('is-on', i + 1 === n));
  const next = $('next-btn');
  const key = n === STEPS ? 'ob.openLauncher' : 'ob.continue';
  next.setAttribute('data-i18n', key);
  next.textContent = t(key);
}

function finish(withLauncher) {
  if (finished) return;
  finished = true;
  try {
    localStorage.setItem(DONE_KEY, '1');
  } catch (_) { /* offered again next time */ }
  if (withLauncher) send('show_launcher');
  closeSelf();
}

function next() {
  if (step < STEPS) show(step + 1);
  else finish(true);
}

function onKey(e) {
  if (e.key === 'Escape') {
    e.preventDefault();
    finish(false);
  } else if (e.key === 'Enter' || e.key === 'ArrowRight') {
    // Enter on a focused button other than "next" presses that button.
    if (e.key === 'Enter' && e.target instanceof HTMLButtonElement && e.target.id !== 'next-btn') return;
    e.preventDefault();
    next();
  } else if (e.key === 'ArrowLeft' && step > 1) {
    e.preventDefault();
    show(step - 1);
  }
}

async function start() {
  const mac = /Mac/.test(navigator.userAgent);
  document.body.classList.add(mac ? 'macos' : 'windows');
  if (mac) {
    for (const cap of document.querySelectorAll('.cap-ctrl')) cap.textContent = '⌘';
    for (const cap of document.querySelectorAll('.cap-shift')) cap.textContent = '⇧';
  }
  $('next-btn').addEventListener('click', next);
  $('skip-btn').addEventListener('click', () => finish(false));
  $('try-btn').addEventListener('click', () => send('show_actions_popup_with_text', { text: t('ob.actions.sample') }));
  document.addEventListener('keydown', onKey);
  await setUpTexts();
  show(1);
  $('next-btn').focus();
  markPainted();
  window.onboardingReady = true;
}

start();
