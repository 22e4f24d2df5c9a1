#!/usr/bin/env node
// Checks the interface texts (ui/assets/locales): every table has the keys of
// the English one, no others, and in each text the same {placeholders} and
// the same markup tags as the English text; every key that ui/ uses exists
// in English. A text equal to English is an error unless the language's
// glossary (ui/assets/locales/glossary/CODE.json) lists its key under
// "same_as_english"; a language without a glossary is still an untranslated
// copy and only listed (an error with --strict). Exits 1 on any error.
//
//   node scripts/check-i18n.mjs [--strict] [--quiet]
import { readdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const UI = path.join(ROOT, 'ui');

// Placeholders and tags of a text, as sorted lists (repeats count).
export function placeholdersOf(text) {
  return [...String(text).matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
}
// Tags with their attributes ("span class=\"login-gate-ai\"", "/span",
// "br"): a translation keeps the markup and the styling hooks of the English
// text, and cannot add an attribute (an event handler) of its own.
export function tagsOf(text) {
  return [...String(text).matchAll(/<\s*(\/?)\s*([a-zA-Z][\w-]*)([^>]*)>/g)]
    .map(([, close, name, rest]) => {
      const attrs = rest.replace(/\/\s*$/, '').trim().replace(/\s+/g, ' ');
      return `${close}${name.toLowerCase()}${attrs ? ` ${attrs}` : ''}`;
    })
    .sort();
}

function same(a, b) {
  return a.length === b.length && a.every((x, i) => x === b[i]);
}

// Compares one table with English. Returns { errors, untranslated }.
export function checkTable(code, table, english) {
  const errors = [];
  const untranslated = [];
  if (table === null || typeof table !== 'object') return { errors: [`${code}: not a table`], untranslated };
  for (const key of Object.keys(english)) {
    if (!Object.hasOwn(table, key)) {
      errors.push(`${code}: missing key ${key}`);
      continue;
    }
    const text = table[key];
    if (typeof text !== 'string') {
      errors.push(`${code}: ${key} is not a text`);
      continue;
    }
    if (!same(placeholdersOf(text), placeholdersOf(english[key]))) {
      errors.push(`${code}: ${key} has placeholders {${placeholdersOf(text).join('},{')}} instead of {${placeholdersOf(english[key]).join('},{')}}`);
    }
    if (!same(tagsOf(text), tagsOf(english[key]))) {
      errors.push(`${code}: ${key} has markup [${tagsOf(text).join(' ')}] instead of [${tagsOf(english[key]).join(' ')}]`);
    }
    if (code !== 'en' && text === english[key] && /\p{L}/u.test(text)) untranslated.push(key);
  }
  for (const key of Object.keys(table)) {
    if (!Object.hasOwn(english, key)) errors.push(`${code}: extra key ${key} (not in English)`);
  }
  return { errors, untranslated };
}

// A translated table: every text equal to English is one the glossary says
// is the same in that language, and the glossary names only real keys.
export function checkGlossary(code, glossary, untranslated, english) {
  const errors = [];
  const same = new Set(Array.isArray(glossary?.same_as_english) ? glossary.same_as_english : []);
  if (typeof glossary?.terms !== 'object' || glossary.terms === null) errors.push(`${code}: the glossary has no terms`);
  for (const key of untranslated) {
    if (!same.has(key)) errors.push(`${code}: ${key} is still the English text`);
  }
  for (const key of same) {
    if (!Object.hasOwn(english, key)) errors.push(`${code}: the glossary lists unknown key ${key}`);
  }
  return errors;
}

const ATTRIBUTE_KEY = /data-i18n(?:-html|-placeholder|-title|-aria-label|-value|-alt)?\s*=\s*["']([^"']+)["']/g;
const CALL_KEY = /(?<![\w.$])t(?:Html)?\(\s*(['"])([A-Za-z0-9_.]+)\1/g;

// The keys a source text uses: translation attributes and t('...') calls
// with a literal key.
export function keysUsedIn(source) {
  const keys = [];
  for (const m of source.matchAll(ATTRIBUTE_KEY)) keys.push(m[1]);
  for (const m of source.matchAll(CALL_KEY)) keys.push(m[2]);
  return keys;
}

async function sourceFiles(dir) {
  const out = [];
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const p = path.join(dir, entry.name);
    if (entry.isDirectory()) {
      if (p !== path.join(UI, 'assets', 'locales')) out.push(...await sourceFiles(p));
    } else if (/\.(js|mjs|html)$/.test(entry.name)) {
      out.push(p);
    }
  }
  return out;
}

async function main() {
  const strict = process.argv.includes('--strict');
  const quiet = process.argv.includes('--quiet');
  const { SUPPORTED_LANGUAGES, flattenTable } = await import(pathToFileURL(path.join(UI, 'assets', 'i18n.js')).href);
  const load = async (code) => flattenTable((await import(pathToFileURL(path.join(UI, 'assets', 'locales', `${code}.js`)).href)).default);
  const english = await load('en');
  const glossaryOf = async (code) => {
    try {
      return JSON.parse(await readFile(path.join(UI, 'assets', 'locales', 'glossary', `${code}.json`), 'utf8'));
    } catch (err) {
      if (err.code === 'ENOENT') return null;
      throw new Error(`${code}: unreadable glossary: ${err.message}`);
    }
  };
  const errors = [];
  const untranslatedBy = {};
  for (const code of SUPPORTED_LANGUAGES) {
    let table;
    try {
      table = await load(code);
    } catch (err) {
      errors.push(`${code}: cannot load: ${err.message}`);
      continue;
    }
    const r = checkTable(code, table, english);
    errors.push(...r.errors);
    if (code === 'en') continue;
    const glossary = await glossaryOf(code);
    if (glossary === null) {
      untranslatedBy[code] = r.untranslated;
      continue;
    }
    errors.push(...checkGlossary(code, glossary, r.untranslated, english));
  }
  for (const file of await sourceFiles(UI)) {
    const source = await readFile(file, 'utf8');
    for (const key of keysUsedIn(source)) {
      if (!Object.hasOwn(english, key)) errors.push(`${path.relative(ROOT, file)}: uses unknown key ${key}`);
    }
  }
  const keyCount = Object.keys(english).length;
  for (const [code, keys] of Object.entries(untranslatedBy)) {
    if (keys.length === 0) continue;
    const line = `${code}: ${keys.length} of ${keyCount} texts untranslated`;
    if (strict) errors.push(line);
    else if (!quiet) console.log(`i18n: ${line}`);
  }
  for (const e of errors) console.error(`i18n: ${e}`);
  if (errors.length > 0) {
    console.error(`i18n: ${errors.length} error(s)`);
    process.exit(1);
  }
  console.log(`i18n: ${SUPPORTED_LANGUAGES.length} tables, ${keyCount} keys each: keys, placeholders and markup agree`);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) await main();
