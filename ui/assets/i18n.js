// Interface texts: the language choice, the tables and their lookup.
//
//   await initLanguage();            // at page start: resolve, load, translate
//   t('account.creditsCount', { n: 5 })
//
// English is part of this module; the table of any other language is
// fetched with a dynamic import when that language is chosen, so a page
// carries at most two tables. Until it has arrived, lookups give English.

import englishGroups from './locales/en.js';
import { escape } from './utils.js';

export const SUPPORTED_LANGUAGES = Object.freeze(['en', 'it', 'es', 'de', 'fr', 'ja', 'zh', 'ar']);
export const LANGUAGE_NAMES = Object.freeze({
  en: 'English', it: 'Italiano', es: 'Español', de: 'Deutsch', fr: 'Français', ja: '日本語', zh: '中文', ar: 'العربية',
});
const RIGHT_TO_LEFT = new Set(['ar']);
const STORAGE_KEY = 'twk-language';
const MARKUP = /<[a-z][^>]*>/i;
const PLACEHOLDER = /\{(\w+)\}/g;

// A table file holds its keys by group ({ common: { close: "Close" } });
// lookups use the flat form ("common.close"). Only texts are taken.
export function flattenTable(groups) {
  const flat = Object.create(null);
  if (groups === null || typeof groups !== 'object') return flat;
  for (const [group, names] of Object.entries(groups)) {
    if (names === null || typeof names !== 'object') continue;
    for (const [name, text] of Object.entries(names)) {
      if (typeof text === 'string') flat[`${group}.${name}`] = text;
    }
  }
  return flat;
}

const en = flattenTable(englishGroups);

// The import paths are spelled out so nothing outside this list can load.
const LOADERS = Object.freeze({
  it: () => import('./locales/it.js'),
  es: () => import('./locales/es.js'),
  de: () => import('./locales/de.js'),
  fr: () => import('./locales/fr.js'),
  ja: () => import('./locales/ja.js'),
  zh: () => import('./locales/zh.js'),
  ar: () => import('./locales/ar.js'),
});

const tables = new Map([['en', en]]);
let current = 'en';
let table = en;
let resolved = false;
let loading = Promise.resolve();
// A choice that storage refused to keep; it holds for this page while
// storage stays unreadable.
let unsaved = null;

function isSupported(code) {
  return typeof code === 'string' && SUPPORTED_LANGUAGES.includes(code);
}

// "pt-BR" -> null, "FR-ca" -> "fr", "zh" -> "zh".
export function normalizeLanguage(code) {
  if (typeof code !== 'string') return null;
  const lower = code.trim().toLowerCase();
  if (isSupported(lower)) return lower;
  const base = lower.split('-')[0];
  return isSupported(base) ? base : null;
}

function readStored() {
  try {
    return localStorage.getItem(STORAGE_KEY);
  } catch (_) {
    return unsaved;
  }
}

// "auto" or a supported code; anything else stored counts as "auto".
export function storedLanguagePreference() {
  const v = readStored();
  return v === 'auto' || isSupported(v) ? v : 'auto';
}

function browserLanguages() {
  const out = [];
  try {
    if (Array.isArray(navigator.languages)) out.push(...navigator.languages);
    out.push(navigator.language);
  } catch (_) { /* no browser languages: English */ }
  return out.filter((x) => typeof x === 'string' && x !== '');
}

function pickLanguage() {
  const pref = storedLanguagePreference();
  if (pref !== 'auto') return pref;
  for (const code of browserLanguages()) {
    const hit = normalizeLanguage(code);
    if (hit) return hit;
  }
  return 'en';
}

function setRoot(code) {
  const root = typeof document === 'undefined' ? null : document.documentElement;
  if (!root) return;
  root.lang = code;
  root.dir = RIGHT_TO_LEFT.has(code) ? 'rtl' : 'ltr';
  // The page is in the language its table gives; a page in another language
  // than the browser's must not get the browser's translation bar over it.
  root.translate = false;
}

function isTable(x) {
  return x !== null && typeof x === 'object';
}

// Resolves the language at once (English texts until its table is here)
// and returns the promise of its table.
function resolve() {
  resolved = true;
  const code = pickLanguage();
  current = code;
  setRoot(code);
  if (tables.has(code)) {
    table = tables.get(code);
    loading = Promise.resolve();
    return loading;
  }
  table = en;
  const load = LOADERS[code]().then(
    (mod) => {
      const loaded = isTable(mod.default) ? flattenTable(mod.default) : en;
      tables.set(code, loaded);
      if (current === code) table = loaded;
    },
    (err) => {
      // A table that cannot load leaves the page in English.
      console.error(`[i18n] could not load the ${code} texts:`, err);
      tables.set(code, en);
    });
  loading = load;
  return load;
}

function own(map, key) {
  return Object.hasOwn(map, key) && typeof map[key] === 'string' ? map[key] : undefined;
}

function asText(value) {
  try {
    return String(value);
  } catch (_) {
    return '';
  }
}

function lookup(key, params, escapeAlways) {
  if (!resolved) resolve();
  const k = asText(key);
  const english = own(en, k);
  const text = own(table, k) ?? english ?? k;
  if (params === undefined || params === null || typeof params !== 'object') return text;
  const markup = escapeAlways || MARKUP.test(text) || (english !== undefined && MARKUP.test(english));
  return text.replace(PLACEHOLDER, (whole, name) => {
    if (!Object.hasOwn(params, name) || params[name] === undefined) return whole;
    const value = asText(params[name]);
    return markup ? escape(value) : value;
  });
}

// The text of a key: the current language's, else English, else the key.
// With parameters each {name} is replaced by that parameter; a {name}
// without one stays. In a text that holds markup the parameters are
// escaped, so a value is always shown as text.
export function t(key, params) {
  return lookup(key, params, false);
}

// The same text for an innerHTML: parameters are always escaped, whatever
// the text holds.
export function tHtml(key, params) {
  return lookup(key, params, true);
}

const ATTRIBUTES = Object.freeze([
  ['data-i18n-placeholder', 'placeholder'],
  ['data-i18n-title', 'title'],
  ['data-i18n-aria-label', 'aria-label'],
  ['data-i18n-value', 'value'],
  ['data-i18n-alt', 'alt'],
]);

function under(root, attr) {
  const found = [...root.querySelectorAll(`[${attr}]`)];
  if (root instanceof Element && root.hasAttribute(attr)) found.unshift(root);
  return found;
}

// Applies the seven translation attributes to the elements under root.
export function applyTranslations(root = document) {
  if (!root || typeof root.querySelectorAll !== 'function') return;
  for (const el of under(root, 'data-i18n')) {
    const key = el.getAttribute('data-i18n');
    if (key) el.textContent = t(key);
  }
  for (const el of under(root, 'data-i18n-html')) {
    // Only texts of our own tables go in here; the checker keeps their
    // markup to the tags of the English table.
    const key = el.getAttribute('data-i18n-html');
    if (key) el.innerHTML = tHtml(key);
  }
  for (const [attr, target] of ATTRIBUTES) {
    for (const el of under(root, attr)) {
      const key = el.getAttribute(attr);
      if (key) el.setAttribute(target, t(key));
    }
  }
}

// The table a page will most likely ask for is fetched as soon as this
// module runs, while the page's other modules still load; the module map
// hands the same import to resolve() later.
try {
  const likely = pickLanguage();
  if (likely !== 'en') LOADERS[likely]().catch(() => {});
} catch (_) { /* resolve() will try again and report */ }

function whenParsed() {
  if (document.readyState !== 'loading') return Promise.resolve();
  return new Promise((done) => document.addEventListener('DOMContentLoaded', done, { once: true }));
}

// Resolves the language, waits for its table and for the document, and
// translates the document. Resolves to the language code.
export async function initLanguage() {
  if (!resolved) resolve();
  const code = current;
  await loading;
  await whenParsed();
  applyTranslations(document);
  // What the first-paint benchmark waits for (a mark costs microseconds).
  performance.mark('twk-translated');
  return code;
}

// Stores the choice ("auto" or a code), resolves again and re-translates.
export async function setLanguage(code) {
  const value = asText(code);
  try {
    localStorage.setItem(STORAGE_KEY, value);
    unsaved = null;
  } catch (_) {
    unsaved = value;
  }
  resolve();
  const chosen = current;
  await loading;
  if (current === chosen) applyTranslations(document);
  return chosen;
}

// Forgets the stored choice, resolves the default language again and
// re-translates the document.
export async function forgetLanguage() {
  try {
    localStorage.removeItem(STORAGE_KEY);
  } catch (_) { /* nothing stored to forget */ }
  unsaved = null;
  resolve();
  const chosen = current;
  await loading;
  if (current === chosen) applyTranslations(document);
  return chosen;
}

export function currentLanguage() {
  if (!resolved) resolve();
  return current;
}
