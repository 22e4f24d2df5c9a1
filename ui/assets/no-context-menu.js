// Runs on import: the page has no context menu and the browser's developer
// tools, reload, view-source, print and save keys do nothing. Listeners sit
// in the capture phase of the window, so no page handler sees these first.
// The notification and typing pop-ups do not load this module.

const CTRL_LETTERS = new Set(['r', 'u', 'p', 's']);
const CTRL_SHIFT_LETTERS = new Set(['i', 'j', 'c']);

// True when the key press is one of the blocked ones. The Command key counts
// as Ctrl.
export function isBlockedKey(e) {
  const key = typeof e.key === 'string' ? e.key : '';
  if (key === 'F12' || key === 'F5') return true;
  if (!(e.ctrlKey || e.metaKey)) return false;
  // The letter as typed, and the key's place for layouts without Latin
  // letters (the browser's own shortcuts follow the place there).
  const letters = [key.length === 1 ? key.toLowerCase() : ''];
  if (typeof e.code === 'string' && /^Key[A-Z]$/.test(e.code)) letters.push(e.code.slice(3).toLowerCase());
  return letters.some((l) => (e.shiftKey && CTRL_SHIFT_LETTERS.has(l)) || CTRL_LETTERS.has(l));
}

function block(e) {
  e.preventDefault();
  e.stopImmediatePropagation();
}

window.addEventListener('contextmenu', block, true);
window.addEventListener('keydown', (e) => {
  if (isBlockedKey(e)) block(e);
}, true);
