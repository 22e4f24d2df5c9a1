// The update window: the offered version and up to three note lines, "Later"
// and "Restart now". The main window installs and restarts; a failure comes
// back here and offers another try.
import { t } from '/assets/i18n.js';
import { invoke, listen, emitTo } from '/assets/backend.js';
import { markPainted, setUpTexts, closeSelf } from '/dialog-page.js';
import { noteLines } from '/update-notes.js';

const $ = (id) => document.getElementById(id);
let version = '';

function setText(el, key, params) {
  el.removeAttribute('data-i18n');
  el.textContent = t(key, params);
}

function showNotes(notes) {
  const lines = noteLines(notes);
  const list = $('notes');
  list.replaceChildren();
  for (const line of lines.length > 0 ? lines : [t('update.win.fallbackNote')]) {
    const li = document.createElement('li');
    li.dir = 'auto';
    li.textContent = line;
    li.title = line;
    list.append(li);
  }
}

function setBusy(busy) {
  $('later-btn').disabled = busy;
  $('restart-btn').disabled = busy;
}

let restarting = false;  // "Restart now" was pressed and no failure came back

function later() {
  if (restarting) return;
  emitTo('main', 'update-later', { version }).catch(() => {}).finally(closeSelf);
}

function restart() {
  restarting = true;
  setBusy(true);
  setText($('restart-btn'), 'update.win.restarting');
  emitTo('main', 'update-install', { version }).catch(() => {});
}

function onInstallFailed(e) {
  const message = typeof e.payload?.message === 'string' ? e.payload.message : '';
  restarting = false;
  setBusy(false);
  setText($('restart-btn'), 'update.win.tryAgain');
  const line = $('line');
  line.removeAttribute('data-i18n');
  line.classList.add('error');
  line.textContent = message || t('update.win.failed');
}

async function start() {
  $('later-btn').addEventListener('click', later);
  $('restart-btn').addEventListener('click', restart);
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      // While restarting, Escape does not take back the user's "Restart now".
      later();
    }
  });
  await setUpTexts();
  showNotes('');
  await listen('update-install-failed', onInstallFailed).catch(() => {});
  try {
    const data = await invoke('get_update_data');
    if (Array.isArray(data) && typeof data[0] === 'string') {
      version = data[0];
      setText($('heading'), 'update.win.headingVersion', { version });
      showNotes(data[1]);
    }
  } catch (_) { /* the first texts stay */ }
  markPainted();
  window.updateReady = true;
}

start();
