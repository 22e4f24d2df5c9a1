// Accelerator texts of the shortcut settings, without the page: reading a
// stored accelerator into the key picker's combination, writing a
// combination back in the user and built-in forms, the display form of a
// user accelerator, and the read rules of the stored user shortcut list.

export const LETTERS = Object.freeze('abcdefghijklmnopqrstuvwxyz'.split(''));
export const DIGITS = Object.freeze('0123456789'.split(''));
export const FUNCTION_KEYS = Object.freeze(Array.from({ length: 12 }, (_, i) => `F${i + 1}`));
export const OTHER_KEYS = Object.freeze(['Space', 'Enter']);

// The built-in set's fields; `palette` has no row of its own.
export const BUILTIN_FIELDS = Object.freeze(['palette', 'actions', 'clipboard', 'voice', 'ocr', 'undo', 'summarize', 'show_app']);
export const BUILTIN_ROWS = Object.freeze(BUILTIN_FIELDS.filter((f) => f !== 'palette'));

// What the key picker edits: four modifier flags and at most one key.
export function emptyCombo() {
  return { primary: false, control: false, alt: false, shift: false, key: null };
}

// The known key a lower-cased part names, or null.
function keyOf(part) {
  if (/^[a-z0-9]$/.test(part)) return part;
  if (part === 'space') return 'Space';
  if (part === 'enter') return 'Enter';
  const f = /^f([1-9]|1[0-2])$/.exec(part);
  return f ? `F${f[1]}` : null;
}

// A stored accelerator as the picker's starting combination; parts it does
// not know are left out.
export function parseAccelerator(text) {
  const combo = emptyCombo();
  for (const raw of String(text ?? '').split('+')) {
    const part = raw.trim().toLowerCase();
    if (part === 'ctrl') combo.primary = true;
    else if (part === 'alt' || part === 'option') combo.alt = true;
    else if (part === 'shift') combo.shift = true;
    else {
      const key = keyOf(part);
      if (key !== null) combo.key = key;
    }
  }
  return combo;
}

export function hasModifier(c) {
  return c.primary || c.control || c.alt || c.shift;
}

export function isComplete(c) {
  return c.key !== null && hasModifier(c);
}

// Ctrl, Alt, Shift, then the key in capitals ("Ctrl+Alt+SPACE"); empty
// without a modifier or a key.
export function formatUser(c) {
  if (!isComplete(c)) return '';
  const parts = [];
  if (c.primary || c.control) parts.push('Ctrl');
  if (c.alt) parts.push('Alt');
  if (c.shift) parts.push('Shift');
  parts.push(c.key.toUpperCase());
  return parts.join('+');
}

// Ctrl, Shift, Alt, then the key as the back end writes it ("Ctrl+Shift+A",
// "Ctrl+Alt+Space"); empty without a modifier or a key.
export function formatBuiltin(c) {
  if (!isComplete(c)) return '';
  const parts = [];
  if (c.primary || c.control) parts.push('Ctrl');
  if (c.shift) parts.push('Shift');
  if (c.alt) parts.push('Alt');
  parts.push(c.key.length === 1 ? c.key.toUpperCase() : c.key);
  return parts.join('+');
}

const DISPLAY_NAMES = Object.freeze({
  ctrl: 'Ctrl', control: 'Ctrl', shift: 'Shift', alt: 'Alt', option: 'Alt',
  cmd: 'Cmd', command: 'Cmd', meta: 'Cmd', super: 'Cmd',
});

// The display form of a user accelerator: "ctrl+shift+k" reads "Ctrl+Shift+K".
export function displayUser(text) {
  return String(text ?? '').split('+').map((p) => p.trim()).filter((p) => p !== '')
    .map((p) => DISPLAY_NAMES[p.toLowerCase()] ?? (p.length === 1 ? p.toUpperCase() : p))
    .join('+');
}

// An accelerator a user entry may hold: letters, digits, "_", "+" and
// spaces, with at least one "+". Anything else ("Click to set", "F5")
// reads as no accelerator.
export function usableHotkey(text) {
  const s = typeof text === 'string' ? text : '';
  if (s === '' || /[^A-Za-z0-9_+ ]/.test(s) || !s.includes('+')) return '';
  return s;
}

// The stored user shortcut list as the page works with it: a value that is
// not a list reads as none, entries that are not records are skipped, and
// an unusable accelerator reads as empty.
export function readUserShortcuts(value) {
  if (!Array.isArray(value)) return [];
  return value.filter((e) => e !== null && typeof e === 'object' && !Array.isArray(e))
    .map((e) => ({ ...e, hotkey: usableHotkey(e.hotkey) }));
}

// A new entry's id: the time and a random fraction, both in base 36.
export function newShortcutId(now = Date.now(), random = Math.random()) {
  return now.toString(36) + random.toString(36).slice(2);
}

// The field of the set, other than `field`, that already holds `value`
// (letter case ignored), or null.
export function takenBy(set, field, value) {
  const wanted = String(value).toLowerCase();
  if (wanted === '') return null;
  for (const f of BUILTIN_FIELDS) {
    if (f !== field && typeof set[f] === 'string' && set[f].toLowerCase() === wanted) return f;
  }
  return null;
}
