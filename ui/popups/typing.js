// The typing pop-up: the status strip shown while an action runs, or armed
// while a typed trigger waits for its instruction. It only shows what the
// back end sends; every text goes in as text.
import { listen } from '/host.js';
import { initLanguage, t } from '/assets/i18n.js';

const $ = (id) => document.getElementById(id);
const textOf = (payload) => (typeof payload === 'string' ? payload : '');

// A line that a non-empty text fills and shows; null or "" hides it.
function showLine(id) {
  return (e) => {
    const el = $(id);
    const text = textOf(e.payload);
    el.textContent = text;
    el.hidden = text === '';
  };
}

// The listeners go first: the back end sends the current state as soon as
// the page has loaded.
// The first label is ours until the back end sends one; the texts may
// arrive after it, and must not cover it.
// A listen the bridge refuses leaves the strip as it is: the pop-up goes
// on showing what it has.
const follow = (event, fn) => listen(event, fn).catch((err) => console.error(`[typing] ${event}:`, err));
let labelSent = false;
follow('typing-label', (e) => {
  const text = textOf(e.payload);
  if (text === '') return;
  labelSent = true;
  $('typing-label').textContent = text;
});
follow('typing-outcome', showLine('typing-outcome'));
follow('typing-persona', showLine('typing-persona'));
follow('typing-hint', (e) => $('typing').classList.toggle('hint', e.payload === true));

if (/Mac/.test(navigator.userAgent)) document.body.classList.add('macos');
initLanguage().then(() => {
  if (!labelSent) $('typing-label').textContent = t('typing.working');
}, () => {});
