// The dictation languages: the table the selector offers, the stored
// choice's normalisation, the language a transcription is asked for, and
// the short list of recent choices. No page state here.

const GROUPS = [
  ['English', 'en-US English (US)|en-GB English (UK)|en-AU English (Australia)|en-CA English (Canada)|en-IN English (India)|en-IE English (Ireland)|en-NZ English (New Zealand)|en-ZA English (South Africa)'],
  ['European', 'sq-AL Albanian|eu-ES Basque|be-BY Belarusian|bs-BA Bosnian|bg-BG Bulgarian|ca-ES Catalan|hr-HR Croatian|cs-CZ Czech|da-DK Danish|nl-NL Dutch|nl-BE Dutch (Belgium)|et-EE Estonian|fi-FI Finnish|fr-FR French|fr-CA French (Canada)|fr-CH French (Switzerland)|gl-ES Galician|de-DE German|de-AT German (Austria)|de-CH German (Switzerland)|el-GR Greek|hu-HU Hungarian|is-IS Icelandic|ga-IE Irish|it-IT Italian|lv-LV Latvian|lt-LT Lithuanian|lb-LU Luxembourgish|mk-MK Macedonian|mt-MT Maltese|nb-NO Norwegian|pl-PL Polish|pt-PT Portuguese|pt-BR Portuguese (Brazil)|ro-RO Romanian|ru-RU Russian|sr-RS Serbian|sk-SK Slovak|sl-SI Slovenian|es-ES Spanish (Spain)|es-MX Spanish (Mexico)|es-AR Spanish (Argentina)|es-CO Spanish (Colombia)|es-CL Spanish (Chile)|sv-SE Swedish|uk-UA Ukrainian|cy-GB Welsh'],
  ['Middle East & Africa', 'ar-SA Arabic (Saudi Arabia)|ar-EG Arabic (Egypt)|ar-AE Arabic (UAE)|ar-MA Arabic (Morocco)|hy-AM Armenian|az-AZ Azerbaijani|fa-IR Persian (Farsi)|he-IL Hebrew|ka-GE Georgian|kk-KZ Kazakh|sw-KE Swahili|af-ZA Afrikaans|zu-ZA Zulu|am-ET Amharic'],
  ['South & Southeast Asia', 'bn-BD Bengali (Bangladesh)|bn-IN Bengali (India)|my-MM Burmese|gu-IN Gujarati|hi-IN Hindi|id-ID Indonesian|kn-IN Kannada|km-KH Khmer|lo-LA Lao|ms-MY Malay|ml-IN Malayalam|mr-IN Marathi|ne-NP Nepali|pa-IN Punjabi|si-LK Sinhala|ta-IN Tamil|te-IN Telugu|th-TH Thai|fil-PH Filipino|ur-PK Urdu|vi-VN Vietnamese'],
  ['East Asia', 'zh-CN Chinese (Simplified)|zh-TW Chinese (Traditional)|zh-HK Chinese (Hong Kong)|ja-JP Japanese|ko-KR Korean|mn-MN Mongolian'],
  ['Americas & Pacific', 'ht-HT Haitian Creole|jv-ID Javanese|uz-UZ Uzbek'],
];

// Every entry in table order: {code, label, group}.
export const LANGUAGES = Object.freeze(GROUPS.flatMap(([group, list]) => list.split('|').map((entry) => {
  const space = entry.indexOf(' ');
  return Object.freeze({ code: entry.slice(0, space), label: entry.slice(space + 1), group });
})));

// The primary subtags the transcription accepts.
export const TRANSCRIPTION_LANGUAGES = new Set(('af ar hy az be bs bg ca zh hr cs da nl en et fi fr gl de el he hi ' +
  'hu is id it ja kn kk ko lv lt mk ms mr mi ne nb no fa pl pt ro ru sr sk sl es sw sv tl fil ta th tr uk ur vi cy')
  .split(' '));

const primary = (code) => String(code).split('-')[0].toLowerCase();

// The selector's groups: per table group the entries the transcription
// accepts; English is en-US alone, labelled "English"; empty groups go.
export function offeredGroups() {
  const out = [];
  for (const [group] of GROUPS) {
    let entries = LANGUAGES.filter((l) => l.group === group && TRANSCRIPTION_LANGUAGES.has(primary(l.code)));
    if (group === 'English') entries = [{ code: 'en-US', label: 'English', group }];
    if (entries.length > 0) out.push({ group, entries });
  }
  return out;
}

const OFFERED = new Set(offeredGroups().flatMap((g) => g.entries.map((e) => e.code)));
const BY_CODE = new Map(LANGUAGES.map((l) => [l.code, l]));

// A stored value, or the browser's language, to a code of the table (or
// "auto"). Unknown subtags fall to en-US; "no", "tl" and "tr" have their
// own answers.
export function normalizeLanguage(value, browserLanguage) {
  if (value === 'auto') return 'auto';
  if (BY_CODE.has(value)) return value;
  const v = String(value || browserLanguage || 'en-US').trim();
  if (BY_CODE.has(v)) return v;
  const lower = v.toLowerCase();
  const folded = LANGUAGES.find((l) => l.code.toLowerCase() === lower);
  if (folded) return folded.code;
  const sub = primary(v);
  const bySubtag = LANGUAGES.find((l) => primary(l.code) === sub);
  if (bySubtag) return bySubtag.code;
  if (sub === 'no') return 'nb-NO';
  if (sub === 'tl') return 'fil-PH';
  if (sub === 'tr') return 'tr-TR';
  return 'en-US';
}

// The selection the page starts with.
export function initialLanguage(stored, browserLanguage) {
  const v = normalizeLanguage(stored, browserLanguage);
  if (v === 'auto' || OFFERED.has(v)) return v;
  return v.startsWith('en-') ? 'en-US' : 'auto';
}

// The language sent with a recording: none for "auto" or a language the
// transcription does not know.
export function transcriptionLanguage(code) {
  if (!code || code === 'auto') return null;
  let sub = primary(code);
  if (sub === 'fil') sub = 'tl';
  return TRANSCRIPTION_LANGUAGES.has(sub) ? sub : null;
}

// The recent list after choosing `code`: first, no repeats, at most three.
export function withRecent(recent, code) {
  const list = Array.isArray(recent) ? recent.filter((c) => typeof c === 'string' && c !== code) : [];
  return [code, ...list].slice(0, 3);
}

// A text made ready for delivery: white space runs become one space, the
// first letter a capital, and a full stop closes it unless it ends a
// sentence already.
export function normalizeForDelivery(text) {
  const t = String(text ?? '').replace(/\s+/gu, ' ').trim();
  if (t === '') return '';
  const first = String.fromCodePoint(t.codePointAt(0));
  const out = first.toUpperCase() + t.slice(first.length);
  return /[.!?…]$/u.test(out) ? out : `${out}.`;
}

// 65 s reads "1:05".
export function formatTimer(ms) {
  const s = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// The level of one frame of time-domain bytes: root mean square around 128.
export function levelOf(bytes) {
  if (!bytes || bytes.length === 0) return 0;
  let sum = 0;
  for (let i = 0; i < bytes.length; i++) {
    const v = (bytes[i] - 128) / 128;
    sum += v * v;
  }
  return Math.sqrt(sum / bytes.length);
}
