// The page build on a small folder of pages: one script per page,  tables left to load on demand, what is copied, the sources the
// manifest records for the stale-build check, and the errors that name the
// page at fault. The built modules are run here too (they only touch
// globalThis), so a wrong rewrite of the imports shows as wrong behaviour.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { buildPages, PageBuildError } from '../../scripts/build-pages.mjs';

const HEAD = (entry, extra = '') => `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<link rel="stylesheet" href="/theme.css">
${extra}<script src="/classic.js"></script>
<link rel="modulepreload" href="/assets/shared.js">
<link rel="modulepreload" href="/assets/locales/en.js">
${entry}
</head>
<body><!-- <script type="module" src="/commented-out.js"></script> --></body>
</html>
`;

const FILES = {
  'a.html': HEAD('<script type="module" src="/a.js"></script>'),
  'b.html': HEAD('<script type="module" src="/b.js"></script>',
    '<link rel="preload" href="/fonts/geist-sans-latin.woff2" as="font" type="font/woff2" crossorigin>\n'),
  'c.html': '<!doctype html><title>c</title><script type="module">\nimport { greet } from \'/assets/shared.js\';\nglobalThis.log.push(`c:${greet()}`);\n</script>\n',
  'plain.html': '<!doctype html><title>plain</title><p>No scripts.</p>\n',
  'a.js': "import { greet, french } from '/assets/shared.js';\nglobalThis.log.push(`a:${greet()}`);\nglobalThis.french = french;\n",
  'b.js': "import { greet } from './assets/shared.js';\nglobalThis.log.push(`b:${greet()}`);\n",
  'assets/shared.js': "import en from './locales/en.js';\nglobalThis.log.push('shared runs');\n" +
    "export const greet = () => en.hello;\nexport const french = () => import('./locales/fr.js').then((m) => m.default.hello);\n",
  'assets/locales/en.js': "export default { hello: 'Hello' };\n",
  'assets/locales/fr.js': "export default { hello: 'Bonjour' };\n",
  'assets/icon.svg': '<svg xmlns="http://www.w3.org/2000/svg"/>\n',
  'classic.js': 'window.classic = 1;\n',
  'theme.css': ':root { --x: 1; }\n',
  'README.md': '# notes\n',
  'assets/locales/glossary/fr.json': '{}\n',
};

function makeTree(files = FILES) {
  const dir = mkdtempSync(path.join(tmpdir(), 'twk-pages-'));
  const root = path.join(dir, 'ui');
  for (const [rel, text] of Object.entries(files)) {
    mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
    writeFileSync(path.join(root, rel), text);
  }
  return { dir, root, out: path.join(dir, 'out') };
}

const tagsOf = (html, re) => [...html.replace(/<!--[\s\S]*?-->/g, '').matchAll(re)].map((m) => m[1]);
const entryOf = (html) => tagsOf(html, /<script type="module" src="([^"]+)"><\/script>/g);
const preloadsOf = (html) => tagsOf(html, /<link rel="modulepreload" href="([^"]+)">/g);

test('each page loads one hashed script with all it imports statically; tables are built once and stay on demand', async () => {
  const { dir, root, out } = makeTree({ ...FILES, 'b.js': `${FILES['b.js']}globalThis.frenchB = () => import('./assets/locales/fr.js');\n` });
  try {
    await buildPages({ root, out });
    const page = (name) => readFileSync(path.join(out, name), 'utf8');
    const onDisk = (url) => path.join(out, url.slice(1));
    for (const name of ['a.html', 'b.html', 'c.html']) {
      const html = page(name);
      const entries = entryOf(html);
      assert.equal(entries.length, 1, name);
      assert.match(entries[0], /^\/assets\/[\w-]+-[A-Z0-9]{8}\.js$/, name);
      assert.deepEqual(preloadsOf(html), [], `${name}: nothing else to fetch before the entry runs`);
      assert.ok(!html.includes('/assets/shared.js') && !html.includes('/assets/locales/en.js'), `${name}: source preloads gone`);
      assert.ok(!html.includes('import {'), `${name}: the inline module became an entry`);
      const script = readFileSync(onDisk(entries[0]), 'utf8');
      assert.match(script, /Hello/, `${name}: English travels with the page`);
      assert.doesNotMatch(script, /Bonjour/, `${name}: French is not in the page`);
      assert.doesNotMatch(script, /^\s*import\s/m, `${name}: no static import left to fetch`);
    }
    assert.ok(page('b.html').includes('<!-- <script type="module" src="/commented-out.js"></script> -->'));
    const french = readdirSync(path.join(out, 'assets')).filter((f) => readFileSync(path.join(out, 'assets', f), 'utf8').includes('Bonjour'));
    assert.equal(french.length, 1, `French is one file, whichever pages ask for it: ${french}`);
    assert.match(french[0], /^fr-[A-Z0-9]{8}\.js$/);

    // The built pages behave as the sources do, each with its own modules.
    globalThis.log = [];
    for (const name of ['a.html', 'b.html', 'c.html']) await import(pathToFileURL(onDisk(entryOf(page(name))[0])).href);
    assert.deepEqual(globalThis.log, ['shared runs', 'a:Hello', 'shared runs', 'b:Hello', 'shared runs', 'c:Hello']);
    assert.equal(await globalThis.french(), 'Bonjour');
    assert.equal((await globalThis.frenchB()).default.hello, 'Bonjour');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a module a page imports statically and also on demand runs once in that page', async () => {
  const { dir, root, out } = makeTree({ ...FILES,
    'a.js': "import { greet } from '/assets/shared.js';\nglobalThis.log.push(`a:${greet()}`);\n" +
      "globalThis.again = () => import('/assets/shared.js');\n",
    'c.html': '<!doctype html><script type="module">\nglobalThis.later = () => import(\'/assets/shared.js\');\n</script>\n' });
  try {
    await buildPages({ root, out });
    const entry = (name) => pathToFileURL(path.join(out, entryOf(readFileSync(path.join(out, name), 'utf8'))[0].slice(1))).href;
    globalThis.log = [];
    await import(entry('a.html'));
    assert.equal((await globalThis.again()).greet(), 'Hello');
    assert.deepEqual(globalThis.log, ['shared runs', 'a:Hello'], 'the dynamic import found the module already running');
    // A page that only loads it on demand fetches it as a file of its own.
    await import(entry('c.html'));
    assert.equal((await globalThis.later()).greet(), 'Hello');
    assert.deepEqual(globalThis.log, ['shared runs', 'a:Hello', 'shared runs']);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

// The inline script of a built page, run against a stand-in browser: the
// table it preloads for each stored choice and browser languages.
function runHint(html, { stored, languages, storageThrows = false }) {
  const script = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]).find((c) => c.includes('const tables'));
  const added = [];
  const localStorage = { getItem: () => { if (storageThrows) throw new Error('denied'); return stored; } };
  const navigator = { languages, language: languages[0] };
  const document = { createElement: () => ({}), head: { append: (link) => added.push(link) } };
  new Function('localStorage', 'navigator', 'document', script)(localStorage, navigator, document);
  assert.ok(added.every((l) => l.rel === 'modulepreload'));
  return added.map((l) => l.href);
}

test('a page that may load a language table preloads the one the language choice will want', async () => {
  const { dir, root, out } = makeTree({ ...FILES, 'assets/locales/de.js': "export default { hello: 'Hallo' };\n",
    'a.js': `${FILES['a.js']}globalThis.german = () => import('/assets/locales/de.js');\n` });
  try {
    await buildPages({ root, out });
    const html = readFileSync(path.join(out, 'a.html'), 'utf8');
    assert.ok(html.indexOf('<script>') < html.indexOf('<script type="module"'), 'the hint runs before the modules load');
    const fr = /"fr":"(\/assets\/fr-[A-Z0-9]{8}\.js)"/.exec(html)[1];
    const de = /"de":"(\/assets\/de-[A-Z0-9]{8}\.js)"/.exec(html)[1];
    const cases = [
      [{ stored: 'fr', languages: ['de-DE'] }, [fr]],
      [{ stored: 'auto', languages: ['pt-BR', 'DE-at', 'fr'] }, [de]],
      [{ stored: null, languages: ['fr-CA'] }, [fr]],
      [{ stored: 'xx', languages: ['de'] }, [de]],
      [{ stored: 'en', languages: ['fr-FR'] }, []],
      [{ stored: null, languages: ['en-US', 'fr-FR'] }, []],
      [{ stored: null, languages: ['pt-BR'] }, []],
      [{ stored: 'fr', languages: ['de-DE'], storageThrows: true }, [de]],
    ];
    for (const [browser, want] of cases) assert.deepEqual(runHint(html, browser), want, JSON.stringify(browser));
    assert.ok(!readFileSync(path.join(out, 'plain.html'), 'utf8').includes('const tables'), 'no hint without tables');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('the font is preloaded once where the tokens are; other files are copied; notes are left out', async () => {
  const { dir, root, out } = makeTree();
  try {
    await buildPages({ root, out });
    const fontPreloads = (name) => (readFileSync(path.join(out, name), 'utf8').match(/geist-sans-latin\.woff2/g) ?? []).length;
    assert.deepEqual(['a.html', 'b.html', 'c.html', 'plain.html'].map(fontPreloads), [1, 1, 0, 0]);
    assert.equal(readFileSync(path.join(out, 'plain.html'), 'utf8'), FILES['plain.html']);
    for (const rel of ['classic.js', 'theme.css', 'assets/icon.svg']) {
      assert.equal(readFileSync(path.join(out, rel), 'utf8'), FILES[rel], rel);
    }
    for (const rel of ['README.md', 'assets/locales/glossary/fr.json', 'assets/shared.js', 'a.js', 'assets/locales/fr.js']) {
      assert.ok(!existsSync(path.join(out, rel)), `${rel} is not shipped`);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('small classic scripts of our own go inline; large, deferred and outside ones stay files', async () => {
  const big = `window.big = '${'x'.repeat(5000)}';\n`;
  const { dir, root, out } = makeTree({ ...FILES, 'big.js': big, 'classic.js': 'window.classic = "</script>";\n',
    'd.html': '<!doctype html><script src="/classic.js"></script><script src="/big.js"></script>' +
      '<script src="/classic.js" defer></script><script src="https://example.com/x.js"></script>\n' });
  try {
    await buildPages({ root, out });
    const html = readFileSync(path.join(out, 'd.html'), 'utf8');
    const inline = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
    assert.equal(inline.length, 1, html);
    assert.equal(inline[0], 'window.classic = "<\\/script>";', 'its own end tag cannot close the element');
    const srcs = [...html.matchAll(/<script src="([^"]+)"/g)].map((m) => m[1]);
    assert.deepEqual(srcs, ['/big.js', '/classic.js', 'https://example.com/x.js']);
    assert.ok(existsSync(path.join(out, 'classic.js')), 'the file is still there');
    const window = {};
    new Function('window', inline[0])(window);
    assert.equal(window.classic, '</script>');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('the manifest records every source of a page, dynamic imports included, and every file written', async () => {
  const { dir, root, out } = makeTree();
  try {
    const manifest = await buildPages({ root, out });
    const sha = (rel) => createHash('sha256').update(readFileSync(path.join(root, rel))).digest('hex');
    const sourcesOf = (page) => manifest.pages[page].sources.map((s) => [path.relative(root, s.path), s.sha256]);
    const want = (...rels) => rels.sort().map((r) => [r, sha(r)]);
    assert.deepEqual(sourcesOf('/a.html'), want('a.html', 'a.js', 'classic.js', 'assets/shared.js', 'assets/locales/en.js', 'assets/locales/fr.js'));
    // c uses no French (the import that would load it is dropped from its script).
    assert.deepEqual(sourcesOf('/c.html'), want('c.html', 'assets/shared.js', 'assets/locales/en.js'));
    assert.deepEqual(sourcesOf('/plain.html'), want('plain.html'));
    const written = Object.keys(manifest.files).sort();
    const onDisk = (function list(d, rel = '') {
      return readdirSync(path.join(d, rel), { withFileTypes: true }).flatMap((e) => (e.isDirectory()
        ? list(d, `${rel}${e.name}/`) : [`/${rel}${e.name}`]));
    }(out)).filter((f) => f !== '/manifest.json').sort();
    assert.deepEqual(written, onDisk);
    assert.deepEqual(JSON.parse(readFileSync(path.join(out, 'manifest.json'), 'utf8')), JSON.parse(JSON.stringify(manifest)));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a second build replaces the first; a folder that is no build is never emptied', async () => {
  const { dir, root, out } = makeTree();
  try {
    await buildPages({ root, out });
    writeFileSync(path.join(out, 'assets', 'left-over-ABCDEFGH.js'), '');
    await buildPages({ root, out });
    assert.ok(!existsSync(path.join(out, 'assets', 'left-over-ABCDEFGH.js')));
    const precious = path.join(dir, 'precious');
    mkdirSync(precious);
    writeFileSync(path.join(precious, 'keep.txt'), 'mine');
    await assert.rejects(buildPages({ root, out: precious }), PageBuildError);
    assert.equal(readFileSync(path.join(precious, 'keep.txt'), 'utf8'), 'mine');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a page that cannot build is named, and only that page', async () => {
  const cases = [
    ['a missing entry', { 'b.html': HEAD('<script type="module" src="/gone.js"></script>') }, /b\.html.*gone\.js/s],
    ['a missing import', { 'b.js': "import '/assets/nowhere.js';\n" }, /^b\.html:.*nowhere\.js/s],
    ['a syntax error', { 'b.js': 'export const = 1;\n' }, /^b\.html:.*b\.js:1/s],
    ['a script of another origin', { 'b.html': HEAD('<script type="module" src="https://example.com/x.js"></script>') },
      /b\.html.*example\.com/s],
  ];
  for (const [what, change, message] of cases) {
    const { dir, root, out } = makeTree({ ...FILES, ...change });
    try {
      await assert.rejects(buildPages({ root, out }), (err) => {
        assert.ok(err instanceof PageBuildError, what);
        assert.match(err.message, message, what);
        assert.doesNotMatch(err.message.split('\n')[0], /a\.html|c\.html/, `${what}: ${err.message}`);
        return true;
      });
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  }
});
