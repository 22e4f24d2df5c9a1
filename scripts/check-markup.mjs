#!/usr/bin/env node
// Pages put outside text (AI answers, errors, clipboard text, names the user
// chose) in with textContent, never as markup. This check holds every
// innerHTML, outerHTML and insertAdjacentHTML of ui/ to values that cannot
// carry outside markup: a literal without ${...}, a named constant
// (UPPER_CASE), or the result of a builder that escapes what it inserts
// (tHtml, icon, kbd, highlight, escape). Exits 1 and names the line otherwise.
//
//   node scripts/check-markup.mjs
import { readdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const SAFE_BUILDERS = /^(tHtml|icon|kbd|highlight|escape)\(/;
const CONSTANT = /^[A-Z][A-Z0-9_]*$/;

function isSafeValue(expr) {
  const v = expr.trim();
  if (v === '') return false;
  if (/^'(?:[^'\\]|\\.)*'$/.test(v) || /^"(?:[^"\\]|\\.)*"$/.test(v)) return true;
  if (/^`[^`]*`$/.test(v)) return !v.includes('${');
  // One call of a builder, nothing joined to it.
  return CONSTANT.test(v) || (SAFE_BUILDERS.test(v) && v.endsWith(')') && !/\)\s*\+|\+\s*\w/.test(v));
}

// The markup sinks of a source text that take anything else, as
// { line, text } (one statement per line, as the code is written).
export function unsafeSinks(source) {
  const found = [];
  source.split('\n').forEach((line, i) => {
    const code = line.replace(/\/\/.*$/, '');
    for (const m of code.matchAll(/\.(?:inner|outer)HTML\s*\+?=\s*([^;]*);?/g)) {
      if (!isSafeValue(m[1])) found.push({ line: i + 1, text: line.trim() });
    }
    for (const m of code.matchAll(/\.insertAdjacentHTML\(\s*(['"])[a-z]+\1\s*,\s*(.*)\)\s*;?\s*$/g)) {
      if (!isSafeValue(m[2])) found.push({ line: i + 1, text: line.trim() });
    }
    if (/document\.write(?:ln)?\(/.test(code)) found.push({ line: i + 1, text: line.trim() });
  });
  return found;
}

async function scripts(dir) {
  const out = [];
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const p = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...await scripts(p));
    else if (/\.(m?js|html)$/.test(entry.name)) out.push(p);
  }
  return out;
}

async function main() {
  let bad = 0;
  const files = await scripts(path.join(ROOT, 'ui'));
  for (const file of files) {
    for (const hit of unsafeSinks(await readFile(file, 'utf8'))) {
      console.error(`markup: ${path.relative(ROOT, file)}:${hit.line}: outside text could reach markup: ${hit.text}`);
      bad += 1;
    }
  }
  if (bad > 0) process.exit(1);
  console.log(`markup: ${files.length} files: every markup sink takes literal or escaped text`);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) await main();
