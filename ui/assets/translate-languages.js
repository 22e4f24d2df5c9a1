// Target languages for translation: the groups with their flags, the
// normaliser of language names, the search, and the five most recent choices
// (stored under `twk-recent-translate-langs`). The value of a language is
// the English name the back end receives; its label is the flag, a space and
// the shown name.
import { fuzzyMatch } from './utils.js';

export const DEFAULT_LANGUAGE = 'English';
const RECENT_KEY = 'twk-recent-translate-langs';
const RECENT_MAX = 5;
const GLOBE = '\u{1F310}';
const WALES = '\u{1F3F4}\u{E0067}\u{E0062}\u{E0077}\u{E006C}\u{E0073}\u{E007F}';

// Each row: value, flag, and the shown name when it differs from the value.
const GROUP_ROWS = [
  ['Popular', [
    ['English', '🇬🇧'], ['Spanish', '🇪🇸'], ['French', '🇫🇷'], ['German', '🇩🇪'], ['Italian', '🇮🇹'],
    ['Portuguese', '🇵🇹'], ['Albanian', '🇦🇱'], ['Chinese', '🇨🇳'], ['Japanese', '🇯🇵'], ['Korean', '🇰🇷'],
    ['Arabic', '🇸🇦'], ['Hindi', '🇮🇳'], ['Russian', '🇷🇺'], ['Turkish', '🇹🇷'],
  ]],
  ['European', [
    ['Albanian', '🇦🇱'], ['Basque', '🇪🇸'], ['Belarusian', '🇧🇾'], ['Bosnian', '🇧🇦'], ['Bulgarian', '🇧🇬'],
    ['Catalan', '🇪🇸'], ['Croatian', '🇭🇷'], ['Czech', '🇨🇿'], ['Danish', '🇩🇰'], ['Dutch', '🇳🇱'],
    ['Estonian', '🇪🇪'], ['Finnish', '🇫🇮'], ['French', '🇫🇷'], ['Galician', '🇪🇸'], ['German', '🇩🇪'],
    ['Greek', '🇬🇷'], ['Hungarian', '🇭🇺'], ['Icelandic', '🇮🇸'], ['Irish', '🇮🇪'], ['Italian', '🇮🇹'],
    ['Latvian', '🇱🇻'], ['Lithuanian', '🇱🇹'], ['Luxembourgish', '🇱🇺'], ['Macedonian', '🇲🇰'], ['Maltese', '🇲🇹'],
    ['Norwegian', '🇳🇴'], ['Polish', '🇵🇱'], ['Portuguese', '🇵🇹'], ['Romanian', '🇷🇴'], ['Russian', '🇷🇺'],
    ['Serbian', '🇷🇸'], ['Slovak', '🇸🇰'], ['Slovenian', '🇸🇮'], ['Swedish', '🇸🇪'], ['Ukrainian', '🇺🇦'],
    ['Welsh', WALES],
  ]],
  ['Middle East & Africa', [
    ['Arabic', '🇸🇦'], ['Armenian', '🇦🇲'], ['Azerbaijani', '🇦🇿'], ['Persian', '🇮🇷', 'Persian (Farsi)'],
    ['Hebrew', '🇮🇱'], ['Georgian', '🇬🇪'], ['Kazakh', '🇰🇿'], ['Swahili', '🇰🇪'], ['Afrikaans', '🇿🇦'],
    ['Zulu', '🇿🇦'], ['Amharic', '🇪🇹'],
  ]],
  ['South & Southeast Asia', [
    ['Bengali', '🇧🇩'], ['Burmese', '🇲🇲'], ['Gujarati', '🇮🇳'], ['Hindi', '🇮🇳'], ['Indonesian', '🇮🇩'],
    ['Kannada', '🇮🇳'], ['Khmer', '🇰🇭'], ['Lao', '🇱🇦'], ['Malay', '🇲🇾'], ['Malayalam', '🇮🇳'],
    ['Marathi', '🇮🇳'], ['Nepali', '🇳🇵'], ['Punjabi', '🇮🇳'], ['Sinhala', '🇱🇰'], ['Tamil', '🇮🇳'],
    ['Telugu', '🇮🇳'], ['Thai', '🇹🇭'], ['Filipino', '🇵🇭'], ['Urdu', '🇵🇰'], ['Vietnamese', '🇻🇳'],
  ]],
  ['East Asia', [
    ['Chinese', '🇨🇳', 'Chinese (Simplified)'], ['Chinese (Traditional)', '🇹🇼'], ['Japanese', '🇯🇵'],
    ['Korean', '🇰🇷'], ['Mongolian', '🇲🇳'],
  ]],
  ['Americas & other', [
    ['Haitian Creole', '🇭🇹'], ['Javanese', '🇮🇩'], ['Uzbek', '🇺🇿'], ['Spanish (Latin America)', '🌎'],
    ['Portuguese (Brazil)', '🇧🇷'], ['English (US)', '🇺🇸'], ['English (UK)', '🇬🇧'], ['French (Canada)', '🇨🇦'],
  ]],
];

export const LANGUAGE_GROUPS = Object.freeze(GROUP_ROWS.map(([label, rows]) => Object.freeze({
  label,
  langs: Object.freeze(rows.map(([value, flag, name]) => Object.freeze({ value, label: `${flag} ${name ?? value}` }))),
})));

// Every language once, at its first appearance.
const FIRST = new Map();
for (const group of LANGUAGE_GROUPS) {
  for (const lang of group.langs) if (!FIRST.has(lang.value)) FIRST.set(lang.value, lang);
}
const BY_LOWER = new Map([...FIRST.keys()].map((v) => [v.toLowerCase(), v]));

export function normalizeLanguage(name) {
  const s = typeof name === 'string' ? name.trim() : '';
  if (!s) return DEFAULT_LANGUAGE;
  if (FIRST.has(s)) return s;
  const lower = s.toLowerCase();
  if (BY_LOWER.has(lower)) return BY_LOWER.get(lower);
  if (lower.startsWith('chinese')) return 'Chinese';
  return s;
}

export function isKnownLanguage(value) {
  return FIRST.has(value);
}

export function languageLabel(name) {
  const value = normalizeLanguage(name);
  return FIRST.get(value)?.label ?? value;
}

export function splitFlag(label) {
  const s = String(label ?? '');
  const at = s.indexOf(' ');
  if (at <= 0) return { flag: GLOBE, name: s };
  const head = s.slice(0, at);
  if (/[A-Za-z0-9]/.test(head)) return { flag: GLOBE, name: s };
  return { flag: head, name: s.slice(at + 1) };
}

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch (_) {
    return null;
  }
}

export function readRecentLanguages() {
  try {
    const list = JSON.parse(storage()?.getItem(RECENT_KEY) ?? 'null');
    if (!Array.isArray(list)) return [];
    const out = [];
    for (const entry of list) {
      if (typeof entry !== 'string') continue;
      const value = normalizeLanguage(entry);
      if (FIRST.has(value) && !out.includes(value)) out.push(value);
      if (out.length === RECENT_MAX) break;
    }
    return out;
  } catch (_) {
    return [];
  }
}

export function recordRecentLanguage(name) {
  const value = normalizeLanguage(name);
  if (!FIRST.has(value)) return;
  const next = [value, ...readRecentLanguages().filter((v) => v !== value)].slice(0, RECENT_MAX);
  try {
    storage()?.setItem(RECENT_KEY, JSON.stringify(next));
  } catch (_) { /* the recent list stays as it was */ }
}

// Groups {label, langs} for a query; with an empty query the recent ones
// come first under "Recent". Each language shows once, in its first group.
// The match is against the value, not the shown name.
export function searchLanguages(query, recent = readRecentLanguages()) {
  const q = String(query ?? '').trim();
  const candidates = [];
  if (!q && recent.length) {
    candidates.push({ label: 'Recent', langs: recent.map((v) => ({ value: v, label: languageLabel(v) })) });
  }
  candidates.push(...LANGUAGE_GROUPS);
  const seen = new Set();
  const out = [];
  for (const group of candidates) {
    const langs = [];
    for (const lang of group.langs) {
      if (seen.has(lang.value)) continue;
      seen.add(lang.value);
      if (q && !fuzzyMatch(q, lang.value)) continue;
      langs.push(lang);
    }
    if (langs.length) out.push({ label: group.label, langs });
  }
  return out;
}

// Option markup for a native drop-down: one option group per language
// group, each value once. `escape` is the page's escape function.
export function languageOptionsHtml(selected, escape) {
  const chosen = normalizeLanguage(selected);
  const seen = new Set();
  let html = '';
  for (const group of LANGUAGE_GROUPS) {
    let options = '';
    for (const lang of group.langs) {
      if (seen.has(lang.value)) continue;
      seen.add(lang.value);
      const sel = lang.value === chosen ? ' selected' : '';
      options += `<option value="${escape(lang.value)}"${sel}>${escape(lang.label)}</option>`;
    }
    if (options) html += `<optgroup label="${escape(group.label)}">${options}</optgroup>`;
  }
  return html;
}
