// Keyboard labels. On Windows (and Linux) texts stay as written; on a Mac
// the key names become the Mac symbols, in the marked elements and in every
// element added later.
import { escape } from './utils.js';

export const isMac = /Mac/.test(navigator.userAgent);

// "windows", "mac" or "linux", from the user agent: the system name that
// feedback and analytics report.
export function osName(agent = navigator.userAgent) {
  if (/Windows/.test(agent)) return 'windows';
  if (/Mac/.test(agent)) return 'mac';
  return 'linux';
}

const MAC_SYMBOLS = Object.freeze({
  Ctrl: '⌘', Shift: '⇧', Alt: '⌥', Enter: '↵', Esc: '⎋', Tab: '⇥', Delete: '⌦', Backspace: '⌫',
});
const KEY_WORDS = /\b(Ctrl|Shift|Alt|Enter|Esc|Tab|Delete|Backspace)\b/g;
const KEY_ELEMENTS = 'kbd, .feature-kbd, .settings-kbd, [data-shortcut]';

// The HTML of a <kbd> holding the text. The text is escaped: labels may
// come from stored shortcuts.
export function kbd(text) {
  return `<kbd>${escape(text)}</kbd>`;
}

// A key label for the platform: "Ctrl+Shift+K" or "⌘⇧K".
export function keyLabel(text) {
  const s = String(text ?? '');
  if (!isMac) return s;
  return s.replace(KEY_WORDS, (w) => MAC_SYMBOLS[w]).replace(/([⌘⇧⌥↵⎋⇥⌦⌫])\+/g, '$1');
}

function convertText(node) {
  const before = node.nodeValue;
  const after = keyLabel(before);
  if (after !== before) node.nodeValue = after;
}

function convertElement(el) {
  const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) convertText(n);
}

function convertUnder(root) {
  if (!(root instanceof Element)) return;
  const hits = root.matches(`${KEY_ELEMENTS}, [data-shortcut-text]`) ? [root] : [];
  hits.push(...root.querySelectorAll(`${KEY_ELEMENTS}, [data-shortcut-text]`));
  for (const el of hits) {
    if (el.hasAttribute('data-shortcut-text')) {
      const v = el.getAttribute('data-shortcut-text');
      const mac = keyLabel(v);
      if (mac !== v) el.setAttribute('data-shortcut-text', mac);
    }
    if (el.matches(KEY_ELEMENTS)) convertElement(el);
  }
}

// Converts the document now and every element added later (Mac only).
export function applyPlatformKeys(root = document.documentElement) {
  if (!isMac || !root) return;
  convertUnder(root);
  new MutationObserver((records) => {
    for (const r of records) {
      for (const n of r.addedNodes) {
        if (n.nodeType === Node.TEXT_NODE && n.parentElement?.closest(KEY_ELEMENTS)) convertText(n);
        else convertUnder(n);
      }
    }
  }).observe(root, { childList: true, subtree: true });
}

if (isMac) {
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', () => applyPlatformKeys(), { once: true });
  } else {
    applyPlatformKeys();
  }
}
